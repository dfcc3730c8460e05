// production_flash [LINES]: the production window (under xvfb-run, or on the offscreen platform)
// with LINES (default eight) kivo-sim acceptors paced at 19200 baud on pseudo-terminals, the
// shift's strip and the sounds on. A flash procedure on one tile, then "Start All" on all of
// them: both wall times and their ratio, the CPU the window's process
// used during the eight-line run, and the event loop's latency (a 5 ms timer's lateness) during
// it: median, 99th percentile and worst.

#include <QApplication>
#include <QElapsedTimer>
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

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}
}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    QTemporaryDir dir;
    test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    const QString procedure = test::writeFile(dir.path(), "line.json", kProcedure);
    std::vector<std::unique_ptr<sim::SimProcess>> sims;
    QStringList devices;
    for (int i = 0; i < lines; ++i) {
        sims.push_back(std::make_unique<sim::SimProcess>(
            QStringList{"--paced", "--reply-delay", "0"}, QStringLiteral(KIVO_SIM_PATH)));
        if (!sims.back()->ok()) return 2;
        devices << sims.back()->device();
    }
    production::ProductionWindow window(production::tileLines(devices));
    window.setSettingsFile(dir.filePath("settings.ini"));  // sounds on, the user's size untouched
    if (!window.openProcedure(procedure)) return 2;
    window.showForTiles();
    QApplication::processEvents();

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
