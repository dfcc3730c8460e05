/*
 * Runs whole service visits through one Station over a SimRig on the virtual clock. The protocol,
 * configuration, calibration, flash and code-store routines are called directly, and each is
 * judged by the outcome value it returns and by the simulated model's state. Visit gathers the
 * rig, the station, a display that records the station's relayed events, quiet views and a
 * temporary directory. Work runs inside station.run as a handler, and the last test fixes how work
 * queued by whenIdle during a handler is ordered.
 */
#include "station/Station.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "QuietViews.h"
#include "TestFixture.h"
#include "calibration/CalibrationCore.h"
#include "configuration/ConfigurationCore.h"
#include "flash/FlashUpload.h"
#include "flash_files.h"
#include "protocol/CodeEntry.h"
#include "protocol/Frames.h"
#include "protocol/PolledExchange.h"
#include "status/StatusReport.h"

using namespace kivo;

namespace {
// One Station on the virtual clock with the simulated acceptor on port 1, no widget anywhere.
struct Visit {
    // The body runs after every member is built. Members are built in declaration order, so rig
    // must come before station and station before calibration, which takes station.session().
    Visit() { station.relayTo(display.events(), &station); }
    sim::SimRig rig{1, 2};
    Station& station{rig.host.station()};
    sim::RecordingDisplay display{rig.clock};
    test::QuietCalibrationView calibrationView;
    Calibration calibration{station.session(), calibrationView.wording};
    test::QuietProgramView programView;
    QTemporaryDir dir;
    // Runs f as a station handler and hands back its result. The outcome starts
    // default-constructed and is assigned inside the handler, so every result type used with run
    // must be default-constructible.
    template <typename F>
    auto run(F f) {
        decltype(f()) outcome{};
        station.run([&] { outcome = f(); });
        return outcome;
    }
};
}  // namespace

// The whole service visit through one Station, judged by the values the exchanges return.
TEST(Station, AWholeServiceVisitByOutcomes) {
    Visit v;
    Session& s = v.station.session();
    // The search itself is called outside run, unlike the actions that follow it.
    const SearchOutcome found = v.station.search();
    EXPECT_EQ(found.foundPort, 1);

    const StatusOutcome status = v.run([&] { return requestStatus(s); });
    ASSERT_TRUE(status.report);
    EXPECT_EQ(status.report->modelCode, 1);
    EXPECT_EQ(status.report->revisionCode, "K4A");
    EXPECT_EQ(status.report->version, "1.06");
    EXPECT_TRUE(status.report->faults.empty());

    const config::ReadOutcome read = v.run([&] { return config::readConfiguration(s); });
    ASSERT_TRUE(read.reading);
    EXPECT_EQ(read.reading->pulsesPerDollar, 1);

    config::PanelView panel;
    panel.ppdText = "25";
    const config::SendOutcome sent = v.run([&] { return config::sendConfiguration(s, panel); });
    EXPECT_TRUE(sent.accepted());
    // A ppd text of 25 is expected to arrive in the model's second configuration byte as 0x80 +
    // 25.
    EXPECT_EQ(v.rig.model.config[1], 0x80 + 25);

    EXPECT_TRUE(v.run([&] { return v.calibration.open(); }).acknowledged());
    EXPECT_TRUE(v.run([&] { return v.calibration.runStep(0); }).acknowledged());

    // The firmware file is written to the temporary directory, and its path is set in the session
    // state before programmingRun reads it.
    s.state.firmwarePath = test::writeFile(v.dir.path(), "KIVO.PDB", test::firmwareBytes());
    const FlashOutcome flash = v.run([&] { return programmingRun(s, v.programView); });
    EXPECT_EQ(flash.end, FlashEnd::Verified);
    // The test firmware is expected to take 480 acknowledged packets. The hash is 64 characters
    // long, which fits a hex SHA-256.
    EXPECT_EQ(flash.packetsAcknowledged, 480);
    EXPECT_EQ(flash.imageSha256.size(), 64);
    EXPECT_GT(flash.seconds, 0.0);

    EXPECT_TRUE(
        v.run([&] { return sendCodeStore(s, *codeStoreFrame("ABCDEFGHI")); }).acknowledged());
    EXPECT_EQ(v.rig.model.codes, std::vector<std::string>{"ABCDEFGHI"});
}

// Each kind of failure once, as a value.
TEST(Station, FailuresAreValues) {
    {
        Visit v;  // refusal byte
        (void)v.station.search();
        // Makes the model answer with 0x55 in place of an acknowledgement. The calibration step
        // then carries both Reply::Refused and that byte.
        v.rig.model.faults.refusal = 0x55;
        const ExchangeOutcome step = v.run([&] { return v.calibration.runStep(1); });
        EXPECT_EQ(step.reply, Reply::Refused);
        EXPECT_EQ(step.byte, 0x55);
        const FlashOutcome flash =
            v.run([&] { return programmingRun(v.station.session(), v.programView); });
        // programmingRun is refused before anything is sent, because firmwarePath was never set in
        // this visit.
        EXPECT_EQ(flash.end, FlashEnd::FileRefused);  // no file chosen: refused before sending
    }
    {
        Visit v;  // silence
        (void)v.station.search();
        v.rig.model.faults.silent = true;
        EXPECT_EQ(v.run([&] { return requestStatus(v.station.session()); }).failure,
                  ReplyFailure::NoResponse);
        EXPECT_EQ(v.run([&] { return connectionCheck(v.station.session()); }).reply,
                  Reply::NoResponse);
    }
    {
        Visit v;  // a foreign reply
        (void)v.station.search();
        v.rig.model.faults.silent = true;
        // Forty bytes of 0xAA arrive 10 ms after the request, which is expected to read as a reply
        // of the wrong kind rather than as silence.
        v.rig.model.sendRaw(v.rig.clock.now() + 0.01, Bytes(40, 0xAA));
        EXPECT_EQ(v.run([&] { return config::readConfiguration(v.station.session()); }).failure,
                  ReplyFailure::NotAReply);
    }
    {
        Visit v;  // the line goes away
        (void)v.station.search();
        QString lost;
        QObject::connect(&v.station, &Station::lineLost,
                         [&](const LineLoss& loss) { lost = lineLostText(loss); });
        v.rig.model.faults.silent = true;
        // The line disappears 0.2 s into the status wait. Both the outcome's reason and the
        // lineLost signal's text must report it, and a later send sees the port as closed.
        v.rig.line(1).vanishAt = v.rig.clock.now() + 0.2;
        const StatusOutcome status = v.run([&] { return requestStatus(v.station.session()); });
        EXPECT_EQ(status.failure, ReplyFailure::PortClosed);
        EXPECT_EQ(status.reason, "the device hung up");
        EXPECT_EQ(lost, "Port 1 (sim) lost: the device hung up — Reconnect searches again");
        EXPECT_EQ(
            v.run([&] { return sendAcknowledged(v.station.session(), frames::view()); }).reply,
            Reply::PortClosed);
    }
    {
        Visit v;  // nothing found: no link
        // Port 1 cannot be opened, so the search finds nothing, and calibration then reports
        // LinkDown instead of trying to send.
        v.rig.line(1).openFails = true;
        EXPECT_FALSE(v.station.search().found());
        EXPECT_EQ(v.run([&] { return v.calibration.runStep(0); }).reply, Reply::LinkDown);
    }
}

// Handlers run one at a time: what is asked while one runs waits for its end.
TEST(Station, WorkAskedDuringAHandlerWaitsForItsEnd) {
    Visit v;
    std::vector<std::string> order;
    // A whenIdle queued inside a handler runs only after that handler returns. Outside any
    // handler, whenIdle runs at once.
    v.station.run([&] {
        v.station.whenIdle([&] { order.push_back("idle action"); });
        order.push_back("handler");
    });
    v.station.whenIdle([&] { order.push_back("at once"); });
    EXPECT_EQ(order, (std::vector<std::string>{"handler", "idle action", "at once"}));
}
