/*
 * Checks that every protocol exchange, and every way a firmware flash run ends, maps to the
 * expected Verdict. Each case builds a fresh simulated Bench and applies a Prepare that switches
 * on a fault in the simulated acceptor or its line. It then runs one exchange through the bench's
 * session and passes the result to verdictOf. Verdicts are compared through verdictName, so a
 * failure prints names. The flash test also checks the FlashEnd that programmingRun reports and,
 * when the port is lost, its reason text.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "QuietViews.h"
#include "TestFixture.h"
#include "flash_files.h"
#include "protocol/CodeEntry.h"
#include "protocol/Frames.h"
#include "protocol/PolledExchange.h"
#include "verdict/Verdicts.h"

using namespace kivo;
using kivo::sim::Bench;

namespace {

using Prepare = std::function<void(Bench&)>;
using Run = std::function<Verdict(Bench&)>;

// Ways an exchange can end, as switches on the simulated acceptor and its line.
const Prepare kHealthy = [](Bench&) {};
// The acceptor never answers.
const Prepare kSilent = [](Bench& b) { b.model().faults.silent = true; };
// The acceptor answers with another byte. Exchanges that take a refusal end as Refused, while the
// connection check, shoot and code exchanges end as NoResponse.
const Prepare kRefusing = [](Bench& b) { b.model().faults.refusal = 0x55; };
// Bytes arrive ahead of the reply, so what comes back does not read as the expected answer.
const Prepare kStray = [](Bench& b) { b.model().faults.strayBefore = Bytes{0x01, 0x02}; };
// With the bench's link flag cleared, the exchanges that check it end as NoAcceptor before any
// answer matters.
const Prepare kLinkDown = [](Bench& b) { b.state.linkOpen = 0; };
// The acceptor goes quiet and the line disappears 0.25 after the current bench time. An exchange
// waiting for its reply therefore sees the port vanish, and ends as PortError rather than
// NoResponse.
const Prepare kLost = [](Bench& b) {
    b.model().faults.silent = true;
    b.line().vanishAt = b.now() + 0.25;
};

// Runs `on` when the tool writes a frame whose first command byte is `command` (0xA1 packets:
// only packet `packet`).
void whenWritten(Bench& b, std::uint8_t command, int packet, std::function<void()> on) {
    // This replaces any earlier onWrite hook and captures the Bench by reference, so the Bench
    // must outlive the run, as each loop iteration ensures. Byte 2 of a written frame is its
    // command byte.
    b.line().onWrite = [&b, command, packet, on](const Bytes& w) {
        if (w.size() < 3 || w[2] != command) return;
        // For 0xA1 frames the packet number is taken from bytes 3 and 4. For any other command,
        // packet is not looked at, so callers pass -1.
        if (command == 0xA1 && sim::AcceptorModel::packetNumber(w[3], w[4]) != packet) return;
        on();
    };
}

// Asks to stop before packet `at`.
struct StopAt final : ProgramView {
    // stopRequested is true only on the call where asked, before it is incremented, equals at,
    // which is the (at+1)th call. With at = -1 it doesn't come true in these runs.
    explicit StopAt(int p) : at(p) {}
    void showProgramText(const QString&) override {}
    void showProgramProgress(int) override {}
    bool stopRequested() override { return asked++ == at; }
    int at;
    int asked = 0;
};

// One row of the exchange table: a name for failure messages, the fault to set up, the exchange to
// run and the verdict it must give.
struct Case {
    const char* name;
    Prepare setup;
    Run run;
    Verdict expected;
};

Verdict status(Bench& b) { return verdictOf(requestStatus(b.session)); }
Verdict configRead(Bench& b) { return verdictOf(config::readConfiguration(b.session)); }
Verdict configSend(Bench& b) { return verdictOf(config::sendConfiguration(b.session, {})); }
// Runs only calibration step 0, with a view that discards its output.
Verdict calibrationRun(Bench& b) {
    test::QuietCalibrationView view;
    Calibration cal(b.session, view.wording);
    return verdictOf(cal.runStep(0));
}
Verdict check(Bench& b) { return verdictOf(connectionCheck(b.session)); }
Verdict acknowledgedSend(Bench& b) {
    return verdictOf(sendAcknowledged(b.session, frames::view()));
}
// Builds the code-store frame for a fixed nine-character code and sends it.
Verdict code(Bench& b) { return verdictOf(sendCodeStore(b.session, *codeStoreFrame("ABCDEFGHI"))); }
Verdict search(Bench& b) {
    // The bench's port is closed first, so the search opens ports itself; that open is where the
    // "cannot open" case fails.
    b.rig.port.close();
    return verdictOf(acceptorSearch(b.session));
}

}  // namespace

TEST(Verdicts, EveryExchangeEveryEnding) {
    const Case cases[] = {
        {"status ok", kHealthy, status, Verdict::Ok},
        {"status with faults", [](Bench& b) { b.model().status.acceptorFlags = 0x02; }, status,
         Verdict::Faults},
        {"status silent", kSilent, status, Verdict::NoResponse},
        {"status not a reply", kStray, status, Verdict::NoResponse},
        {"status port lost", kLost, status, Verdict::PortError},

        {"config read ok", kHealthy, configRead, Verdict::Ok},
        {"config read silent", kSilent, configRead, Verdict::NoResponse},
        {"config read not a reply",
         [](Bench& b) { b.model().faults.strayBefore = Bytes(30, 0x01); }, configRead,
         Verdict::NoResponse},
        {"config read port lost", kLost, configRead, Verdict::PortError},

        {"config send ok", kHealthy, configSend, Verdict::Ok},
        {"config send refused", kRefusing, configSend, Verdict::Refused},
        {"config send silent", kSilent, configSend, Verdict::NoResponse},
        {"config send port lost", kLost, configSend, Verdict::PortError},
        {"config send link down", kLinkDown, configSend, Verdict::NoAcceptor},
        {"config send pulses out of range", kHealthy,
         [](Bench& b) {
             // The acceptor is healthy here, yet a pulses-per-dollar text of 200 must give
             // BadArgument.
             config::PanelView view;
             view.ppdText = QStringLiteral("200");
             return verdictOf(config::sendConfiguration(b.session, view));
         },
         Verdict::BadArgument},

        {"calibration step ok", kHealthy, calibrationRun, Verdict::Ok},
        {"calibration step refused", kRefusing, calibrationRun, Verdict::Refused},
        {"calibration step silent", kSilent, calibrationRun, Verdict::NoResponse},
        {"calibration step port lost", kLost, calibrationRun, Verdict::PortError},
        {"calibration step link down", kLinkDown, calibrationRun, Verdict::NoAcceptor},

        {"connection check ok", kHealthy, check, Verdict::Ok},
        {"connection check other byte", kRefusing, check, Verdict::NoResponse},
        {"connection check silent", kSilent, check, Verdict::NoResponse},
        {"connection check port lost", kLost, check, Verdict::PortError},
        {"connection check link down", kLinkDown, check, Verdict::NoAcceptor},

        {"shoot ok", kHealthy, acknowledgedSend, Verdict::Ok},
        {"shoot other byte", kRefusing, acknowledgedSend, Verdict::NoResponse},
        {"shoot silent", kSilent, acknowledgedSend, Verdict::NoResponse},
        {"shoot port lost", kLost, acknowledgedSend, Verdict::PortError},

        {"code ok", kHealthy, code, Verdict::Ok},
        {"code other byte", kRefusing, code, Verdict::NoResponse},
        {"code silent", kSilent, code, Verdict::NoResponse},
        {"code port lost", kLost, code, Verdict::PortError},
        {"code link down", kLinkDown, code, Verdict::NoAcceptor},

        {"search found", kHealthy, search, Verdict::Ok},
        {"search silent", kSilent, search, Verdict::NoAcceptor},
        {"search cannot open", [](Bench& b) { b.line().openFails = true; }, search,
         Verdict::PortError},
        {"search port lost", kLost, search, Verdict::PortError},
    };
    // Each case gets a fresh Bench, so no fault or hook from an earlier case carries over.
    for (const Case& c : cases) {
        Bench b(1, 1);  // one line: the search stops at the port after it
        c.setup(b);
        // Both sides are turned into std::string, so the comparison is by text and prints the
        // names.
        EXPECT_EQ(verdictName(c.run(b)), std::string(verdictName(c.expected))) << c.name;
    }
}

TEST(Verdicts, EveryWayAFlashRunEnds) {
    QTemporaryDir dir;
    // One full firmware file and one cut to 100 bytes; programmingRun is expected to refuse the
    // short one with FileRefused.
    const QString file = test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    const QString shortFile = test::writeFile(dir.path(), "SHORT.PDB", test::firmwareBytes(100));
    const struct {
        const char* name;
        Prepare setup;
        FlashEnd end;
        Verdict expected;
        // -1 means no stop is ever requested; only the interrupted row sets it.
        int stopAt = -1;
    } cases[] = {
        {"verified", kHealthy, FlashEnd::Verified, Verdict::Ok},
        {"file refused", [&](Bench& b) { b.state.firmwarePath = shortFile; }, FlashEnd::FileRefused,
         Verdict::BadFile},
        {"link down", kLinkDown, FlashEnd::NotConnected, Verdict::NoAcceptor},
        {"start refused", [](Bench& b) { b.model().faults.refusal = 0xAB; }, FlashEnd::StartRefused,
         Verdict::Refused},
        {"start silent", kSilent, FlashEnd::StartSilent, Verdict::NoResponse},
        {"packet error", [](Bench& b) { b.model().faults.packetAnswers[7] = {0xAB}; },
         FlashEnd::ErrorAt, Verdict::Refused},
        {"packet silent", [](Bench& b) { b.model().faults.silentFromPacket = 7; },
         FlashEnd::NoResponse, Verdict::NoResponse},
        {"resend limit",
         [](Bench& b) {
             // Packet 7 gets one more 0xAC answer than kResendLimit allows, so the run gives up
             // with ResendLimit. The single 0xAB answer in the row above ends as ErrorAt instead.
             b.model().faults.packetAnswers[7] = std::vector<std::uint8_t>(kResendLimit + 1, 0xAC);
         },
         FlashEnd::ResendLimit, Verdict::Refused},
        {"verify refused",
         [](Bench& b) {
             // The refusal is switched on when the last program packet is written, so every packet
             // goes through and only the answer after it, the verification, is refused.
             whenWritten(b, 0xA1, kProgramPackets - 1, [&b] { b.model().faults.refusal = 0xAB; });
         },
         FlashEnd::VerifyRefused, Verdict::Refused},
        {"verify silent",
         [](Bench& b) {
             whenWritten(b, 0xA1, kProgramPackets - 1, [&b] { b.model().faults.silent = true; });
         },
         FlashEnd::VerifySilent, Verdict::NoResponse},
        {"port lost at start",
         [](Bench& b) {
             b.model().faults.silent = true;
             // The acceptor is silent from the start, and the line vanishes once the 0xA6 frame is
             // written, so the run fails while waiting at its start.
             whenWritten(b, 0xA6, -1, [&b] { b.line().vanishAt = b.now() + 0.25; });
         },
         FlashEnd::PortLost, Verdict::PortError},
        {"port lost mid-run",
         [](Bench& b) {
             b.model().faults.silentFromPacket = 7;
             // Packets from 7 on go unanswered, and the line vanishes when packet 7 is written, so
             // the loss comes partway through the run.
             whenWritten(b, 0xA1, 7, [&b] { b.line().vanishAt = b.now() + 0.25; });
         },
         FlashEnd::PortLost, Verdict::PortError},
        {"interrupted", kHealthy, FlashEnd::Interrupted, Verdict::Interrupted, 7},
    };
    for (const auto& c : cases) {
        Bench b(1, 1);
        // The firmware path is set before setup, so the "file refused" row can overwrite it with
        // the short file.
        b.state.firmwarePath = file;
        c.setup(b);
        // For the interrupted row, StopAt(7) asks to stop on the eighth check.
        StopAt view(c.stopAt);
        const FlashOutcome o = programmingRun(b.session, view);
        EXPECT_EQ(o.end, c.end) << c.name;
        EXPECT_EQ(verdictName(verdictOf(o)), std::string(verdictName(c.expected))) << c.name;
        // Both port-lost rows must give the same reason, wherever in the run the line vanished.
        if (c.expected == Verdict::PortError) {
            EXPECT_EQ(o.reason, "the device hung up") << c.name;
        }
    }
}
