// CPU time the tool spends while a calibration step E goes unanswered for its whole 14.3 s, on
// the real clock: the wait must block, not poll.

#include <QCoreApplication>
#include <cstdio>
#include <memory>

#include "BenchSupport.h"
#include "QuietViews.h"
#include "SimLine.h"
#include "TestFixture.h"
#include "calibration/CalibrationCore.h"
#include "line/Clock.h"
#include "line/PortTable.h"

using namespace kivo;

namespace {}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    StationHost host({.silentPorts = 1});  // port 1 present, silent
    const Clock& clock = host.clock();
    PortTable& port = host.port();
    port.open();
    WorkingState state;
    state.linkOpen = 1;
    sim::RecordingDisplay display{clock};
    test::QuietCalibrationView view;
    Session session{state, port, clock, display.events()};
    Calibration calibration(session, view.wording);

    const double cpu0 = bench::cpuSeconds();
    const double wall0 = clock.now();
    calibration.runStep(kTransmissiveCode);
    const double wall = clock.now() - wall0;
    const double cpu = bench::cpuSeconds() - cpu0;

    std::printf("unanswered step E: result \"%s\"\n", qPrintable(view.txCalstat));
    std::printf("wall %.3f s, CPU %.4f s (user+system), %.4f %% of wall (goal under 1 %%)\n", wall,
                cpu, 100.0 * cpu / wall);
    return cpu < 0.01 * wall ? 0 : 1;
}
