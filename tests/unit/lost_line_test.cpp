/*
 * Tests of what happens when the line to a simulated acceptor disappears in the middle of work.
 * Each exchange, a flash upload and a note capture must end at the loss rather than at a time
 * limit, leave the port closed with "the device hung up", and show their own failure text. The
 * acceptor search must name every port it tried and the reason it passed each one over. Each case
 * builds a fresh Bench and schedules the loss by setting vanishAt on a simulated line.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "QuietViews.h"
#include "TestFixture.h"
#include "calibration/CalibrationCore.h"
#include "configuration/ConfigurationCore.h"
#include "configuration/ConfigurationWords.h"
#include "dataview/NoteCapture.h"
#include "flash/FlashUpload.h"
#include "flash_files.h"
#include "protocol/CodeEntry.h"
#include "protocol/Frames.h"
#include "protocol/PolledExchange.h"
#include "protocol/Search.h"
#include "status/StatusReport.h"
#include "status/StatusWords.h"
#include "words/LineWords.h"

using namespace kivo;
using kivo::sim::Bench;

namespace {
// Time from a case's start until its line vanishes; each exchange below must end within 10 ms of
// it.
constexpr double kVanishAfter = 0.25;

}  // namespace

// The acceptor goes away while an exchange waits for it: the wait returns at that moment, not at
// its time limit, and the exchange ends with its own failure text.
TEST(LostLine, EachExchangeEndsWhenTheLineGoesAway) {
    const struct {
        const char* name;
        std::function<QString(Bench&)> run;  // returns the failure text the exchange showed
        QString expected;
    } cases[] = {
        {"status report", [](Bench& b) { return shownTexts(requestStatus(b.session)).revision; },
         kResponseNotReceivedText},
        {"configuration read",
         [](Bench& b) { return *config::readText(config::readConfiguration(b.session)); },
         config::kNotReceivedText},
        {"connection check",
         [](Bench& b) {
             // The connection check and the sends below report only through the display's status
             // line, so that is what they return.
             connectionCheck(b.session);
             return b.display.status();
         },
         kNotVerifiedText},
        {"acknowledged send",
         [](Bench& b) {
             // An acknowledged send that loses its line leaves the status line empty.
             sendAcknowledged(b.session, frames::view());
             return b.display.status();
         },
         QString()},
        {"code store",
         [](Bench& b) {
             sendCodeStore(b.session, *codeStoreFrame("ABCDEFGHI"));
             return b.display.status();
         },
         kCodeErrorText},
        {"calibration step",
         [](Bench& b) {
             test::QuietCalibrationView view;
             // Calibration reports through the quiet view's text, read after step 0.
             Calibration cal(b.session, view.wording);
             cal.runStep(0);
             return view.txCalstat;
         },
         kCalNoResponseText},
    };
    for (const auto& c : cases) {
        Bench b;
        // Silent, so nothing comes back and each exchange could only end by its own limit or by
        // the loss.
        b.model().faults.silent = true;
        const double start = b.now();
        b.line().vanishAt = start + kVanishAfter;
        EXPECT_EQ(c.run(b), c.expected) << c.name;
        // Ending within 10 ms of the loss shows that the wait returned when the line went away.
        EXPECT_NEAR(b.now() - start, kVanishAfter, 0.01) << c.name;
        EXPECT_FALSE(b.rig.port.isOpen()) << c.name;
        // The port is closed and keeps the loss's reason as its failure.
        EXPECT_EQ(lineFailureText(b.rig.port.failure()), "the device hung up") << c.name;
    }
}

TEST(LostLine, AFlashRunSaysNoResponseAtThePacketItWaitedFor) {
    QTemporaryDir dir;
    Bench b;
    b.state.firmwarePath = test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    // The model stops answering from packet 3 on.
    b.model().faults.silentFromPacket = 3;
    b.line().onWrite = [&](const Bytes& w) {
        // A 134-byte write is taken as a flash packet; once packet 3 goes out, the line is set to
        // vanish 0.25 s later, while the upload waits for its acknowledgement.
        if (w.size() == 134 && sim::AcceptorModel::packetNumber(w[3], w[4]) == 3)
            b.line().vanishAt = b.now() + kVanishAfter;
    };
    test::QuietProgramView view;
    const FlashOutcome outcome = programmingRun(b.session, view);
    // The run ends as PortLost at packet 3 with three packets acknowledged, and the view shows NO
    // RESPONSE with that packet number.
    EXPECT_EQ(outcome.end, FlashEnd::PortLost);
    EXPECT_EQ(outcome.packet, 3);
    EXPECT_EQ(outcome.packetsAcknowledged, 3);
    EXPECT_EQ(outcome.reason, "the device hung up");
    EXPECT_EQ(view.text, "NO RESPONSE  3");
    EXPECT_FALSE(b.rig.port.isOpen());
}

TEST(LostLine, ANoteCaptureStopsAtOnce) {
    Bench b;
    test::CountingCurves curves;
    dataview::NoteCapture capture(b.session, curves);
    capture.enterViewing();
    b.model().insertNote(b.now());
    b.line().vanishAt = b.now() + 0.01;  // after the first blocks
    b.line().pull();
    const double start = b.now();
    // The handler must return within about 11 ms, so right after the loss, with no note drawn and
    // no block counted.
    capture.receiveHandler();
    EXPECT_LT(b.now() - start, 0.011);
    EXPECT_EQ(curves.notes, 0);
    EXPECT_EQ(b.state.blocksReceived, 0);
}

// The search names every port it tried and why it did not take it.
TEST(SearchReasons, EachPortTriedIsNamedWithItsReason) {
    {
        Bench b(2, 3);  // acceptor on port 2 of 3
        // Port 1 is lost half a second into the search with an I/O error as its reason, and the
        // search moves on and finds the acceptor on port 2.
        b.rig.line(1).vanishAt = b.now() + 0.5;
        b.rig.line(1).vanishReason = systemFailure("Input/output error");
        const SearchOutcome o = acceptorSearch(b.session);
        EXPECT_EQ(o.foundPort, 2);
        EXPECT_EQ(searchDetail(o),
                  "Port 1 (sim): lost: Input/output error\nPort 2 (sim): acceptor found");
    }
    {
        Bench b(0, 3);  // three silent ports, the third cannot be opened, then none listed
        // Ports 1 and 2 stay silent and are listed as no reply; port 3 fails to open, which ends
        // the search with the system's text and the stop reason.
        b.rig.line(3).openFails = true;
        const SearchOutcome o = acceptorSearch(b.session);
        EXPECT_FALSE(o.found());
        EXPECT_EQ(b.display.status(), kNotDetectedText);
        EXPECT_EQ(searchDetail(o),
                  "Port 1 (sim): no reply\nPort 2 (sim): no reply\nPort 3 (sim): No such file or "
                  "directory; "
                  "the search stops at a port that cannot be opened");
    }
    {
        Bench b(2, 2);  // port 1 cannot be opened: the acceptor on port 2 is never tried
        // Opening port 1 fails, so the search stops there and lists the remaining port under Not
        // tried.
        b.rig.line(1).openFails = true;
        const SearchOutcome o = acceptorSearch(b.session);
        EXPECT_FALSE(o.found());
        EXPECT_EQ(
            searchDetail(o),
            "Port 1 (sim): No such file or directory; the search stops at a port that cannot be "
            "opened\nNot tried: sim");
    }
    // Only a permission failure gets the dialout group hint; other texts pass unchanged.
    EXPECT_EQ(withHint("Permission denied"),
              "Permission denied — add the user to the dialout group");
    EXPECT_EQ(withHint("No such file or directory"), "No such file or directory");
}
