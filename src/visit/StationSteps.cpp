/*
 * Binds a visit's steps to a real station. stationSteps wraps each operation in a lambda that
 * turns its result into the StepRun shape runVisit expects, and it passes the front end's hooks
 * through. FlashHooks adapts the same hooks to a programming run's events: it reports progress per
 * acknowledged packet and polls for a stop. visitOnStation may search for the acceptor first, and
 * it runs the procedure only when that search ends Ok. Afterwards it relabels a stopped visit that
 * did not end Ok through markStopped. All timing comes from the station's clock.
 */
#include "visit/StationSteps.h"

#include "configuration/ConfigurationCore.h"
#include "flash/FlashUpload.h"
#include "operations/Operations.h"
#include "operations/VisitWords.h"
#include "verdict/Verdicts.h"

namespace kivo::visit {

namespace {

// A programming run's progress for the front end, and its stop between packets.
class FlashHooks final : public ProgramEvents {
  public:
    // Holds references, so it must not outlive the hooks and clock it is given. In stationSteps it
    // lives only for one flash call, while the lambda's copy of the hooks and the station's clock
    // outlive it.
    FlashHooks(const StationHooks& hooks, const Clock& clock) : hooks_(hooks), clock_(clock) {}
    void runStarted() override {
        // Taking the start here, rather than at construction, keeps time spent before the run
        // began out of the pace.
        started_ = clock_.now();
        // Reports 0 done with -1 seconds left, since there is no pace before any packet is
        // acknowledged.
        if (hooks_.flashProgress) hooks_.flashProgress(0, kProgramPackets, -1.0);
    }
    void packetDone(int packet) override {
        if (!hooks_.flashProgress) return;
        // `packet` counts from 0, so acknowledging packet 0 reports 1 done. flashSecondsLeft
        // estimates the time left from the elapsed time and that count.
        const int done = packet + 1;
        hooks_.flashProgress(done, kProgramPackets,
                             flashSecondsLeft(clock_.now() - started_, done));
    }
    // Without a stop hook, the programming run is never stopped from here.
    bool stopRequested() override { return hooks_.stopRequested && hooks_.stopRequested(); }

  private:
    const StationHooks& hooks_;
    const Clock& clock_;
    double started_ = 0.0;
};

}  // namespace

// The status, flash and sensor-check lambdas copy the hooks, so the executors do not depend on the
// caller's StationHooks object afterwards. The station is captured by reference and must outlive
// the executors.
StepExecutors stationSteps(Station& station, const StationHooks& hooks) {
    StepExecutors e;
    e.status = [&station, hooks] {
        const operation::StatusResult status = operation::requestStatus(station, hooks.faultWords);
        return StatusRun{{status.verdict, status.reason, status.toJson()}, status.facts};
    };
    e.flash = [&station, hooks](const Step& step) {
        // A fresh FlashHooks for each flash step, so each run's start time and progress begin
        // anew.
        FlashHooks events(hooks, station.clock());
        const operation::FlashResult flash = operation::flash(station, step.file, events);
        return StepRun{flash.verdict, flash.reason, flash.toJson()};
    };
    e.sendConfig = [&station](const Profile& profile) {
        const operation::ConfigSendResult send = operation::sendConfiguration(station, profile);
        StepRun result{send.verdict, send.reason, send.toJson()};
        // The settings actually sent, when the operation reports them, are added to the step's
        // JSON under "sent".
        if (send.sent) result.extra["sent"] = toJson(*send.sent);
        return result;
    };
    e.readConfig = [&station] {
        const operation::ConfigReadResult read = operation::readConfiguration(station);
        // The raw wire bytes travel apart from the JSON so runVisit can compare them with the
        // profile's bytes. The readable settings are added only when some were decoded.
        ConfigReadRun result{{read.verdict, read.reason, {}}, read.wire};
        if (read.settings) result.run.extra["read"] = read.toJson();
        return result;
    };
    e.storeCode = [&station](const QString& code) {
        const operation::CodeResult stored = operation::storeCode(station, code);
        return StepRun{stored.verdict, stored.reason, stored.toJson()};
    };
    e.sensorCheck = [&station, hooks](const Step& step) {
        operation::SensorCheckSetup setup;
        // A non-owning pointer: the Step's shared_ptr keeps the notes alive across the
        // checkSensors call.
        setup.reference = step.referenceNotes.get();
        setup.tolerance = step.tolerance;
        setup.notes = step.notes;
        setup.within = step.within;
        // The check polls the same stop hook as the visit, so a stop can reach it while it runs.
        setup.stopRequested = hooks.stopRequested;
        const operation::SensorCheckResult check = operation::checkSensors(station, setup);
        return StepRun{check.verdict, check.reason, check.toJson()};
    };
    e.stopRequested = hooks.stopRequested;
    e.stepStarted = hooks.stepStarted;
    e.stepEnded = hooks.stepEnded;
    return e;
}

StepRun findAcceptor(Station& station) {
    const SearchOutcome o = station.search();
    return {verdictOf(o), searchReason(o), {}};
}

VisitResult visitNotBegun(const Procedure& procedure, const VisitSetup& setup, Verdict verdict,
                          const QString& reason, double seconds) {
    VisitResult visit;
    visit.port = setup.port;
    visit.procedure = procedure.name;
    visit.procedureSha256 = procedure.sha256;
    visit.unit = setup.unit;
    visit.verdict = verdict;
    visit.reason = reason;
    visit.seconds = seconds;
    return visit;
}

VisitResult visitOnStation(Station& station, const Procedure& procedure, const VisitSetup& setup,
                           const StationHooks& hooks, AcceptorFound found) {
    const Clock& clock = station.clock();
    const double start = clock.now();
    VisitResult visit;
    // With Already, no search is made and a default StepRun is taken as the search's outcome.
    const StepRun search = found == AcceptorFound::SearchFirst ? findAcceptor(station) : StepRun{};
    // A failed search gives a visit with no steps, its seconds measured from the start of this
    // call.
    if (search.verdict != Verdict::Ok)
        visit = visitNotBegun(procedure, setup, search.verdict, search.reason, clock.now() - start);
    else
        visit = runVisit(procedure, setup, stationSteps(station, hooks), clock);
    // Only a visit that did not end Ok is relabelled as stopped. A stop asked after the last step
    // succeeded leaves the Ok result as it is.
    if (hooks.stopRequested && hooks.stopRequested() && visit.verdict != Verdict::Ok)
        markStopped(visit, procedure);
    return visit;
}

}  // namespace kivo::visit
