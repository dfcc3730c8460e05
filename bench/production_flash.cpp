// production_flash [LINES] [--start-on-connect]: the production window (under xvfb-run, or on
// the offscreen platform) with LINES (default eight) kivo-sim acceptors paced at 19200 baud on
// pseudo-terminals, the shift's strip and the sounds on. A flash procedure on one tile, then
// "Start All" on all of them: both wall times and their ratio, the CPU the window's process
// used during the eight-line run, and the event loop's latency (a 5 ms timer's lateness) during
// it: median, 99th percentile and worst.
//
// With --start-on-connect the tiles are armed instead, every fixture empty (the simulators
// silent): the window's CPU over 10 s of armed, idle tiles; then one unit put on, taken off, and
// a unit put on every fixture at once. Each visit's own time against the one line's (the worst
// and the mean), and the wall time from the units' answer to the last visit's end.

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "../tests/unit/flash_files.h"
#include "BenchSupport.h"
#include "SimProcess.h"
#include "production/ProductionTile.h"
#include "production/ProductionWindow.h"

using namespace kivo;

namespace {
constexpr int kProbeEvery = 5;  // ms
const QByteArray kProcedure =
    R"({"procedure":"K4 flash","steps":[{"do":"status"},{"do":"flash","file":"KIVO.PDB"}]})";

// Runs the event loop until no tile runs; wall seconds.
double runUntilIdle(production::ProductionWindow& window, const std::function<void()>& start) {
    QElapsedTimer wall;
    wall.start();
    start();
    while (window.runningCount() > 0) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return wall.nsecsElapsed() / 1e9;
}

// Runs the event loop until `done` holds (looked at every 50 ms), at most `seconds`.
bool runUntil(const std::function<bool()>& done, double seconds) {
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done() || wall.nsecsElapsed() >= seconds * 1e9) loop.quit();
    });
    look.start(50);
    if (!done()) loop.exec();
    return done();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}
}  // namespace

int startOnConnect(production::ProductionWindow& window,
                   std::vector<std::unique_ptr<sim::SimProcess>>& sims);

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments().mid(1);
    const bool armed = arguments.contains(QStringLiteral("--start-on-connect"));
    int lines = 8;
    for (const QString& a : arguments)
        if (!a.startsWith(QLatin1Char('-'))) lines = std::max(1, a.toInt());
    QTemporaryDir dir;
    test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    const QString procedure = test::writeFile(dir.path(), "line.json", kProcedure);
    std::vector<std::unique_ptr<sim::SimProcess>> sims;
    QStringList devices;
    for (int i = 0; i < lines; ++i) {
        QStringList simArguments{"--paced", "--reply-delay", "0"};
        if (armed) simArguments << "--silent";  // every fixture empty
        sims.push_back(
            std::make_unique<sim::SimProcess>(simArguments, QStringLiteral(KIVO_SIM_PATH)));
        if (!sims.back()->ok()) return 2;
        devices << sims.back()->device();
    }
    production::ProductionWindow window(production::tileLines(devices));
    window.setSettingsFile(dir.filePath("settings.ini"));  // sounds on, the user's size untouched
    if (!window.openProcedure(procedure)) return 2;
    window.showForTiles();
    QApplication::processEvents();
    if (armed) return startOnConnect(window, sims);

    const double one = runUntilIdle(window, [&] { window.tile(0)->start(); });

    std::vector<double> lateness;
    double worst = 0, worstAt = 0;  // ms; s into the run
    QElapsedTimer since, run;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double late = since.nsecsElapsed() / 1e6 - kProbeEvery;
        if (lateness.empty() || late > worst) {
            worst = late;
            worstAt = run.nsecsElapsed() / 1e9;
        }
        lateness.push_back(late);
        since.restart();
    });
    const double cpu0 = bench::cpuSeconds();
    since.start();
    run.start();
    probe.start(kProbeEvery);
    const double all = runUntilIdle(
        window, [&] { window.findChild<QPushButton*>(QStringLiteral("cmdStartAll"))->click(); });
    probe.stop();
    const double cpu = bench::cpuSeconds() - cpu0;

    int passed = 0;
    for (int i = 0; i < window.tileCount(); ++i)
        passed +=
            window.tile(i)->lastResult() && window.tile(i)->lastResult()->verdict == Verdict::Ok;
    std::printf("one line      %.3f s\n", one);
    std::printf("%d lines      %.3f s  (ratio to one line %.4f, goal <= 1.03), %d passed\n", lines,
                all, all / one, passed);
    std::printf("window CPU    %.3f s during the %d-line run = %.2f %% of one core\n", cpu, lines,
                100.0 * cpu / all);
    std::printf(
        "event loop    latency median %.2f ms, 99th percentile %.2f ms, worst %.2f ms at %.2f s "
        "(%zu probes)\n",
        percentile(lateness, 0.5), percentile(lateness, 0.99), percentile(lateness, 1.0), worstAt,
        lateness.size());
    return passed == lines ? 0 : 1;
}

int startOnConnect(production::ProductionWindow& window,
                   std::vector<std::unique_ptr<sim::SimProcess>>& sims) {
    const int lines = window.tileCount();
    window.findChild<QCheckBox*>(QStringLiteral("chkStartOnConnect"))->setChecked(true);
    runUntil([] { return false; }, 1.5);  // every tile's first checks
    constexpr double kIdleSeconds = 10;
    const double idle0 = bench::cpuSeconds();
    QElapsedTimer idleWall;
    idleWall.start();
    runUntil([] { return false; }, kIdleSeconds);
    const double idleCpu = bench::cpuSeconds() - idle0;
    const double idleSeconds = idleWall.nsecsElapsed() / 1e9;

    // One unit on the first fixture, visited, taken off.
    sims[0]->setSilent(false);
    if (!runUntil([&] { return window.tile(0)->lastResult().has_value(); }, 120)) return 1;
    const double one = window.tile(0)->lastResult()->seconds;
    sims[0]->setSilent(true);
    const auto waiting = [&] {
        return window.tile(0)->findChild<QLabel*>(QStringLiteral("lblStep"))->text() ==
               QStringLiteral("waiting for a unit");
    };
    if (!runUntil(waiting, 10)) return 1;

    // A unit on every fixture at once.
    int ended = 0;
    QObject::connect(&window, &production::ProductionWindow::visitEnded, [&] { ++ended; });
    QElapsedTimer wall;
    const double cpu0 = bench::cpuSeconds();
    for (auto& sim : sims) sim->setSilent(false);
    wall.start();
    const auto allVisited = [&] { return ended == lines; };
    if (!runUntil(allVisited, 300)) return 1;
    const double all = wall.nsecsElapsed() / 1e9;
    const double cpu = bench::cpuSeconds() - cpu0;
    double worst = 0, sum = 0;
    int passed = 0;
    for (int i = 0; i < lines; ++i) {
        const visit::VisitResult& r = *window.tile(i)->lastResult();
        worst = std::max(worst, r.seconds);
        sum += r.seconds;
        passed += r.verdict == Verdict::Ok ? 1 : 0;
    }
    std::printf("armed, idle   %d tiles: window CPU %.3f s in %.1f s = %.3f %% of one core\n",
                lines, idleCpu, idleSeconds, 100.0 * idleCpu / idleSeconds);
    std::printf("one line      visit %.3f s\n", one);
    std::printf(
        "%d lines      visits worst %.3f s, mean %.3f s (ratio to one line %.4f worst, %.4f mean); "
        "units put on to the last end %.3f s; %d passed\n",
        lines, worst, sum / lines, worst / one, sum / lines / one, all, passed);
    std::printf("window CPU    %.3f s during the %d-line run = %.2f %% of one core\n", cpu, lines,
                100.0 * cpu / all);
    return passed == lines ? 0 : 1;
}
