#include "cli/PortRunner.h"

#include <QTimer>

#include "AcceptorModel.h"
#include "SimLine.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "cli/Words.h"
#include "line/EventWait.h"
#include "line/LineFactory.h"
#include "line/NumberedPort.h"
#include "line/WireTrace.h"
#include "station/Station.h"
#include "verdict/Verdicts.h"

namespace kivo::cli {

namespace {
constexpr int kSimulatedNoteEvery = 1000;  // ms

// The simulated acceptor and the timer that passes it a note every second while viewing.
struct SimulatedAcceptor {
    sim::AcceptorModel model;
    QTimer notes;
};
}  // namespace

PortParts standardPort(const QString& device, bool simulated) {
    PortParts parts;
    auto clock = std::make_shared<SteadyClock>();
    parts.clock = clock;
    if (!simulated) {
        parts.line = makeLine(device, *clock);
        return parts;
    }
    auto acceptor = std::make_shared<SimulatedAcceptor>();
    acceptor->model.keepRecords = false;
    auto line = std::make_unique<sim::SimLine>(&acceptor->model, *clock, nullptr);
    line->keepWrites = false;
    sim::SimLine* simLine = line.get();
    sim::AcceptorModel* model = &acceptor->model;
    QObject::connect(&acceptor->notes, &QTimer::timeout, [model, clock, simLine] {
        if (!model->viewing) return;
        model->insertNote(clock->now());
        simLine->pull();
    });
    acceptor->notes.start(kSimulatedNoteEvery);
    parts.line = std::move(line);
    parts.keep = acceptor;
    return parts;
}

Result runOnPort(const PortJob& job) {
    PortParts parts = job.openPort ? job.openPort(job.device, job.simulated)
                                   : standardPort(job.device, job.simulated);
    const Clock& clock = *parts.clock;
    NumberedPort port;
    std::unique_ptr<WireTrace> trace;
    if (!job.tracePath.isEmpty()) {
        trace = std::make_unique<WireTrace>(job.tracePath.toStdString(), clock);
        port.setTrace(trace.get());
    }
    port.setLine(1, std::move(parts.line));
    EventWaiter idle(clock);
    port.setIdleWait([&idle](double deadline) { idle.waitUntil(deadline); });
    Station station(port, clock);

    // Ctrl-C: the port's waits end at once, in this thread.
    QObject wakeContext;
    const int token = job.interrupt->subscribe(&wakeContext, [&port, &idle] {
        port.interrupt();
        idle.wake();
    });
    QString step;
    PortContext context{.station = station,
                        .device = job.device,
                        .progress = *job.progress,
                        .interrupt = *job.interrupt,
                        .wakeContext = &wakeContext,
                        .csvPath = job.csvPath,
                        .enterStep = [&step](const QString& s) { step = s; },
                        .outputFailed = job.outputFailed};
    job.progress->started = clock.now();

    Result result;
    const char* name = job.command->name;
    step = QStringLiteral("the search");
    const SearchOutcome search = station.search();
    if (!search.found())
        result = resultOf(context, name, verdictOf(search), reasonOf(search));
    else
        result = job.command->run(context, *job.args);
    job.interrupt->unsubscribe(token);
    port.close();

    if (job.interrupt->requested() && result.verdict != Verdict::Ok) {
        result.verdict = Verdict::Interrupted;
        if (result.step.isEmpty()) result.step = step;
        result.reason = "interrupted during " + result.step;
    }
    if (trace && trace->failed())  // the trace said so on standard error itself
        job.outputFailed({}, {});
    job.progress->done = true;
    result.port = job.device;
    return result;
}

}  // namespace kivo::cli
