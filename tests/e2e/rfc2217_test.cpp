#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTimer>

#include "../unit/flash_files.h"
#include "Pty.h"
#include "QuietViews.h"
#include "SimProcess.h"
#include "TestFixture.h"
#include "configuration/ConfigurationCore.h"
#include "flash/FlashUpload.h"
#include "line/LineFactory.h"
#include "shell/StatusWords.h"
#include "station/StationHost.h"
#include "status/StatusReport.h"
#include "words/LineWords.h"

using namespace kivo;

namespace {
// The window's engine with a silent pty on port 1 and the serial server on port 2.
struct ServerRig {
    explicit ServerRig(const QString& address) : host({.devices = {silent.device, address}}) {
        station.relayTo(display.events(), &station);
    }
    test::Pty silent;
    StationHost host;
    Station& station{host.station()};
    sim::RecordingDisplay display{host.clock()};
};

QByteArray programmedDigest(const QByteArray& file) {
    const auto image = test::expectedImage(file);
    const QByteArray programmed(reinterpret_cast<const char*>(image.data()) + 0x1000,
                                0x10000 - 0x1000);
    return QCryptographicHash::hash(programmed, QCryptographicHash::Sha256).toHex();
}
}  // namespace

// A serial server's telnet port: search, status, a configuration reply that carries 0xFF, and a
// whole verified programming run whose packets carry 0xFF, against the same simulator reached
// raw over socket:// for the configuration.
TEST(Rfc2217, SearchStatusConfigurationAndAVerifiedFlash) {
    sim::SimProcess acceptor({"--tcp", "0", "--rfc2217", "0"});
    ASSERT_TRUE(acceptor.rfc2217Address().startsWith("rfc2217://127.0.0.1:"))
        << acceptor.rfc2217Address().toStdString();
    config::ReadOutcome raw;
    {
        ServerRig r(acceptor.tcpAddress());
        ASSERT_TRUE(r.station.search().found());
        r.station.run([&] { raw = config::readConfiguration(r.station.session()); });
        ASSERT_TRUE(raw.reading);
    }
    ServerRig r(acceptor.rfc2217Address());
    const SearchOutcome found = r.station.search();
    EXPECT_EQ(found.foundPort, 2);
    EXPECT_EQ(r.display.status(), "Acceptor Found on Comm Port 2");
    QTemporaryDir dir;
    const QByteArray file = test::firmwareBytes();
    test::QuietProgramView view;
    StatusOutcome status;
    config::ReadOutcome read;
    FlashOutcome flash;
    r.station.run([&] {
        status = requestStatus(r.station.session());
        read = config::readConfiguration(r.station.session());
        r.station.state().firmwarePath = test::writeFile(dir.path(), "KIVO.PDB", file);
        flash = programmingRun(r.station.session(), view);
    });
    ASSERT_TRUE(status.report);
    EXPECT_EQ(status.report->modelCode, 1);
    ASSERT_TRUE(read.reading);
    EXPECT_EQ(read.reading->bills, raw.reading->bills);
    EXPECT_EQ(flash.end, FlashEnd::Verified);
    EXPECT_EQ(flash.packetsAcknowledged, 480);
    EXPECT_EQ(flash.imageSha256, programmedDigest(file));
}

// A server that will not take the acceptor's baud rate cannot be used: the open fails and says
// why, and so does the search.
TEST(Rfc2217, AServerRefusingTheBaudRateIsAnOpenFailure) {
    sim::SimProcess acceptor({"--rfc2217", "0", "--refuse-baud"});
    SteadyClock clock;
    auto line = makeLine(acceptor.rfc2217Address(), clock);
    const double start = clock.now();
    EXPECT_FALSE(line->open());
    EXPECT_LT(clock.now() - start, 2.0);
    EXPECT_EQ(lineFailureText(line->failure()), "the server set 9600 baud instead of 19200");
    ServerRig r(acceptor.rfc2217Address());
    const SearchOutcome o = r.station.search();
    EXPECT_FALSE(o.found());
    ASSERT_EQ(o.tried.size(), 2u);
    EXPECT_EQ(o.tried[1].reason, "the server set 9600 baud instead of 19200");
    auto nonsense = makeLine("rfc2217://nohost", clock);
    EXPECT_FALSE(nonsense->open());
    EXPECT_EQ(lineFailureText(nonsense->failure()), "not a rfc2217://HOST:PORT address");
}

// The server goes away during a run: the same lost-line handling as socket://.
TEST(Rfc2217, AServerClosingMidRunIsALostLine) {
    sim::SimProcess acceptor({"--rfc2217", "0", "--paced"});
    ServerRig r(acceptor.rfc2217Address());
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
    r.host.idle(0.1);  // the loss is told from the event loop
    EXPECT_EQ(lost, "Port 2 (" + acceptor.rfc2217Address() +
                        ") lost: The remote host closed the connection — Reconnect searches again");
}
