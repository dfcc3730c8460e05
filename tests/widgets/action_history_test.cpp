/*
 * Checks how a finished window action becomes the command line's JSON result and a history entry.
 * Two builders make outcome values: ended() fills an exchange outcome, and flash() fills a flash
 * outcome with a fixed answer, file refusal and time. A table pairs each ending of each action
 * with the command, outcome word, exit status, reason and some added fields that ui::actionResult
 * must give. A second test checks which unit ui::actionEntry records.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include "shell/ActionHistory.h"

using namespace kivo;
using kivo::ui::WindowAction;

namespace {
// Builds an exchange outcome with only the reply, the answer byte and the reason set. The byte
// defaults to 0 and the reason to empty, so cases that leave them out carry no answer and no
// reason text.
ExchangeOutcome ended(Reply reply, std::uint8_t byte = 0, const QString& reason = {}) {
    ExchangeOutcome o;
    o.reply = reply;
    o.byte = byte;
    o.reason = reason;
    return o;
}

// Fixes every other field so the table can check it: answer 0xAB, an input/output error reason, a
// too-short 10-byte file named K4A106.PDB, and 41.23456 seconds. The default negative packet
// stands for a run that got through, with 480 packets acknowledged; otherwise the acknowledged
// count equals the packet given, so flash(NoResponse, 7) has 7.
FlashOutcome flash(FlashEnd end, int packet = -1) {
    FlashOutcome o;
    o.end = end;
    o.packet = packet;
    // Only a refused file ends in the file stage; every other ending is placed in the packet
    // stage.
    o.stage = end == FlashEnd::FileRefused ? FlashStage::File : FlashStage::Packets;
    o.answer = 0xAB;
    o.reason = QStringLiteral("Input/output error");
    o.file.kind = FileRefusal::Kind::TooShort;
    o.file.fileName = QStringLiteral("K4A106.PDB");
    o.file.size = 10;
    o.packetsAcknowledged = packet < 0 ? 480 : packet;
    o.seconds = 41.23456;
    o.imageSha256 = "ab12";
    return o;
}
}  // namespace

// Each ending of each action: the command line's command, verdict, exit status, reason and the
// fields its JSON adds.
TEST(ActionHistory, EveryEndingAsTheCommandLineWouldGiveIt) {
    // Outcomes for the actions other than flash: a status with no reply, a status whose bytes were
    // not a reply, a status reporting one fault, a configuration read whose port closed, a send
    // refused before writing because of its pulse count, and a send the device refused with byte
    // 0x0B.
    StatusOutcome silent;
    silent.failure = ReplyFailure::NoResponse;
    StatusOutcome foreign;
    foreign.failure = ReplyFailure::NotAReply;
    StatusOutcome jammed;
    jammed.failure = ReplyFailure::None;
    jammed.report = StatusReport{};
    jammed.report->faults = {Fault{3, 1}};
    config::ReadOutcome lost;
    lost.failure = ReplyFailure::PortClosed;
    lost.reason = QStringLiteral("the device hung up");
    config::SendOutcome tooMany;
    tooMany.refusedBefore = config::SendRefusal::PulsesOutOfRange;
    config::SendOutcome refused;
    refused.exchange = ended(Reply::Refused, 0x0B);

    // Across the table, exit 0 goes with ok, 1 with refused or faults, 2 with bad-argument, 3 with
    // port-error or no-acceptor, 4 with no-response and 5 with bad-file.
    const struct {
        const char* name;
        WindowAction action;
        const char* command;
        const char* outcome;
        int exit;
        QString reason;
        QJsonObject fields;  // some of what the result adds
    } cases[] = {
        {"status silent", {ui::StatusDone{silent}}, "status", "no-response", 4, "no response", {}},
        {"status with a fault",
         {ui::StatusDone{jammed}},
         "status",
         "faults",
         1,
         "faults: Acceptor Jammed",
         {{"faults", QJsonArray{"Acceptor Jammed"}}}},
        {"status not a reply",
         {ui::StatusDone{foreign}},
         "status",
         "no-response",
         4,
         "the bytes that came were not a reply",
         {}},
        {"read lost",
         {ui::ConfigReadDone{lost, std::nullopt}},
         "config read",
         "port-error",
         3,
         "port lost: the device hung up",
         {}},
        {"send out of range",
         {ui::ConfigSendDone{tooMany, std::nullopt}},
         "config send",
         "bad-argument",
         2,
         "pulses per dollar must be a number from 0 to 127",
         {}},
        {"send refused",
         {ui::ConfigSendDone{refused, visit::Profile{}}},
         "config send",
         "refused",
         1,
         "refused with 0B",
         {{"answer", 11}, {"interface", 1}, {"pulse", "fast"}}},
        {"code no acceptor",
         {ui::CodeDone{ended(Reply::LinkDown), "ABCDEFGHI"}},
         "code",
         "no-acceptor",
         3,
         "no acceptor",
         {{"code", "ABCDEFGHI"}}},
        {"step ok",
         {ui::CalibrationStepDone{ended(Reply::Acknowledged), 'H'}},
         "calibrate",
         "ok",
         0,
         "",
         {{"step", "H"}}},
        {"step lost",
         {ui::CalibrationStepDone{ended(Reply::PortClosed, 0, "gone"), 'E'}},
         "calibrate",
         "port-error",
         3,
         "port lost: gone",
         {{"step", "E"}}},
        {"flash verified",
         {ui::FlashDone{flash(FlashEnd::Verified), "/fw/K4A106.PDB"}},
         "flash",
         "ok",
         0,
         "",
         {{"file", "/fw/K4A106.PDB"}, {"packets", 480}, {"seconds", 41.235}}},
        {"flash short file",
         {ui::FlashDone{flash(FlashEnd::FileRefused), "/fw/K4A106.PDB"}},
         "flash",
         "bad-file",
         5,
         "K4A106.PDB is too short: 10 of 64286 bytes",
         {}},
        {"flash silent packet",
         {ui::FlashDone{flash(FlashEnd::NoResponse, 7), "f"}},
         "flash",
         "no-response",
         4,
         "no response to packet 7",
         {{"packet", 7}}},
        {"flash error",
         {ui::FlashDone{flash(FlashEnd::ErrorAt, 9), "f"}},
         "flash",
         "refused",
         1,
         "error reported at packet 9",
         {}},
        {"flash resends",
         {ui::FlashDone{flash(FlashEnd::ResendLimit, 3), "f"}},
         "flash",
         "refused",
         1,
         "too many resends of packet 3",
         {}},
        {"flash start refused",
         {ui::FlashDone{flash(FlashEnd::StartRefused), "f"}},
         "flash",
         "refused",
         1,
         "the program start was refused with AB",
         {{"answer", 0xAB}}},
        {"flash start silent",
         {ui::FlashDone{flash(FlashEnd::StartSilent), "f"}},
         "flash",
         "no-response",
         4,
         "no response to the program start",
         {}},
        {"flash verify refused",
         {ui::FlashDone{flash(FlashEnd::VerifyRefused), "f"}},
         "flash",
         "refused",
         1,
         "the verify was refused with AB",
         {{"answer", 0xAB}}},
        {"flash verify silent",
         {ui::FlashDone{flash(FlashEnd::VerifySilent), "f"}},
         "flash",
         "no-response",
         4,
         "no response to the verify",
         {}},
        {"flash not connected",
         {ui::FlashDone{flash(FlashEnd::NotConnected), "f"}},
         "flash",
         "no-acceptor",
         3,
         "no acceptor",
         {}},
        {"flash lost",
         {ui::FlashDone{flash(FlashEnd::PortLost, 100), "f"}},
         "flash",
         "port-error",
         3,
         "port lost at packet 100 of 480: Input/output error",
         {}},
    };
    // Every result is built for the same port and 1.23456 seconds of run time, so the port and the
    // time are checked once for all rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject r = ui::actionResult(c.action, "/dev/ttyUSB0", 1.23456);
        EXPECT_EQ(r["port"].toString(), "/dev/ttyUSB0");
        EXPECT_EQ(r["command"].toString(), c.command);
        EXPECT_EQ(r["outcome"].toString(), c.outcome);
        EXPECT_EQ(r["exit"].toInt(), c.exit);
        EXPECT_EQ(r["reason"].toString().toStdString(), c.reason.toStdString());
        // An empty expected reason means the key must be absent, not present with an empty string.
        EXPECT_EQ(r.contains("reason"), !c.reason.isEmpty());
        for (auto it = c.fields.begin(); it != c.fields.end(); ++it)
            EXPECT_EQ(r[it.key()], it.value()) << it.key().toStdString();
        // A run that sent anything gives its own time, as the command line's flash does.
        const bool sent = QString(c.command) == "flash" && QString(c.outcome) != "bad-file";
        // Flash runs that got past the file check report the outcome's own 41.23456 seconds
        // rounded to 41.235, plus a packet count. Every other row reports the run time passed in,
        // 1.23456 rounded to 1.235, and no packets.
        EXPECT_EQ(r["seconds"].toDouble(), sent ? 41.235 : 1.235);
        EXPECT_EQ(r.contains("packets"), sent);
    }
}

// The unit is the last code stored, except for a code's own entry, which is its code.
TEST(ActionHistory, TheUnitIsTheLastCodeOrTheCodeItself) {
    // A status entry takes the stored code passed in, K4A000001, as its unit.
    const history::Entry status = ui::actionEntry({ui::StatusDone{}}, "sim", "K4A000001", 0.5);
    EXPECT_EQ(status.unit, "K4A000001");
    EXPECT_EQ(status.command, "status");
    // A code entry's unit is the code it wrote, K4A000002, not the stored one, and its result also
    // carries that code.
    const history::Entry code = ui::actionEntry(
        {ui::CodeDone{ended(Reply::NoResponse), "K4A000002"}}, "sim", "K4A000001", 0.5);
    EXPECT_EQ(code.unit, "K4A000002");
    EXPECT_EQ(code.result["code"].toString(), "K4A000002");
}
