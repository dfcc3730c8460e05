#include <gtest/gtest.h>
#include <time.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "../unit/flash_files.h"
#include "Pty.h"
#include "QuietViews.h"
#include "SimProcess.h"
#include "TestFixture.h"
#include "flash/FlashUpload.h"
#include "line/LineFactory.h"
#include "station/Station.h"
#include "status/StatusReport.h"
#include "words/LineWords.h"

using namespace kivo;

namespace {
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The window's engine on ports 1 and 2 (the remote line on 2, behind a silent pty on 1).
struct RemoteRig {
    RemoteRig(const QString& first, const QString& second) : host({.devices = {first, second}}) {
        station.relayTo(display.events(), &station);
    }
    StationHost host;
    const Clock& clock{host.clock()};
    Station& station{host.station()};
    sim::RecordingDisplay display{clock};
    void pass(double seconds) { host.idle(seconds); }
};
}  // namespace

// A serial server's raw TCP port is a port like any other: the search finds the acceptor there
// and a whole programming run goes through.
TEST(RemoteLine, SearchAndFlashOverSocket) {
    sim::SimProcess acceptor({"--tcp", "0"});
    ASSERT_TRUE(acceptor.tcpAddress().startsWith("socket://127.0.0.1:"))
        << acceptor.tcpAddress().toStdString();
    test::Pty silent;
    RemoteRig r(silent.device, acceptor.tcpAddress());
    const SearchOutcome found = r.station.search();
    EXPECT_EQ(found.foundPort, 2);
    EXPECT_EQ(r.display.status(), "Acceptor Found on Comm Port 2");
    QTemporaryDir dir;
    test::QuietProgramView view;
    FlashOutcome flash;
    r.station.run([&] {
        r.station.state().firmwarePath =
            test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
        flash = programmingRun(r.station.session(), view);
    });
    EXPECT_EQ(flash.end, FlashEnd::Verified);
    EXPECT_EQ(view.text, "PROGRAM VERIFIED OK");
}

// The server goes away during a run: the same lost-line handling as an unplugged device.
TEST(RemoteLine, AServerClosingMidRunIsALostLine) {
    sim::SimProcess acceptor({"--tcp", "0", "--paced"});
    test::Pty silent;
    RemoteRig r(silent.device, acceptor.tcpAddress());
    ASSERT_TRUE(r.station.search().found());
    QString lost;
    QObject::connect(&r.station, &Station::lineLost,
                     [&](const LineLoss& loss) { lost = lineLostText(loss); });
    QTemporaryDir dir;
    test::QuietProgramView view;
    FlashOutcome flash;
    QTimer::singleShot(1000, [&] { acceptor.kill(); });
    r.station.run([&] {
        r.station.state().firmwarePath =
            test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
        flash = programmingRun(r.station.session(), view);
    });
    EXPECT_EQ(flash.end, FlashEnd::PortLost);
    EXPECT_GT(flash.packet, 0);
    EXPECT_EQ(flash.reason, "The remote host closed the connection");
    r.pass(0.1);  // the loss is told from the event loop
    EXPECT_EQ(lost, "Port 2 (" + acceptor.tcpAddress() +
                        ") lost: The remote host closed the connection — Reconnect searches again");
    const double cpu = cpuSeconds();
    r.pass(0.5);
    EXPECT_LT(cpuSeconds() - cpu, 0.1);
}

// Connecting is bounded and says why it failed.
TEST(RemoteLine, ANoServerIsAnOpenFailureWithItsReason) {
    SteadyClock clock;
    auto refused = makeLine("socket://127.0.0.1:1", clock);
    EXPECT_FALSE(refused->open());
    EXPECT_EQ(lineFailureText(refused->failure()), "Connection refused");
    auto nonsense = makeLine("socket://nohost", clock);
    EXPECT_FALSE(nonsense->open());
    EXPECT_EQ(lineFailureText(nonsense->failure()), "not a socket://HOST:PORT address");
}

// A pseudo-terminal has no low latency setting: it opens all the same, and the trace says why
// once.
TEST(LowLatency, APtyOpensAndTheTraceSaysWhyOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("wire.log");
    test::Pty pty;
    {
        StationHost host({.devices = {pty.device}, .tracePath = path});
        PortTable& port = host.port();
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(port.open());
            port.close();
        }
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(f.readAll());
    EXPECT_EQ(text.count("low latency not set"), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("port 1 (" + pty.device +
                              "): low latency not set: Inappropriate ioctl for device"))
        << text.toStdString();
}
