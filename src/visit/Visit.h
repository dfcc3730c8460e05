#pragma once
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "configuration/ConfigurationCore.h"
#include "line/Clock.h"
#include "operations/Operations.h"
#include "operations/Profile.h"
#include "operations/VisitWords.h"
#include "status/StatusReport.h"
#include "verdict/Verdict.h"
#include "visit/Procedure.h"

namespace kivo::visit {

// What one command of a step came to, as the front end that ran it reports it.
struct StepRun {
    Verdict verdict = Verdict::Ok;
    QString reason;     // empty when ok
    QJsonObject extra;  // what the command's JSON adds (model, packets, ...)
};

// What the status report says that a visit decides on (see operation::statusFacts).
using StatusFacts = operation::StatusFacts;
using operation::statusFacts;

struct StatusRun {
    StepRun run;
    std::optional<StatusFacts> facts;  // when the report came
};

struct ConfigReadRun {
    StepRun run;
    std::optional<config::ConfigBytes> wire;  // the six bytes read back, when they came
};

struct StepResult {
    StepKind kind = StepKind::Status;
    Verdict verdict = Verdict::Ok;
    QString reason;
    double seconds = 0.0;
    bool skipped = false;
    QJsonObject extra;
};

// The commands a visit's steps run, given by the front end (command line, production tile,
// tests). Each runs one command on the station and returns what it came to.
struct StepExecutors {
    std::function<StatusRun()> status;
    std::function<StepRun(const Step&)> flash;
    std::function<StepRun(const Profile&)> sendConfig;
    std::function<ConfigReadRun()> readConfig;
    std::function<StepRun(const QString& code)> storeCode;
    // Viewing mode, then the step's notes held against its reference.
    std::function<StepRun(const Step&)> sensorCheck;
    // Optional. Asked before each step: true ends the visit as interrupted.
    std::function<bool()> stopRequested;
    // Optional: for a view of the steps as they go.
    std::function<void(int index, const Step&)> stepStarted;
    std::function<void(int index, const StepResult&)> stepEnded;
};

struct VisitResult {
    QString port;
    QString procedure;
    QString procedureSha256;
    QString unit;  // empty: none given
    Verdict verdict = Verdict::Ok;
    QString reason;  // the failed step's, named: "step 2 (flash): error reported at packet 100"
    double seconds = 0.0;
    std::vector<StepResult> steps;  // those that ran, in order; the last not ok ended the visit
    QString stoppedAt;  // where a visit stopped on request stopped (see markStopped); else empty
    int exit() const { return exitStatus(verdict); }
};

struct VisitSetup {
    QString port;
    QString unit;
};

// Runs the steps in order; the first that does not end ok ends the visit and no later step
// runs. A status outside the allowed models, faults where none are allowed, or a configuration
// read back different from the one sent, or a note off its reference end it check-failed; a flash
// is skipped (ok) when the acceptor already has the revision named. Seconds are measured on
// `clock`.
VisitResult runVisit(const Procedure& procedure, const VisitSetup& setup, const StepExecutors& run,
                     const Clock& clock);

// Where a step stands in its procedure: "step 2 (flash)" (index 1).
QString stepPlace(int index, StepKind kind);

// A visit that was stopped on request and did not pass, made what every front end stores (see
// verdictOnStop): interrupted during the step it was in (that step interrupted too, at its flash
// packet when it had one), during "the start of" the next step when it stopped between steps,
// or during the search when no step ran. Returns where it stopped.
QString markStopped(VisitResult& visit, const Procedure& procedure);

// The visit's JSON: port, command "run", procedure, unit, outcome, exit, reason, step (where a
// stopped visit stopped), seconds and steps ({do, outcome, seconds, ...what the step's command
// adds, skipped}). Empty unit, reason and step are left out, as the other commands leave out an
// empty reason.
QJsonObject toJson(const VisitResult& result);

}  // namespace kivo::visit
