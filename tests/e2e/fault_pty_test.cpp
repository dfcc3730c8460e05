/*
 * Tests the serial line on real pseudo-terminals under fault: a simulated acceptor process killed
 * while an exchange waits, ports that cannot be opened, and bytes on the line that are not a
 * reply. PtyRig builds what the window would have, a StationHost that owns the clock and port
 * table, a working state, a recording display and a Session joining them, and it counts lost-line
 * notifications. Each test opens port 1 and marks the link open, then drives a protocol call while
 * a QTimer, a kill or the pty injects the fault. It then checks the text shown, whether the port
 * is closed, the failure text, and that no CPU is used afterwards.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "../unit/flash_files.h"
#include "Pty.h"
#include "QuietViews.h"
#include "SimProcess.h"
#include "TestFixture.h"
#include "configuration/ConfigurationCore.h"
#include "configuration/ConfigurationWords.h"
#include "dataview/NoteCapture.h"
#include "flash/FlashUpload.h"
#include "line/QtSerialLine.h"
#include "protocol/CodeEntry.h"
#include "protocol/Frames.h"
#include "protocol/PolledExchange.h"
#include "protocol/Search.h"
#include "status/StatusReport.h"
#include "status/StatusWords.h"
#include "words/LineWords.h"

using namespace kivo;

namespace {
// The kill comes late enough that the exchange is already waiting for a reply, yet well before any
// exchange's own time limit.
constexpr int kKillAfterMs = 300;

// Process CPU time, not wall time, so an idle wait costs almost nothing while a busy loop costs
// the whole interval.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// One real serial line through QSerialPort on port 1, with what the window would have.
struct PtyRig {
    // Each loss bumps the counter; the tests require exactly one, so a repeated notification also
    // fails them.
    explicit PtyRig(const QString& device) : host({.devices = {device}}) {
        port.setLostNotification([this] { ++lostNotes; });
    }
    // Members are built in declaration order: host must come first so that clock and port bind to
    // a constructed host, and session must come last because it takes state, port, clock and the
    // display's events.
    StationHost host;
    const Clock& clock{host.clock()};
    PortTable& port{host.port()};
    WorkingState state;
    sim::RecordingDisplay display{clock};
    Session session{state, port, clock, display.events()};
    int lostNotes = 0;

    void pass(double seconds) { host.idle(seconds); }
};

}  // namespace

// The acceptor is unplugged while an exchange waits for it: the wait returns because of the
// hang-up, long before its time limit, the port is closed with the reason, and no CPU is used
// afterwards.
TEST(LineVanishes, EveryExchangeEndsOnTheHangUp) {
    const struct {
        const char* name;
        double limit;  // the exchange's own time limit, s
        std::function<QString(PtyRig&)> run;
        QString expected;
    } cases[] = {
        {"status report", 1.4,
         [](PtyRig& r) { return shownTexts(requestStatus(r.session)).revision; },
         kResponseNotReceivedText},
        {"configuration read", 8.0,
         [](PtyRig& r) { return *config::readText(config::readConfiguration(r.session)); },
         config::kNotReceivedText},
        {"connection check", 4.0,
         [](PtyRig& r) {
             connectionCheck(r.session);
             return r.display.status();
         },
         kNotVerifiedText},
        {"code store", 12.0,
         [](PtyRig& r) {
             sendCodeStore(r.session, *codeStoreFrame("ABCDEFGHI"));
             return r.display.status();
         },
         kCodeErrorText},
        {"idle", 1.0,
         [](PtyRig& r) {
             r.pass(1.0);
             return QString();
         },
         QString()},
    };
    for (const auto& c : cases) {
        sim::SimProcess acceptor({"--silent"});
        ASSERT_TRUE(acceptor.ok()) << acceptor.error().toStdString();
        PtyRig r(acceptor.device());
        ASSERT_TRUE(r.port.open());
        r.state.linkOpen = 1;
        // The timer fires from the event loop that the exchange's own wait runs, so the kill lands
        // in the middle of c.run.
        QTimer::singleShot(kKillAfterMs, [&] { acceptor.kill(); });
        const double start = r.clock.now();
        EXPECT_EQ(c.run(r), c.expected) << c.name;
        // Skips the idle case, whose duration is just its own pass. Status report, for example:
        // killed at 0.3 s, it must end before 0.9 s, well short of its 1.4 s limit.
        if (c.limit > 1.0) {
            EXPECT_LT(r.clock.now() - start, c.limit - 0.5) << c.name;  // not the time limit
        }
        r.pass(0.05);  // the closing is delivered from the event loop
        EXPECT_FALSE(r.port.isOpen()) << c.name;
        EXPECT_EQ(r.lostNotes, 1) << c.name;
        EXPECT_EQ(lineFailureText(r.port.failure()), "the device hung up") << c.name;
        const double cpu = cpuSeconds();
        r.pass(0.5);
        EXPECT_LT(cpuSeconds() - cpu, 0.1) << c.name;  // a spinning loop would take the whole 0.5 s
    }
}

TEST(LineVanishes, AFlashRunSaysNoResponseAtThePacketItWasOn) {
    test::QuietProgramView view;
    QTemporaryDir dir;
    // Paced so the upload is slow enough that a kill at 800 ms lands in the middle of it.
    sim::SimProcess acceptor({"--paced"});
    ASSERT_TRUE(acceptor.ok());
    PtyRig r(acceptor.device());
    ASSERT_TRUE(r.port.open());
    r.state.linkOpen = 1;
    r.state.firmwarePath = test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    QTimer::singleShot(kKillAfterMs + 500, [&] { acceptor.kill(); });
    (void)programmingRun(r.session, view);
    // "NO RESPONSE  " is 13 characters, so mid(13) is the packet number. toInt gives 0 when no
    // number is there, so requiring more than 0 also rules out a missing number.
    EXPECT_TRUE(view.text.startsWith("NO RESPONSE  ")) << view.text.toStdString();
    EXPECT_GT(view.text.mid(13).toInt(), 0);
    r.pass(0.05);
    EXPECT_EQ(r.lostNotes, 1);
}

TEST(LineVanishes, ANoteCaptureInViewingModeEnds) {
    sim::SimProcess acceptor;
    ASSERT_TRUE(acceptor.ok());
    PtyRig r(acceptor.device());
    ASSERT_TRUE(r.port.open());
    r.state.linkOpen = 1;
    test::CountingCurves curves;
    dataview::NoteCapture capture(r.session, curves);
    // Received bytes are routed to the capture, as the window routes them while viewing.
    r.port.setReceiveNotification([&] { capture.receiveHandler(); });
    capture.enterViewing();
    ASSERT_EQ(r.display.status(), kConnectedText);
    acceptor.kill();
    // No exchange is waiting, so only the event loop, run during this pass, can notice the
    // hang-up.
    r.pass(0.3);
    EXPECT_FALSE(r.port.isOpen());
    EXPECT_EQ(r.lostNotes, 1);
    // No note may come out of the bytes around the loss.
    EXPECT_EQ(curves.notes, 0);
    const double cpu = cpuSeconds();
    r.pass(0.5);
    EXPECT_LT(cpuSeconds() - cpu, 0.1);
}

// Why a port cannot be opened is kept, in the system's words.
TEST(OpenFailures, TheReasonIsKept) {
    test::Pty held;
    ASSERT_FALSE(held.device.isEmpty());
    SteadyClock clock;
    QtSerialLine first(held.device, clock);
    // The pty stays open through first for the whole test, so the third case meets a port already
    // in use.
    ASSERT_TRUE(first.open());
    QTemporaryDir dir;
    const struct {
        const char* name;
        QString device;
        QString reason;
    } cases[] = {
        {"missing", "/dev/kivo-missing", "No such file or directory"},
        {"a directory", dir.path(), "Is a directory"},
        {"held by another program", held.device,
         "Device or resource busy (held by another program)"},
    };
    for (const auto& c : cases) {
        PtyRig r(c.device);
        EXPECT_FALSE(r.port.open()) << c.name;
        EXPECT_EQ(lineFailureText(r.port.failure()), c.reason) << c.name;
        const SearchOutcome o = acceptorSearch(r.session);
        EXPECT_EQ(r.display.status(), kNotDetectedText) << c.name;
        EXPECT_EQ(searchDetail(o), "Port 1 (" + c.device + "): " + c.reason +
                                       "; the search stops at a port that cannot be opened")
            << c.name;
    }
    if (geteuid() != 0) {  // root opens whatever the mode bits say
        test::Pty locked;
        ::chmod(locked.device.toLocal8Bit().constData(), 0);
        PtyRig r(locked.device);
        EXPECT_FALSE(r.port.open());
        EXPECT_EQ(withHint(lineFailureText(r.port.failure())),
                  "Permission denied — add the user to the dialout group");
    }
}

// Bytes that were waiting before the request, or that stream in regardless, are not a reply.
TEST(ForeignBytes, AreNotDecodedAsAStatusReply) {
    const Bytes reply = fromHex("0E 00 00 02 00 31 2E 30 36 4B 34 41 02 00 00");
    {
        test::Pty pty;
        PtyRig r(pty.device);
        ASSERT_TRUE(r.port.open());
        // Sent before any request, so these bytes are already waiting when the request goes out.
        pty.send(reply);  // a late answer to an earlier request
        r.pass(0.1);
        // Confirms that all 15 bytes arrived before the request, so the check below tests stale
        // input rather than timing.
        ASSERT_EQ(r.port.bytesWaiting(), 15);
        EXPECT_EQ(shownTexts(requestStatus(r.session)).revision, kResponseNotReceivedText);
    }
    {
        test::Pty pty;
        PtyRig r(pty.device);
        ASSERT_TRUE(r.port.open());
        QTimer stream;
        // Every 2 ms another 8 bytes of 0xAA arrive, throughout the whole status wait.
        QObject::connect(&stream, &QTimer::timeout, [&] { pty.send(Bytes(8, 0xAA)); });
        stream.start(2);
        EXPECT_EQ(shownTexts(requestStatus(r.session)).revision, kResponseNotReceivedText);
        // The streamed bytes did reach the reply buffer, yet the shown revision still says nothing
        // was received, so merely arriving in time does not make bytes a reply.
        EXPECT_EQ(r.state.statusReply[0], 0xAA);
    }
}
