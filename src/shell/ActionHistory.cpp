/*
 * Turns a finished window action into the JSON result and history entry that a command-line run
 * would give. Each kind of done action is judged through its matching operation result, which
 * yields a verdict, a reason and extra fields. actionResult wraps these with the port, command
 * name, outcome, exit status and seconds, and actionEntry turns that result into a history entry
 * filed under a unit. The command names given here are the ones the report matches when it reads
 * status, config and flash results.
 */
#include "shell/ActionHistory.h"

#include "operations/Operations.h"
#include "operations/VisitWords.h"
#include "verdict/Verdicts.h"
#include "visit/Visit.h"
#include "words/Vocabulary.h"

namespace kivo::ui {

namespace {

// A verdict, its reason and the action's own result fields, later merged into the common result.
struct Judged {
    Verdict verdict = Verdict::Ok;
    QString reason;
    QJsonObject fields;
};

// Keys from `from` overwrite equal keys already in `into`.
void merge(QJsonObject& into, const QJsonObject& from) {
    for (auto it = from.begin(); it != from.end(); ++it) into.insert(it.key(), it.value());
}

Judged judge(const StatusDone& d) {
    const operation::StatusResult status = operation::statusResult(d.outcome);
    return {status.verdict, status.reason, status.toJson()};
}

Judged judge(const ConfigReadDone& d) {
    const operation::ConfigReadResult read = operation::configReadResult(d.outcome, d.read);
    return {read.verdict, read.reason, read.toJson()};
}

Judged judge(const ConfigSendDone& d) {
    const operation::ConfigSendResult send = operation::configSendResult(d.outcome, d.sent);
    Judged j{send.verdict, send.reason, send.toJson()};
    // When a profile was sent, its keys are merged over the fields from the send result.
    if (send.sent) merge(j.fields, visit::toJson(*send.sent));
    return j;
}

Judged judge(const CalibrationStepDone& d) {
    const operation::CalibrationStepResult done =
        operation::calibrationStepResult(d.step, d.outcome);
    return {done.verdict, done.reason, done.toJson()};
}

Judged judge(const CodeDone& d) {
    const operation::CodeResult stored = operation::codeResult(d.code, d.outcome);
    return {stored.verdict, stored.reason, stored.toJson()};
}

Judged judge(const FlashDone& d) {
    const operation::FlashResult flash = operation::flashResult(d.outcome);
    // "file" is set first, so a "file" key in the flash result's JSON would replace it.
    Judged j{flash.verdict, flash.reason, {{"file", d.file}}};
    merge(j.fields, flash.toJson());
    return j;
}

// Where a stop finds each action, named as the command line names it.
struct Placed {
    QString operator()(const StatusDone&) const {
        return words::actionPlace(words::ActionPlace::StatusRequest);
    }
    QString operator()(const ConfigReadDone&) const {
        return words::actionPlace(words::ActionPlace::ConfigurationRead);
    }
    QString operator()(const ConfigSendDone&) const {
        return words::actionPlace(words::ActionPlace::ConfigurationSend);
    }
    QString operator()(const CodeDone&) const {
        return words::actionPlace(words::ActionPlace::CodeStore);
    }
    // "packet 12 of 480", "the verify"
    QString operator()(const FlashDone& d) const { return visit::flashStepText(d.outcome); }
    QString operator()(const CalibrationStepDone& d) const {
        return words::actionPlace(words::ActionPlace::CalibrationStep, d.step);
    }
};

// Names each action as the command line names it; "status", "config read", "config send" and
// "flash" are the names the report's Seen matches.
struct Named {
    QString operator()(const StatusDone&) const { return QStringLiteral("status"); }
    QString operator()(const ConfigReadDone&) const { return QStringLiteral("config read"); }
    QString operator()(const ConfigSendDone&) const { return QStringLiteral("config send"); }
    QString operator()(const FlashDone&) const { return QStringLiteral("flash"); }
    QString operator()(const CodeDone&) const { return QStringLiteral("code"); }
    QString operator()(const CalibrationStepDone&) const { return QStringLiteral("calibrate"); }
};

}  // namespace

QString commandName(const WindowAction& action) { return std::visit(Named{}, action.done); }

QJsonObject actionResult(const WindowAction& action, const QString& port, double seconds,
                         bool stopped) {
    // The generic lambda picks the judge overload for whichever action the variant holds.
    Judged j = std::visit([](const auto& d) { return judge(d); }, action.done);
    // A stop rewrites only a result that did not already succeed, so an Ok action keeps its
    // verdict; Placed supplies where the stop found the action.
    if (stopped && j.verdict != Verdict::Ok) {
        const Stopped stop = verdictOnStop(std::visit(Placed{}, action.done));
        j.verdict = stop.verdict;
        j.reason = stop.reason;
    }
    QJsonObject result{{"port", port},
                       {"command", commandName(action)},
                       {"outcome", QString::fromLatin1(verdictName(j.verdict))},
                       {"exit", exitStatus(j.verdict)},
                       {"seconds", operation::roundedSeconds(seconds)}};
    if (!j.reason.isEmpty()) result["reason"] = j.reason;
    // The action's fields go in last, so a field sharing a name with a common key such as
    // "outcome" would replace it.
    merge(result, j.fields);
    return result;
}

history::Entry actionEntry(const WindowAction& action, const QString& port, const QString& unit,
                           double seconds, bool stopped) {
    history::Entry e = history::entryOf(actionResult(action, port, seconds, stopped));
    // A code store sets the unit's code, so its entry is filed under the stored code instead of
    // the given unit.
    if (const auto* code = std::get_if<CodeDone>(&action.done))
        e.unit = code->code;
    else
        e.unit = unit;
    return e;
}

}  // namespace kivo::ui
