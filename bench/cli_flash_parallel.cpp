// cli_flash_parallel: `kivo flash` on one paced simulated acceptor, then on four at once (each
// on its own pseudo-terminal at 19200 baud, answering at once). Prints both wall times, their
// ratio, the single run's ratio to the line floor and the CPU the command line used during the
// four-line run.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

#include "../tests/unit/flash_files.h"
#include "SimProcess.h"

namespace {
constexpr int kLines = 4;
// Bytes that cross the line in a run: status request and reply, program start and its answer,
// 480 packets of 134 bytes with their answers, the verify and its answer.
constexpr double kFloor = (4 + 15 + 5 + 1 + 480 * 134 + 480 + 4 + 1) / 1920.0;

double childCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs kivo; wall seconds, and the CPU seconds it used.
std::pair<double, double> flash(const QStringList& devices, const QString& file) {
    QStringList args{"--history", "none"};  // the figures are the flash's; nothing kept
    for (const QString& d : devices) args << "--port" << d;
    args << "--json"
         << "flash" << file;
    const double cpu0 = childCpu();
    QElapsedTimer wall;
    wall.start();
    QProcess kivo;
    kivo.setProcessChannelMode(QProcess::ForwardedChannels);
    kivo.start(QStringLiteral(KIVO_CLI_PATH), args);
    kivo.waitForFinished(600000);
    const double seconds = wall.nsecsElapsed() / 1e9;
    if (kivo.exitCode() != 0) std::printf("kivo exited %d\n", kivo.exitCode());
    return {seconds, childCpu() - cpu0};
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = kivo::test::writeFile(dir.path(), "KIVO.PDB", kivo::test::firmwareBytes());
    std::vector<std::unique_ptr<kivo::sim::SimProcess>> sims;
    QStringList devices;
    for (int i = 0; i < kLines; ++i) {
        sims.push_back(std::make_unique<kivo::sim::SimProcess>(
            QStringList{"--paced", "--reply-delay", "0"}, QStringLiteral(KIVO_SIM_PATH)));
        if (!sims.back()->ok()) return 2;
        devices << sims.back()->device();
    }
    const auto [one, oneCpu] = flash({devices.front()}, file);
    const auto [four, fourCpu] = flash(devices, file);
    std::printf("one line      %.3f s  (floor %.3f s, ratio %.4f, goal <= 1.01)\n", one, kFloor,
                one / kFloor);
    std::printf("four lines    %.3f s  (ratio to one line %.4f, goal <= 1.03)\n", four, four / one);
    std::printf(
        "kivo CPU      %.3f s during the four-line run = %.2f %% of one core (goal < 3 %%)\n",
        fourCpu, 100.0 * fourCpu / four);
    (void)oneCpu;
    return 0;
}
