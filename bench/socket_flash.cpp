// socket_flash: `kivo flash` over socket:// to kivo-sim --tcp --paced on loopback (a serial
// server's raw TCP port), against the line-time floor.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "../tests/unit/flash_files.h"
#include "SimProcess.h"

namespace {
// Bytes that cross the line in a run: status request and reply, program start and its answer,
// 480 packets of 134 bytes with their answers, the verify and its answer.
constexpr double kFloor = (4 + 15 + 5 + 1 + 480 * 134 + 480 + 4 + 1) / 1920.0;
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = kivo::test::writeFile(dir.path(), "KIVO.PDB", kivo::test::firmwareBytes());
    kivo::sim::SimProcess acceptor({"--tcp", "0", "--paced", "--reply-delay", "0"},
                                   QStringLiteral(KIVO_SIM_PATH));
    if (acceptor.tcpAddress().isEmpty()) return 2;
    QElapsedTimer wall;
    wall.start();
    QProcess kivo;
    kivo.setProcessChannelMode(QProcess::ForwardedChannels);
    kivo.start(QStringLiteral(KIVO_CLI_PATH),
               {"--json", "--port", acceptor.tcpAddress(), "flash", file});
    kivo.waitForFinished(600000);
    const double seconds = wall.nsecsElapsed() / 1e9;
    std::printf("over %s: %.3f s, floor %.3f s, ratio %.4f (goal <= 1.01), exit %d\n",
                qPrintable(acceptor.tcpAddress()), seconds, kFloor, seconds / kFloor,
                kivo.exitCode());
    return kivo.exitCode();
}
