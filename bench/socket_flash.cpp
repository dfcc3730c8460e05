// socket_flash: `kivo flash` to kivo-sim --paced on loopback through a serial server's ports:
// raw TCP (socket://) and telnet with RFC 2217 (rfc2217://), each against the line-time floor.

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

int flashOver(const QString& address, const QString& file) {
    QElapsedTimer wall;
    wall.start();
    QProcess kivo;
    kivo.setProcessChannelMode(QProcess::ForwardedChannels);
    kivo.start(QStringLiteral(KIVO_CLI_PATH),
               {"--history", "none", "--json", "--port", address, "flash", file});
    kivo.waitForFinished(600000);
    const double seconds = wall.nsecsElapsed() / 1e9;
    std::printf("over %s: %.3f s, floor %.3f s, ratio %.4f (goal <= 1.01), exit %d\n",
                qPrintable(address), seconds, kFloor, seconds / kFloor, kivo.exitCode());
    return kivo.exitCode();
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = kivo::test::writeFile(dir.path(), "KIVO.PDB", kivo::test::firmwareBytes());
    kivo::sim::SimProcess acceptor(
        {"--tcp", "0", "--rfc2217", "0", "--paced", "--reply-delay", "0"},
        QStringLiteral(KIVO_SIM_PATH));
    if (acceptor.tcpAddress().isEmpty() || acceptor.rfc2217Address().isEmpty()) return 2;
    const int raw = flashOver(acceptor.tcpAddress(), file);
    const int telnet = flashOver(acceptor.rfc2217Address(), file);
    return raw != 0 ? raw : telnet;
}
