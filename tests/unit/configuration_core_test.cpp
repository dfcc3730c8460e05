/*
 * Checks three configuration paths against a simulated acceptor on a Bench. encodeConfiguration
 * turns the working state and panel view into a ten-byte frame. sendConfiguration and
 * configurationExchange write that frame and report progress through display status texts.
 * decodeConfiguration and applyReading turn a reply into settings. readConfiguration requests and
 * gathers that reply. Each test builds a fresh Bench, so status history, writes and the clock
 * start clean every time.
 */
#include <gtest/gtest.h>

#include "TestFixture.h"
#include "configuration/ConfigurationCore.h"
#include "configuration/ConfigurationWords.h"

using namespace kivo;
using namespace kivo::config;
using kivo::sim::Bench;

namespace {
// The wire's constants, spelled out again so that a changed constant is caught.
const Bytes kConfigRequest = fromHex("03 FD F9 F9");
// A single byte of this value is what answerAt schedules as the acceptor's acknowledge.
constexpr std::uint8_t kAckByte = 0xAA;

// Start-up state: Standard Pulse, fast pulses, bezel flashing, low security, all four ways.
struct Case {
    // Printed after each failed expectation so the failing row can be told apart.
    const char* name;
    // stateOf stores option + 1 as hostInterface, so option 0 becomes 1, while viewOf passes
    // option to the panel unchanged.
    int option = 0;
    // Text of the ppd box, parsed by the encoder; several rows feed it malformed text on purpose.
    const char* ppd = "1";
    // Copied into the working state's slowPulse, steadyBezel, highSecurity and oneWay by stateOf.
    std::uint8_t pulseSpeed = 0, bezel = 0, security = 0, way = 0;
    // One tick per bill, indexed from zero; a row written with {} clears all twelve.
    BillTicks bills{true, true, true, true, true, true, true, true, true, true, true, true};
};

// Bill numbers are 1-based, so only({9, 12}) sets t[8] and t[11] and leaves the other ten false.
BillTicks only(std::initializer_list<int> billNumbers) {
    BillTicks t{};
    for (int n : billNumbers) t[n - 1] = true;
    return t;
}

// Fields not set here keep WorkingState's defaults, so every row starts from the same base.
WorkingState stateOf(const Case& c) {
    WorkingState s;
    s.hostInterface = static_cast<std::uint8_t>(c.option + 1);
    s.slowPulse = c.pulseSpeed;
    s.steadyBezel = c.bezel;
    s.highSecurity = c.security;
    s.oneWay = c.way;
    return s;
}

// QString::fromUtf8 keeps the row's text as it is, including leading spaces and trailing words.
PanelView viewOf(const Case& c) {
    PanelView v;
    v.option = c.option;
    v.ppdText = QString::fromUtf8(c.ppd);
    v.bills = c.bills;
    return v;
}

// Names the hex conversion so the decoder rows read as replies.
Bytes reply(const std::string& hex) { return fromHex(hex); }
}  // namespace

// ---- Encoder ----

TEST(ConfigurationEncoder, FramesFromPanelAndState) {
    // A row can give the full frame, checking the header and last byte too, or only the six
    // configuration bytes.
    struct Row {
        Case c;
        // Six bytes in spaced hex are 6 × 2 digits + 5 spaces = 17 characters.
        std::string frame;  // whole frame, or only the six configuration bytes when 17 chars
    };
    const Row rows[] = {
        {{"start-up"}, "09 F7 F8 00 81 00 00 0F FF 87"},
        {{"box 1 slow", 0, "1", 1}, "00 01 00 00 0F FF"},
        {{"box 1 fast", 0, "1", 0}, "00 81 00 00 0F FF"},
        {{"box 0 fast", 0, "0", 0}, "00 00 00 00 0F FF"},
        {{"serial 600 with 25 fast", 1, "25", 0}, "00 00 00 00 0F FF"},
        {{"high security one way", 0, "1", 0, 0, 1, 1}, "00 81 00 03 0F FF"},
        {{"low security one way", 0, "1", 0, 0, 0, 1}, "00 81 00 02 0F FF"},
        {{"bezel on", 0, "1", 0, 1}, "00 81 01 00 0F FF"},
        {{"no bill", 0, "1", 0, 0, 0, 0, {}}, "00 81 00 00 00 00"},
        {{"bills 9 and 12", 0, "1", 0, 0, 0, 0, only({9, 12})}, "00 81 00 00 09 00"},
        {{"bills 1 and 8", 0, "1", 0, 0, 0, 0, only({1, 8})}, "00 81 00 00 00 81"},
        {{"12.5 sends 12", 0, "12.5", 1}, "00 0C 00 00 0F FF"},
        {{"13.5 sends 14", 0, "13.5", 1}, "00 0E 00 00 0F FF"},
        {{"leading number", 0, " 25 pulses", 1}, "00 19 00 00 0F FF"},
        {{"empty sends 0", 0, "", 0}, "00 00 00 00 0F FF"},
        {{"letters send 0", 0, "abc", 0}, "00 00 00 00 0F FF"},
        {{"127 fast", 0, "127", 0}, "00 FF 00 00 0F FF"},
        {{"-0.4 is 0", 0, "-0.4", 0}, "00 00 00 00 0F FF"},
        {{"credit lines $1 $5", 2, "3", 1}, "01 03 00 00 0F FF"},
        {{"$1 through $20", 3, "3", 1}, "02 03 00 00 0F FF"},
        {{"always enabled", 4, "3", 1}, "04 03 00 00 0F FF"},
        {{"RS232 keeps pulses", 5, "3", 1}, "08 03 00 00 0F FF"},
        {{"Parallel", 6, "1", 0}, "20 81 00 00 0F FF"},
        {{"MDB", 7, "1", 0}, "10 81 00 00 0F FF"},
        {{"Hi", 8, "1", 0}, "40 81 00 00 0F FF"},
        {{"Parallel Binary", 9, "1", 0}, "80 81 00 00 0F FF"},
        {{"Special", 10, "1", 0}, "84 81 00 00 0F FF"},
    };
    // A row that fails still lets the later rows run, since only ASSERT_TRUE stops the loop.
    for (const Row& row : rows) {
        WorkingState s = stateOf(row.c);
        const auto frame = encodeConfiguration(s, viewOf(row.c));
        ASSERT_TRUE(frame) << row.c.name;
        // In the short form the frame must still be ten bytes long and only indices 3 to 8 are
        // compared.
        if (row.frame.size() == 17) {
            EXPECT_EQ(toHex(Bytes(frame->begin() + 3, frame->begin() + 9)), row.frame)
                << row.c.name;
            EXPECT_EQ(frame->size(), 10u);
        } else {
            EXPECT_EQ(toHex(*frame), row.frame) << row.c.name;
        }
    }
}

TEST(ConfigurationEncoder, SetsPPDFromTheBox) {
    // Halves round to the even neighbour (12.5 to 12, 13.5 to 14), and text with no leading number
    // gives 0.
    const std::pair<const char*, int> rows[] = {
        {"12.5", 12}, {"13.5", 14}, {"", 0}, {"x7", 0}, {"99", 99}};
    for (auto [text, ppd] : rows) {
        WorkingState s;
        PanelView v;
        v.ppdText = text;
        // A successful encode writes the parsed value back into the working state, which is what
        // this test checks.
        ASSERT_TRUE(encodeConfiguration(s, v)) << text;
        EXPECT_EQ(s.pulsesPerDollar, ppd) << text;
    }
}

// Each value is refused, and pulsesPerDollar is set to 7 first so that any write to it on refusal
// would show.
TEST(ConfigurationEncoder, RefusesPulsesOutsideTheRange) {
    // The last two overflow a double.
    const QString tooLong = "1" + QString(400, '0');
    // "127.5" is refused even though 127 is accepted, so the limit is applied before any rounding.
    for (const QString& text : {QString("128"), QString("-1"), QString("127.5"), QString("300"),
                                QString("99999999999999999999"), tooLong, "-" + tooLong}) {
        WorkingState s;
        s.pulsesPerDollar = 7;
        PanelView v;
        v.ppdText = text;
        // Only the first 20 characters are printed so the 401-digit text does not flood the
        // output.
        EXPECT_FALSE(encodeConfiguration(s, v)) << text.left(20).toStdString();
        EXPECT_EQ(s.pulsesPerDollar, 7) << text.left(20).toStdString();
    }
}

TEST(ConfigurationSend, RefusalWritesNothingAndNamesTheRange) {
    for (const char* text : {"128", "-1"}) {
        Bench b;
        b.display.setStatus("before");
        PanelView v;
        v.ppdText = text;
        // The range check happens before anything touches the line, so the refusal costs no write
        // and no status change.
        const SendOutcome outcome = sendConfiguration(b.session, v);
        EXPECT_EQ(outcome.refusedBefore, SendRefusal::PulsesOutOfRange);
        // The outcome carries the parsed number so the refusal text can show the value that was
        // typed.
        EXPECT_EQ(outcome.pulses, QString(text).toDouble());
        EXPECT_EQ(outcome.exchange.writes, 0);
        EXPECT_TRUE(b.line().writes().empty()) << text;
        EXPECT_TRUE(refusalText(outcome).contains("0 to 127"));
        EXPECT_EQ(b.display.beeps, 1);
        EXPECT_FALSE(b.display.statusHistory.contains("Sending Config"));
        // The working state keeps the value it held before the send, 1.
        EXPECT_EQ(b.state.pulsesPerDollar, 1);
    }
}

// ---- Configuration exchange ----

namespace {
// A silent acceptor that answers `answer` at `at` seconds from now.
void answerAt(Bench& b, double at, const Bytes& answer) {
    // Silencing the model stops its own answer, so only the scheduled bytes arrive; a negative at
    // places them in the past.
    b.model().faults.silent = true;
    b.model().sendRaw(b.now() + at, answer);
}
}  // namespace

// With slowPulse 1 and ppd 25 the encoder puts 25 in the second configuration byte, and the
// acceptor model stores all six bytes.
TEST(ConfigurationSend, AcknowledgeStoresTheConfigurationInTheAcceptor) {
    Bench b;
    PanelView v;
    v.ppdText = "25";
    b.state.slowPulse = 1;
    const SendOutcome outcome = sendConfiguration(b.session, v);
    EXPECT_TRUE(outcome.accepted());
    ASSERT_EQ(b.line().writes().size(), 1u);
    EXPECT_EQ(toHex(b.line().writes()[0]), "09 F7 F8 00 19 00 00 0F FF 1F");
    EXPECT_EQ(b.display.statusHistory, QStringList({"Sending Config", "Config OK"}));
    EXPECT_EQ(b.model().config, (std::array<std::uint8_t, 6>{0x00, 0x19, 0x00, 0x00, 0x0F, 0xFF}));
    EXPECT_EQ(b.state.pulsesPerDollar, 25);
}

// The acknowledge comes 8.5 s in, after kNotOkAfter has already shown Config NOT OK but before
// giving up, so OK follows it.
TEST(ConfigurationSend, LateAcknowledgeTurnsNotOkIntoOk) {
    Bench b;
    const double start = b.now();
    answerAt(b, 8.5, {kAckByte});
    configurationExchange(b.session, fromHex("09 F7 F8 00 81 00 00 0F FF 87"));
    EXPECT_EQ(b.display.statusHistory,
              QStringList({"Sending Config", "Config NOT OK", "Config OK"}));
    // statusTimes[1] is when Config NOT OK was shown, which must be later than kNotOkAfter.
    EXPECT_GT(b.display.statusTimes[1] - start, kNotOkAfter);
    EXPECT_EQ(b.line().writes().size(), 1u);
}

// A silent acceptor gets exactly one write and no retry, and the wait ends within 0.1 s after
// kGiveUpAfter.
TEST(ConfigurationSend, SilenceEndsNotOkAfterNineSecondsWithOneWrite) {
    Bench b;
    b.model().faults.silent = true;
    const double start = b.now();
    configurationExchange(b.session, fromHex("09 F7 F8 00 81 00 00 0F FF 87"));
    EXPECT_EQ(b.display.statusHistory, QStringList({"Sending Config", "Config NOT OK"}));
    EXPECT_EQ(b.line().writes().size(), 1u);
    EXPECT_GT(b.now() - start, kGiveUpAfter);
    EXPECT_LT(b.now() - start, kGiveUpAfter + 0.1);
}

TEST(ConfigurationSend, RefusalIsNotOkAtOnce) {
    Bench b;
    // The model answers with this byte instead of the acknowledge.
    b.model().faults.refusal = 0x55;
    const double start = b.now();
    configurationExchange(b.session, fromHex("09 F7 F8 20 81 00 00 0F FF A7"));
    EXPECT_EQ(b.display.statusHistory, QStringList({"Sending Config", "Config NOT OK"}));
    // A refusing byte ends the wait at once rather than running down the clock.
    EXPECT_LT(b.now() - start, 1.0);
    EXPECT_EQ(b.model().config[0], 0x00);  // the acceptor kept what it had
}

TEST(ConfigurationSend, StaleAcknowledgeDoesNotCount) {
    Bench b;
    // The acknowledge lands 0.1 s before now, and the clock moves on 0.2 s, so it is already
    // waiting when the exchange starts; the exchange must not take it as the answer to its own
    // frame.
    answerAt(b, -0.1, {kAckByte});
    b.rig.clock.advance(0.2);
    configurationExchange(b.session, fromHex("09 F7 F8 00 81 00 00 0F FF 87"));
    EXPECT_EQ(b.display.status(), "Config NOT OK");
}

// With the link marked down nothing is written and no result status follows, but the command line
// is still reset once.
TEST(ConfigurationSend, LinkDownLeavesSendingConfigAndWritesNothing) {
    Bench b;
    b.state.linkOpen = 0;
    configurationExchange(b.session, fromHex("09 F7 F8 00 81 00 00 0F FF 87"));
    EXPECT_TRUE(b.line().writes().empty());
    EXPECT_EQ(b.display.statusHistory, QStringList({"Sending Config"}));
    EXPECT_EQ(b.display.commandLineResets, 1);
}

TEST(ConfigurationSend, HoldsTheCaptureFlagAtZeroAndRestoresIt) {
    Bench b;
    b.state.captureNotes = 1;
    int during = -1;
    // The write hook reads the flag at the moment the frame goes out, which is the only point
    // where the zero can be seen.
    b.line().onWrite = [&](const Bytes&) { during = b.state.captureNotes; };
    configurationExchange(b.session, fromHex("09 F7 F8 00 81 00 00 0F FF 87"));
    EXPECT_EQ(during, 0);
    EXPECT_EQ(b.state.captureNotes, 1);
    EXPECT_EQ(b.display.commandLineResets, 1);
}

// ---- Decoder ----

TEST(ConfigurationDecoder, RepliesAsATable) {
    // Optional fields are nullopt when a reply byte is outside the decoder's table.
    struct Row {
        const char* name;
        std::string reply;
        std::uint8_t hostInterface, pulsesPerDollar, slowPulse;
        std::optional<std::uint8_t> steadyBezel, highSecurity, oneWay;
        BillTicks bills;
    };
    // Rows written with {} for bills expect all twelve ticks false.
    const Row rows[] = {
        {"parallel", "08 00 20 8A 01 03 05 81 00", 7, 10, 0, 1, 1, 1, only({1, 8, 9, 11})},
        {"serial 600", "08 00 00 00 00 00 0F FF 00", 2, 0, 1, 0, 0, 0,
         only({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
        {"standard slow 5", "08 00 00 05 00 02 00 00 00", 1, 5, 1, 0, 0, 1, {}},
        {"high enables F3", "08 00 84 81 00 00 F3 00 00", 11, 1, 0, 0, 0, 0, only({9, 10})},
        {"out of table",
         "08 00 03 81 02 04 00 00 00",
         0,
         1,
         0,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {}},
        {"MDB", "08 00 10 81 00 01 00 00 00", 8, 1, 0, 0, 1, 0, {}},
    };
    for (const Row& row : rows) {
        const Bytes r = reply(row.reply);
        const Reading d = decodeConfiguration(r);
        // value_or(0) lets the out-of-table row, whose hostInterface is nullopt, be listed as 0.
        EXPECT_EQ(d.hostInterface.value_or(0), row.hostInterface) << row.name;
        EXPECT_EQ(d.pulsesPerDollar, row.pulsesPerDollar) << row.name;
        EXPECT_EQ(d.slowPulse, row.slowPulse) << row.name;
        EXPECT_EQ(d.steadyBezel, row.steadyBezel) << row.name;
        EXPECT_EQ(d.highSecurity, row.highSecurity) << row.name;
        EXPECT_EQ(d.oneWay, row.oneWay) << row.name;
        EXPECT_EQ(d.bills, row.bills) << row.name;
    }
}

// applyReading overwrites only the fields the reading has a value for, so out-of-table bytes leave
// hostInterface and the three flags as they were.
TEST(ConfigurationDecoder, OutOfTableValuesKeepTheEarlierSettings) {
    WorkingState s;
    s.hostInterface = 6;
    s.steadyBezel = 1;
    s.highSecurity = 1;
    s.oneWay = 1;
    applyReading(s, decodeConfiguration(reply("08 00 03 05 02 04 00 00 00")));
    EXPECT_EQ(s.hostInterface, 6);
    EXPECT_EQ(s.steadyBezel, 1);
    EXPECT_EQ(s.highSecurity, 1);
    EXPECT_EQ(s.oneWay, 1);
    // pulsesPerDollar and slowPulse decode here, so they are updated even though the other fields
    // are not.
    EXPECT_EQ(s.pulsesPerDollar, 5);
    EXPECT_EQ(s.slowPulse, 1);
}

// ---- Reader ----

namespace {
// These values differ from what the test replies decode to, so any change made by a failed read is
// caught.
WorkingState someState() {
    WorkingState s;
    s.linkOpen = 1;
    s.hostInterface = 6;
    s.pulsesPerDollar = 42;
    s.slowPulse = 1;
    s.highSecurity = 1;
    s.oneWay = 0;
    s.steadyBezel = 1;
    return s;
}

// Compares only the settings a reading can change; linkOpen and captureNotes are left out.
void expectSame(const WorkingState& a, const WorkingState& b) {
    EXPECT_EQ(a.hostInterface, b.hostInterface);
    EXPECT_EQ(a.pulsesPerDollar, b.pulsesPerDollar);
    EXPECT_EQ(a.slowPulse, b.slowPulse);
    EXPECT_EQ(a.highSecurity, b.highSecurity);
    EXPECT_EQ(a.oneWay, b.oneWay);
    EXPECT_EQ(a.steadyBezel, b.steadyBezel);
}
}  // namespace

// The same nine-byte reply arrives whole, as 4 then 5 bytes, and as nine single bytes, and each
// time it must decode alike.
TEST(ConfigurationReader, ReadsTheReplyWholeInPiecesAndByteByByte) {
    const Bytes whole = reply("08 00 20 8A 01 03 05 81 00");
    const std::vector<std::vector<int>> splits = {{9}, {4, 5}, {1, 1, 1, 1, 1, 1, 1, 1, 1}};
    for (const auto& split : splits) {
        Bench b;
        b.model().faults.silent = true;  // the reply below stands in for the acceptor's
        // Pieces start 0.1 s after now and come 0.5 s apart, so the last single byte lands at 0.1
        // + 8 × 0.5 = 4.1 s.
        double at = 0.1;
        auto from = whole.begin();
        for (int n : split) {
            b.model().sendRaw(b.now() + at, Bytes(from, from + n));
            from += n;
            at += 0.5;
        }
        // The state is set after the bytes are scheduled, since the Bench start-up values would
        // otherwise be compared.
        b.state = someState();
        const auto r = readConfiguration(b.session);
        const std::string name = std::to_string(split.size()) + " pieces";
        ASSERT_TRUE(r) << name;
        // The only write is the request, so reading never acknowledges the reply.
        EXPECT_EQ(b.line().writes(), std::vector<Bytes>{kConfigRequest});
        EXPECT_EQ(b.state.hostInterface, 7) << name;
        EXPECT_EQ(b.state.pulsesPerDollar, 10);
        EXPECT_EQ(b.state.slowPulse, 0);
        EXPECT_EQ(b.state.steadyBezel, 1);
        EXPECT_EQ(b.state.highSecurity, 1);
        EXPECT_EQ(b.state.oneWay, 1);
        EXPECT_EQ(r->bills, only({1, 8, 9, 11}));
        // A read shows no status text, unlike a send.
        EXPECT_TRUE(b.display.statusHistory.isEmpty());
        EXPECT_EQ(b.display.commandLineResets, 1);
    }
}

TEST(ConfigurationReader, PiecesWithinEightSecondsOfTheRequestAreRead) {
    Bench b;
    b.model().faults.pieceSize = 4;
    // The last piece comes two gaps, 7.8 s, after the first, inside the 8 s limit.
    b.model().faults.pieceGap = 3.9;  // 4, 4 then 1 byte
    EXPECT_TRUE(readConfiguration(b.session));
}

TEST(ConfigurationReader, StaleInputBeforeTheRequestIsDiscarded) {
    Bench b;
    // The stray byte is sent at now and settles into the port during the 0.1 s idle, so it is
    // waiting before the request.
    b.model().sendRaw(b.now(), {0x55});
    b.rig.idle(0.1);
    ASSERT_EQ(b.rig.port.bytesWaiting(), 1);
    // The read still succeeds on the model's own reply, so the stray byte was not taken as part of
    // it.
    EXPECT_TRUE(readConfiguration(b.session));
    EXPECT_EQ(b.state.pulsesPerDollar, 1);
}

TEST(ConfigurationReader, NoCompleteReplyChangesNothingAndSaysSo) {
    struct Row {
        const char* name;
        std::function<void(Bench&)> fault;
    };
    // Each row has to end with no reading applied, the not-received text and one command-line
    // reset, within 8.02 s.
    const Row rows[] = {
        {"silence", [](Bench& b) { b.model().faults.silent = true; }},
        {"stray byte 55 ahead of the reply",
         [](Bench& b) { b.model().faults.strayBefore = {0x55}; }},
        {"stray byte 00 ahead of the reply",
         [](Bench& b) { b.model().faults.strayBefore = {0x00}; }},
        {"gap over 8 s",
         [](Bench& b) {
             b.model().faults.pieceSize = 4;
             b.model().faults.pieceGap = 8.5;
         }},
        {"4, 4 then 1 byte 7.9 s apart: still coming 8 s after the request",
         [](Bench& b) {
             b.model().faults.pieceSize = 4;
             b.model().faults.pieceGap = 7.9;
         }},
        {"a byte every 7.9 s",
         [](Bench& b) {
             b.model().faults.pieceSize = 1;
             b.model().faults.pieceGap = 7.9;
         }},
        {"stream of AA",
         [](Bench& b) {
             b.model().faults.silent = true;
             // 200 acknowledge-valued bytes arrive 1 ms apart from 10 ms on, a stream that never
             // forms the reply.
             for (int i = 0; i < 200; ++i) b.model().sendRaw(b.now() + 0.01 + i * 0.001, {0xAA});
         }},
        {"reply beyond the buffer",
         [](Bench& b) {
             b.model().faults.silent = true;
             // 40 bytes with 39 in the first byte, the form named "reply beyond the buffer".
             Bytes r(40, 0x00);
             r[0] = 39;
             b.model().sendRaw(b.now() + 0.01, r);
         }},
        {"short length byte",
         [](Bench& b) {
             b.model().faults.silent = true;
             // Five bytes with 04 first, cut short compared with the nine-byte replies that
             // decode.
             b.model().sendRaw(b.now() + 0.1, fromHex("04 00 20 8A 01"));
         }},
    };
    for (const Row& row : rows) {
        Bench b;
        row.fault(b);
        // someState is applied after the fault so that expectSame compares against known
        // non-default values.
        b.state = someState();
        const WorkingState before = b.state;
        const double start = b.now();
        const ReadOutcome outcome = readConfiguration(b.session);
        EXPECT_FALSE(outcome) << row.name;
        expectSame(b.state, before);
        EXPECT_EQ(readText(outcome), kNotReceivedText) << row.name;
        EXPECT_EQ(b.display.commandLineResets, 1) << row.name;
        // No fault may keep the reader waiting much past 8 s after the request.
        EXPECT_LT(b.now() - start, 8.02) << row.name;
    }
}

// A closed port fails with PortClosed in under 0.1 s and leaves pulsesPerDollar at 1.
TEST(ConfigurationReader, ClosedPortFailsAtOnce) {
    Bench b;
    b.rig.port.close();
    const double start = b.now();
    const ReadOutcome outcome = readConfiguration(b.session);
    EXPECT_FALSE(outcome);
    EXPECT_EQ(outcome.failure, ReplyFailure::PortClosed);
    EXPECT_EQ(readText(outcome), kNotReceivedText);
    EXPECT_LT(b.now() - start, 0.1);
    EXPECT_EQ(b.state.pulsesPerDollar, 1);
}

// The failure text belongs to one outcome, so a good read afterwards reports none.
TEST(ConfigurationReader, ALaterGoodReadHasNoFailureText) {
    Bench b;
    b.model().faults.silent = true;
    EXPECT_EQ(readText(readConfiguration(b.session)), kNotReceivedText);
    b.model().faults.silent = false;
    EXPECT_EQ(readText(readConfiguration(b.session)), std::nullopt);
}

// Unlike configurationExchange, a read goes out even with linkOpen 0 and leaves captureNotes as it
// found it.
TEST(ConfigurationReader, LeavesTheCaptureFlagAndSendsWithoutTheLink) {
    Bench b;
    b.state.linkOpen = 0;
    b.state.captureNotes = 1;
    EXPECT_TRUE(readConfiguration(b.session));
    EXPECT_EQ(b.state.captureNotes, 1);
}
