#include "cli/PortRunner.h"

#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "cli/Words.h"
#include "operations/VisitWords.h"
#include "station/StationHost.h"
#include "verdict/Verdicts.h"

namespace kivo::cli {

namespace {
constexpr double kSimulatedNoteEvery = 1.0;  // s
}  // namespace

Result runOnPort(const PortJob& job) {
    StationSetup setup;
    if (job.simulated) {
        setup.simulatedPort = 1;
        setup.noteEvery = kSimulatedNoteEvery;
    } else {
        setup.devices = QStringList{job.device};
    }
    setup.tracePath = job.tracePath;
    setup.stop = job.interrupt;  // Ctrl-C: the port's waits end at once, in this thread
    if (job.setUp) job.setUp(job.device, setup);
    StationHost host(setup);
    if (job.built) job.built(job.device, host);
    Station& station = host.station();
    PortTable& port = host.port();

    QObject wakeContext;
    QString step;
    PortContext context{.station = station,
                        .device = job.device,
                        .progress = *job.progress,
                        .interrupt = *job.interrupt,
                        .wakeContext = &wakeContext,
                        .outputPath = job.outputPath,
                        .enterStep = [&step](const QString& s) { step = s; },
                        .outputFailed = job.outputFailed};
    job.progress->started = host.clock().now();

    Result result;
    const char* name = job.command->name;
    step = QStringLiteral("the search");
    if (!host.traceOk()) {
        result = resultOf(context, name, Verdict::BadArgument,
                          "cannot write the trace file " + job.tracePath);
    } else {
        const SearchOutcome search = station.search();
        if (!search.found()) {
            result = resultOf(context, name, verdictOf(search), visit::searchReason(search));
            job.args->notFound(result, context);
        } else
            result = job.command->run(context, *job.args);
    }
    port.close();
    if (job.finished) job.finished(job.device, host);

    if (job.interrupt->requested() && result.verdict != Verdict::Ok) {
        if (result.step.isEmpty()) result.step = step;
        const Stopped stopped = verdictOnStop(result.step);
        result.verdict = stopped.verdict;
        result.reason = stopped.reason;
    }
    if (host.traceFailed())  // the trace said so on standard error itself
        job.outputFailed({}, {});
    job.progress->done = true;
    result.port = job.device;
    return result;
}

}  // namespace kivo::cli
