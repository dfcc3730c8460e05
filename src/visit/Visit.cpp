/*
 * Runs a procedure's steps in order through a StepExecutors table, builds the visit's result and
 * renders it as JSON. runVisit checks for a stop before each step and reports each step's start
 * and end. It ends at the first step whose verdict is not Ok and names that step in the visit's
 * reason. runStep carries the firmware revision last seen from step to step, so a flash step can
 * be skipped when the unit already runs its skip revision. markStopped rewrites a visit's verdict,
 * reason and place after a stop. toJson emits the visit and its steps, with each step's own keys
 * overriding those its command reported.
 */
#include "visit/Visit.h"

#include <QJsonArray>
#include <algorithm>

#include "operations/Operations.h"
#include "verdict/Verdicts.h"
#include "words/Vocabulary.h"

namespace kivo::visit {

namespace {

// Keys already present in `into` are overwritten by those in `from`.
void addTo(QJsonObject& into, const QJsonObject& from) {
    for (auto it = from.begin(); it != from.end(); ++it) into.insert(it.key(), it.value());
}

// A status request's own verdict for a visit: a report came, or why not. Faults the report
// lists are the visit's to judge (checkStatus), not the request's.
StepRun statusReceived(const StatusRun& status) {
    StepRun run = status.run;
    // Faults with facts means the report arrived and merely listed faults, so it counts as
    // received: Ok, with no reason. Faults without facts, or any other verdict, stays as the
    // request's failure.
    if (run.verdict == Verdict::Faults && status.facts) {
        run.verdict = Verdict::Ok;
        run.reason.clear();
    }
    return run;
}

StepRun checkStatus(const Step& step, const StatusRun& status) {
    StepRun run = statusReceived(status);
    // Without facts there is nothing to compare, even when the request was Ok.
    if (run.verdict != Verdict::Ok || !status.facts) return run;
    const StatusFacts& facts = *status.facts;
    // With no model list, any model is allowed. An empty list allows none, since find on it always
    // returns end.
    if (step.models &&
        std::find(step.models->begin(), step.models->end(), facts.model) == step.models->end())
        return {Verdict::CheckFailed, modelNotAllowedReason(facts.model, *step.models), run.extra};
    // Checked after the model, so a unit with a disallowed model and faults is reported for its
    // model. Both failures keep the report's JSON.
    if (step.noFaults && !facts.faults.isEmpty())
        return {Verdict::CheckFailed, faultsPresentReason(facts.faults), run.extra};
    return run;
}

// Runs one step; `firmware` is the revision last seen in this visit (empty: not known).
StepResult runStep(const Step& step, const VisitSetup& setup, const StepExecutors& run,
                   QString& firmware) {
    StepResult result;
    result.kind = step.kind;
    StepRun done;
    switch (step.kind) {
        case StepKind::Status: {
            const StatusRun status = run.status();
            // Recorded even when the check below then fails. It is trimmed so surrounding blanks
            // do not spoil the comparison with skipIfRevision.
            if (status.facts) firmware = status.facts->firmware.trimmed();
            done = checkStatus(step, status);
            break;
        }
        case StepKind::Flash: {
            // A status is requested only when a skip revision is set and no revision is known yet.
            // If that request fails, the step ends with the status's verdict and nothing is
            // flashed.
            if (!step.skipIfRevision.isEmpty() && firmware.isEmpty()) {
                // The revision decides whether to flash: ask for it when no status came yet.
                const StatusRun status = run.status();
                const StepRun received = statusReceived(status);
                if (received.verdict != Verdict::Ok || !status.facts) {
                    done = received;
                    break;
                }
                firmware = status.facts->firmware.trimmed();
            }
            // An exact match after trimming: with skipIfRevision "K4A 1.06", a report of " K4A
            // 1.06 " skips the step and "K4A 1.07" flashes.
            if (!step.skipIfRevision.isEmpty() && firmware == step.skipIfRevision) {
                // A skipped step sends nothing and records the revision seen in its JSON.
                result.skipped = true;
                done.extra["firmware"] = firmware;
                break;
            }
            done = run.flash(step);
            // Cleared even when the flash failed, so a later flash step with a skip revision asks
            // for a fresh status.
            firmware.clear();  // whatever the acceptor runs now, it is not what was seen
            break;
        }
        case StepKind::Config: {
            done = run.sendConfig(step.profile);
            // The read-back runs only after a successful send, and only when verify is set.
            if (done.verdict != Verdict::Ok || !step.verify) break;
            const ConfigReadRun back = run.readConfig();
            // The read's JSON is merged before the verification's, so the verification's keys win
            // on a clash.
            addTo(done.extra, back.run.extra);
            // The read's own verdict and reason go to verifyReadBack along with its wire bytes.
            // The step's verdict and reason then come from the verification, not from the send.
            const operation::VerifyResult check = operation::verifyReadBack(
                wireBytes(step.profile), {back.run.verdict, back.run.reason, back.wire, {}});
            done.verdict = check.verdict;
            done.reason = check.reason;
            addTo(done.extra, check.toJson());
            break;
        }
        case StepKind::Code:
            // An empty unit code fails the step as BadArgument without sending anything.
            if (setup.unit.isEmpty())
                done = {Verdict::BadArgument, noUnitCodeReason(), {}};
            else
                done = run.storeCode(setup.unit);
            break;
        case StepKind::SensorCheck: done = run.sensorCheck(step); break;
    }
    result.verdict = done.verdict;
    result.reason = done.reason;
    result.extra = done.extra;
    return result;
}

}  // namespace

VisitResult runVisit(const Procedure& procedure, const VisitSetup& setup, const StepExecutors& run,
                     const Clock& clock) {
    VisitResult visit;
    visit.port = setup.port;
    visit.procedure = procedure.name;
    visit.procedureSha256 = procedure.sha256;
    visit.unit = setup.unit;
    const double start = clock.now();
    QString firmware;
    for (std::size_t i = 0; i < procedure.steps.size(); ++i) {
        const Step& step = procedure.steps[i];
        const int index = static_cast<int>(i);
        // The stop is checked only before each step. A step already begun runs to its executor's
        // end, and an Interrupted visit lists only the steps that finished.
        if (run.stopRequested && run.stopRequested()) {
            visit.verdict = Verdict::Interrupted;
            visit.reason = interruptedReason();
            break;
        }
        if (run.stepStarted) run.stepStarted(index, step);
        // Taken after stepStarted, so the step's seconds leave out the time spent in that hook.
        const double stepStart = clock.now();
        StepResult result = runStep(step, setup, run, firmware);
        result.seconds = clock.now() - stepStart;
        visit.steps.push_back(result);
        if (run.stepEnded) run.stepEnded(index, result);
        if (result.verdict != Verdict::Ok) {
            visit.verdict = result.verdict;
            // The reason names the step by its place: index 1, a flash step, is labelled step 2.
            // The step's own reason follows after ": " when it has one.
            visit.reason = stepPlace(index, step.kind);
            if (!result.reason.isEmpty()) visit.reason += ": " + result.reason;
            break;
        }
    }
    // Covers every step and hook call from the start, including a visit cut short by a stop or a
    // failure.
    visit.seconds = clock.now() - start;
    return visit;
}

QString stepPlace(int index, StepKind kind) {
    // Converts the 0-based index to the 1-based number shown in reasons.
    return words::stepLabel(index + 1, QLatin1String(stepName(kind)));
}

QString markStopped(VisitResult& visit, const Procedure& procedure) {
    const std::size_t ran = visit.steps.size();
    // `between` holds when the stop came before a step began. Take three steps with one run Ok,
    // then an Interrupted visit: the place is the start of step 2. When the last step that ran
    // failed, the place is that step. With no step run and no `between`, the place is the search.
    const bool between = visit.verdict == Verdict::Interrupted && ran < procedure.steps.size() &&
                         (ran == 0 || visit.steps.back().verdict == Verdict::Ok);
    QString where = QStringLiteral("the search");
    if (between)
        where = "the start of " + stepPlace(static_cast<int>(ran), procedure.steps[ran].kind);
    else if (ran > 0)
        where = stepPlace(static_cast<int>(ran - 1), visit.steps.back().kind);
    // A flash step's JSON may carry the packet it reached, and that number goes to verdictOnStop.
    // The value is -1 when the key is absent or not a number.
    int packet = -1;
    if (ran > 0 && visit.steps.back().extra.contains(QLatin1String("packet")))
        packet = visit.steps.back().extra[QLatin1String("packet")].toInt(-1);
    const Stopped stopped = verdictOnStop(where, packet);
    // Whatever the step's exchange came to once its wait was cut short, it was stopped.
    if (ran > 0 && visit.steps.back().verdict != Verdict::Ok) {
        visit.steps.back().verdict = stopped.verdict;
        visit.steps.back().reason = stopped.stepReason;
    }
    visit.verdict = stopped.verdict;
    visit.reason = stopped.reason;
    // Kept so toJson can emit it as "step".
    visit.stoppedAt = where;
    return where;
}

QJsonObject toJson(const VisitResult& result) {
    QJsonObject o;
    o["port"] = result.port;
    o["command"] = "run";
    o["procedure"] = result.procedure;
    // Optional keys are left out when empty rather than written as empty strings.
    if (!result.unit.isEmpty()) o["unit"] = result.unit;
    o["outcome"] = QString::fromLatin1(verdictName(result.verdict));
    o["exit"] = result.exit();
    if (!result.reason.isEmpty()) o["reason"] = result.reason;
    if (!result.stoppedAt.isEmpty()) o["step"] = result.stoppedAt;
    o["seconds"] = operation::roundedSeconds(result.seconds);
    QJsonArray steps;
    for (const StepResult& s : result.steps) {
        QJsonObject step = s.extra;
        // A command's whole JSON may be given as what it adds: the step's own keys win.
        for (const char* key : {"port", "command", "exit", "outcome", "reason", "seconds"})
            step.remove(QLatin1String(key));
        // Written after the removal, so the step's kind, outcome and seconds always come from the
        // visit.
        step["do"] = QString::fromLatin1(stepName(s.kind));
        step["outcome"] = QString::fromLatin1(verdictName(s.verdict));
        step["seconds"] = operation::roundedSeconds(s.seconds);
        if (!s.reason.isEmpty()) step["reason"] = s.reason;
        // "skipped" appears only when true.
        if (s.skipped) step["skipped"] = true;
        steps.append(step);
    }
    o["steps"] = steps;
    return o;
}

}  // namespace kivo::visit
