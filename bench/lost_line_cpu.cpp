// CPU the whole tool uses after its acceptor vanishes: kivo-service (offscreen) finds kivo-sim on
// a pseudo-terminal, the simulator is killed, and the tool's CPU time is read from /proc for 10 s.

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cstdio>

#include "SimProcess.h"

namespace {
constexpr double kWatchSeconds = 10.0;

// User + system seconds of a process, from /proc/PID/stat.
double processCpu(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kivo::sim::SimProcess acceptor({"--paced"}, QStringLiteral(KIVO_SIM_PATH));
    if (!acceptor.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(acceptor.error()));
        return 2;
    }
    QProcess tool;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(KIVO_SERVICE_PATH), {"--ports", acceptor.device()});
    if (!tool.waitForStarted(5000)) return 2;
    QThread::msleep(3000);  // start-up and the search
    acceptor.kill();
    QThread::msleep(500);  // the hang-up is seen and reported
    const double cpu0 = processCpu(tool.processId());
    QElapsedTimer wall;
    wall.start();
    QThread::msleep(static_cast<unsigned long>(kWatchSeconds * 1000));
    const double cpu = processCpu(tool.processId()) - cpu0;
    const double seconds = wall.nsecsElapsed() / 1e9;
    tool.terminate();
    tool.waitForFinished(5000);
    const QByteArray said = tool.readAll();
    std::printf("tool said: %s", said.constData());
    std::printf("after the line vanished: CPU %.3f s in %.1f s wall = %.2f %% (goal under 1 %%)\n",
                cpu, seconds, 100.0 * cpu / seconds);
    return cpu < 0.01 * seconds ? 0 : 1;
}
