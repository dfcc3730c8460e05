/*
 * Runs one command on one port, on the calling thread. It builds a StationHost from the job (a
 * simulated port or the named device, the trace, the stop token), calling setUp before the build
 * and built after it. It then either searches once and runs the command, or loops on a fixture:
 * wait for a unit, run, wait for its removal. Each result goes out through resultReady. The port's
 * PortProgress is shared with the progress line, and a local step string is shared with the
 * command through enterStep. At the end the port is closed, finished is called, and done is set
 * last.
 */
#include "cli/PortRunner.h"

#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "cli/Words.h"
#include "operations/VisitWords.h"
#include "station/StationHost.h"
#include "verdict/Verdicts.h"
#include "visit/Fixture.h"

namespace kivo::cli {

namespace {
constexpr double kSimulatedNoteEvery = 1.0;  // s
// What a person at the fixture reads on the progress line between units.
constexpr const char* kWaitingForUnit = "waiting for a unit";
constexpr const char* kRemoveUnit = "remove the unit";

// A stop that found the command under way makes its result interrupted, named by where it was.
void stoppedAt(Result& result, const QString& step) {
    // A step the result already names is kept; only an empty one takes the runner's last entered
    // step.
    if (result.step.isEmpty()) result.step = step;
    const Stopped stopped = verdictOnStop(result.step);
    result.verdict = stopped.verdict;
    result.reason = stopped.reason;
}
}  // namespace

PortEnd runOnPort(const PortJob& job) {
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

    // Lives on this stack and thread until runOnPort returns, so any wake-up hosted on it must end
    // before then.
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
    const char* name = job.command->name;
    const UnitWaiting waiting = job.args->unitWaiting();
    // Only a result that is not Ok is turned into an interrupted one when a stop was asked; an Ok
    // result stays Ok. Each result is named by the job's device.
    const auto give = [&](Result result) {
        if (job.interrupt->requested() && result.verdict != Verdict::Ok) stoppedAt(result, step);
        result.port = job.device;
        if (job.resultReady) job.resultReady(result);
    };

    PortEnd end = PortEnd::Done;
    // A trace file that cannot be written fails the port with BadArgument before anything is
    // searched or sent.
    if (!host.traceOk()) {
        give(resultOf(context, name, Verdict::BadArgument,
                      "cannot write the trace file " + job.tracePath));
    } else if (!waiting.wait) {
        // Set before the search, so a stop during it reports "the search" as the step.
        step = QStringLiteral("the search");
        const SearchOutcome search = station.search();
        if (!search.found()) {
            Result result = resultOf(context, name, verdictOf(search), visit::searchReason(search));
            // Lets the command's arguments complete the not-found result, for example with the
            // procedure and unit for the record.
            job.args->notFound(result, context);
            give(result);
        } else {
            give(job.command->run(context, *job.args));
        }
    } else {
        // The fixture's port: a unit answers, its run, the unit taken off; the next, with repeat.
        visit::FixtureHooks hooks;
        hooks.portProblem = [&job](const QString& reason) {
            job.progress->setProblem(reason);
            if (job.portProblem) job.portProblem(reason);
        };
        // Clears step and packets so the progress line shows the phase text rather than stale
        // figures, then clears the phase and any port problem afterwards; true only when the wait
        // ended with Done.
        const auto waitFor = [&](const char* phase, auto wait) {
            job.progress->step = -1;
            job.progress->packets = -1;
            job.progress->waiting = phase;
            const visit::FixtureWait w = wait(station, *job.interrupt, hooks);
            job.progress->waiting = nullptr;
            job.progress->setProblem({});
            return w == visit::FixtureWait::Done;
        };
        // Stays StoppedWaiting when the loop ends because a wait failed, which means the stop came
        // while no unit was being run.
        end = PortEnd::StoppedWaiting;
        while (waitFor(kWaitingForUnit, visit::waitForUnit)) {
            // Reset per unit, so the elapsed time shown counts from this unit's start.
            job.progress->started = host.clock().now();
            // Cleared so a stop in this unit cannot be named by the previous unit's step.
            step.clear();
            give(job.command->run(context, *job.args));
            // A stop during a unit's run ends with Done, because that unit's result has already
            // been given.
            if (job.interrupt->requested()) {
                end = PortEnd::Done;
                break;
            }
            if (!waitFor(kRemoveUnit, visit::waitForUnitRemoved)) break;
            // Without repeat, a single unit is run, and the port ends once that unit is taken off.
            if (!waiting.repeat) {
                end = PortEnd::Done;
                break;
            }
        }
    }
    // The port is closed before finished is called, so the callback sees the host after the last
    // exchange.
    port.close();
    if (job.finished) job.finished(job.device, host);
    if (host.traceFailed())  // the trace said so on standard error itself
        job.outputFailed({}, {});
    // Set last, so the progress line drops this port only after everything above has ended.
    job.progress->done = true;
    return end;
}

}  // namespace kivo::cli
