/*
 * Turns the production window's counts, procedures, visit results, unit codes, history state and
 * times into the exact texts the window shows. Each function is a pure formatter with no shared
 * state, so any order of calls gives the same texts.
 */
#include "production/ProductionWords.h"

#include <QFileInfo>
#include <QStringList>
#include <cmath>

#include "operations/VisitWords.h"
#include "verdict/Verdict.h"

namespace kivo::production {

QString countersText(int passed, int failed) {
    return QStringLiteral("Passed %1 · Failed %2").arg(passed).arg(failed);
}

QString procedureText(const visit::Procedure& procedure) {
    QStringList steps;
    for (const visit::Step& s : procedure.steps) steps << QString::fromLatin1(stepName(s.kind));
    return procedure.name + QStringLiteral(": ") + steps.join(QStringLiteral(", "));
}

QString flashStepText(int done, int total) {
    return QStringLiteral("flash %1/%2").arg(done).arg(total);
}

QString timeLeftText(double seconds) {
    if (seconds < 0) return {};
    // Rounds up to whole seconds before splitting, so 0.2 shows "1 s left" and 59.5 becomes 60,
    // giving "1 min 00 s left"; negative input means there is no pace yet and yields an empty
    // text.
    const long whole = std::lround(std::ceil(seconds));
    if (whole < 60) return QStringLiteral("%1 s left").arg(whole);
    // The seconds are zero-padded to two digits: 125 gives "2 min 05 s left".
    return QStringLiteral("%1 min %2 s left")
        .arg(whole / 60)
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString modelText(int model, const QString& firmware) {
    QString text = QStringLiteral("model %1").arg(model);
    if (!firmware.isEmpty()) text += QStringLiteral(" · ") + firmware;
    return text;
}

QString failureText(const visit::VisitResult& result) {
    QString text = QString::fromLatin1(verdictName(result.verdict));
    if (!result.reason.isEmpty()) text += QStringLiteral(": ") + result.reason;
    return text;
}

QString notACodeText(const QString& text) {
    return QStringLiteral("Not a unit code: \"%1\" (nine characters, no outer blanks)")
        .arg(visit::controlsShown(text));
}

QString notACodeText(const QString& text, const CodeProblem& problem) {
    // Only a control-character fault gets the detailed reason from unitCodeReason; every other
    // fault falls back to the generic nine-character message.
    if (problem.fault != CodeFault::ControlCharacter) return notACodeText(text);
    return "Not a unit code: " + visit::unitCodeReason(text, problem);
}

QString codeHeldText(const QString& code, const QString& device) {
    return QStringLiteral("%1 is on %2").arg(code, device);
}

QString codePassedText(const QString& code, const QTime& at) {
    return QStringLiteral("%1 passed at %2").arg(code, at.toString(QStringLiteral("HH:mm:ss")));
}

QString yieldText(int firstPassed, int firstTried, std::optional<double> unitsPerHour) {
    // An empty text when nothing was tried also keeps the division below from dividing by zero.
    if (firstTried <= 0) return {};
    // Rounds to the nearest percent: 2 of 3 is 66.67, shown as 67%.
    QString text = QStringLiteral("First-pass yield %1% (%2 of %3)")
                       .arg(std::lround(100.0 * firstPassed / firstTried))
                       .arg(firstPassed)
                       .arg(firstTried);
    if (unitsPerHour)
        text += QStringLiteral(" · %1 units per hour")
                    .arg(*unitsPerHour, 0, 'f', *unitsPerHour < 10 ? 1 : 0);
    return text;
}

QString topFailuresText(const std::vector<std::pair<QString, int>>& reasons) {
    if (reasons.empty()) return {};
    QStringList parts;
    for (const auto& [reason, count] : reasons)
        parts << QStringLiteral("%1 (%2)").arg(visit::controlsShown(reason)).arg(count);
    return QStringLiteral("Failures: ") + parts.join(QStringLiteral(" · "));
}

QString noFreeTileText(const QString& code) {
    return QStringLiteral("No tile is waiting for a unit code: %1 was not taken").arg(code);
}

QString sinceShiftStartText(const QTime& start, int passed, int failed) {
    return QStringLiteral("Since %1: %2 passed · %3 failed")
        .arg(start.toString(QStringLiteral("HH:mm")))
        .arg(passed)
        .arg(failed);
}

QString historyBarText(int waiting, bool writable, bool spooled, const QString& where,
                       const QString& problem) {
    const QString visits =
        waiting == 1 ? QStringLiteral("1 visit") : QStringLiteral("%1 visits").arg(waiting);
    // The cases are checked in order: waiting visits held by a spool first, then waiting visits
    // that are not recorded, then an unwritable history. With nothing waiting and the history
    // writable, the text is empty.
    if (waiting > 0 && spooled) return QStringLiteral("%1 waiting for %2").arg(visits, where);
    if (waiting > 0) return QStringLiteral("Not recorded: %1 — %2").arg(visits, problem);
    if (!writable) return QStringLiteral("Visits cannot be recorded — %1").arg(problem);
    return {};
}

QString procedureProblemText(const QString& path, const QString& problem) {
    // Only the file name shows, not its directory.
    return QStringLiteral("Cannot use %1: %2").arg(QFileInfo(path).fileName(), problem);
}

QString closeQuestion(int running) {
    // Uses the singular wording when exactly one visit runs.
    return running == 1
               ? QStringLiteral("A visit is running. Stop it and close?")
               : QStringLiteral("%1 visits are running. Stop them and close?").arg(running);
}

}  // namespace kivo::production
