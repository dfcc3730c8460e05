/*
 * Builds the "run" command, which carries out a procedure's visit on each port. parse sorts the
 * words itself because --unit may repeat. check then reads and judges the whole procedure once and
 * keeps it, shared, in checked. checkPorts uses checked to give each port its unit code in codes,
 * so check must come first. run and notFound both rely on checked and codes. Each builds a Result
 * holding the visit's JSON and the procedure's digest, and describe sums that JSON up as one line.
 */
#include <QJsonArray>
#include <QMap>

#include "cli/Arguments.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "cli/Words.h"
#include "cli/commands/Commands.h"
#include "station/Station.h"
#include "verdict/Verdicts.h"
#include "visit/Procedure.h"
#include "visit/StationSteps.h"
#include "visit/Visit.h"
#include "words/Vocabulary.h"

namespace kivo::cli {

namespace {
// operator== compares only the parsed words: the procedure, the units and the two waiting flags.
// checked and codes are filled later, by check and checkPorts.
struct RunArgs final : ArgsOf<RunArgs> {
    QString procedure;
    QStringList units;  // each --unit: CODE, or DEV=CODE
    // The procedure as the check read it (every file and digest checked), so that every port
    // runs the same.
    std::shared_ptr<const visit::Procedure> checked;
    QMap<QString, QString> codes;  // each port's unit code, once checked against the ports
    UnitWaiting waiting;           // --wait-for-unit, --repeat

    QStringList print() const override;
    std::optional<Refusal> check() override;
    std::optional<Refusal> checkPorts(const QStringList& ports) override;
    QStringList inputs() const override;
    void notFound(Result& r, const PortContext& c) const override;
    UnitWaiting unitWaiting() const override { return waiting; }
    bool operator==(const RunArgs& o) const {
        return procedure == o.procedure && units == o.units && waiting.wait == o.waiting.wait &&
               waiting.repeat == o.waiting.repeat;
    }
};

// --unit may be given once per port, so the words are sorted here rather than by sortWords.
std::optional<Refusal> parse(const QStringList& words, ParsedArgs& args) {
    RunArgs a;
    QStringList positional;
    bool optionsEnd = false;
    // After "--" every word is positional, even one starting with '-'. A lone "-" is positional
    // too.
    for (int i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        if (optionsEnd || !w.startsWith(QLatin1Char('-')) || w == QLatin1String("-")) {
            positional << w;
        } else if (w == QLatin1String("--")) {
            optionsEnd = true;
        } else if (w == QLatin1String("--unit")) {
            // --unit needs a following word that is not empty. That word is taken even when it
            // starts with '-'.
            if (i + 1 >= words.size() || words[i + 1].isEmpty())
                return Refusal{
                    QStringLiteral("--unit takes a unit code, or DEV=CODE for one port")};
            a.units << words[++i];
        } else if (w == QLatin1String("--wait-for-unit") || w == QLatin1String("--repeat")) {
            // flag refers to whichever field the word names, so a second appearance of either
            // option is refused.
            bool& flag = w == QLatin1String("--repeat") ? a.waiting.repeat : a.waiting.wait;
            if (flag) return Refusal{w + " is given twice"};
            flag = true;
        } else {
            return Refusal{"unknown option " + quoted(w) + " for run"};
        }
    }
    // Exactly one non-empty positional word is required. With "a.proc b.proc" the message names
    // "b.proc".
    if (positional.size() != 1 || positional.front().isEmpty())
        return Refusal{positional.size() > 1
                           ? "run takes one procedure file, not also " + quoted(positional[1])
                           : QStringLiteral("run takes one procedure file")};
    a.procedure = positional.front();
    if (a.waiting.repeat && !a.waiting.wait)
        return Refusal{QStringLiteral("--repeat goes with --wait-for-unit")};
    if (a.waiting.repeat && !a.units.isEmpty())
        return Refusal{QStringLiteral(
            "--unit cannot go with --repeat: every unit put on the fixture would get that code")};
    args = a;
    return std::nullopt;
}

QStringList RunArgs::print() const {
    const auto& a = *this;
    QStringList out;
    for (const QString& unit : a.units) out << QStringLiteral("--unit") << unit;
    if (a.waiting.wait) out << QStringLiteral("--wait-for-unit");
    if (a.waiting.repeat) out << QStringLiteral("--repeat");
    // Units come first and the procedure last. A procedure name starting with '-' gets a "--"
    // before it, so parse takes it as positional again.
    if (a.procedure.startsWith(QLatin1Char('-'))) out << QStringLiteral("--");
    return out << a.procedure;
}

// The whole procedure is read and judged before any port is opened: its steps, every firmware
// file with its digest, every profile.
std::optional<Refusal> RunArgs::check() {
    auto& a = *this;
    visit::ProcedureCheck procedureCheck = visit::checkProcedure(a.procedure);
    // A failed check is refused with every problem's text, joined by "; ", and with the check's
    // own verdict.
    if (!procedureCheck) {
        QStringList problems;
        for (const visit::ProcedureProblem& p : procedureCheck.problems) problems << p.text();
        return Refusal{a.procedure + ": " + problems.join(QStringLiteral("; ")),
                       procedureCheck.verdict()};
    }
    // The procedure is moved into a shared const object, so copies of these arguments all point at
    // the one checked procedure.
    a.checked = std::make_shared<const visit::Procedure>(std::move(*procedureCheck.procedure));
    if (a.waiting.repeat && a.checked->needsUnitCode())
        return Refusal{a.procedure +
                       ": a code step cannot run with --repeat: the units put on the fixture one "
                       "after another have no codes of their own"};
    return std::nullopt;
}

// The procedure and every file its steps read.
QStringList RunArgs::inputs() const {
    const auto& a = *this;
    QStringList files{a.procedure};
    // Before check, checked is null and only the procedure file is listed. After it, each step's
    // file and profile file are added when non-empty. Repeats are kept.
    if (a.checked)
        for (const visit::Step& step : a.checked->steps)
            for (const QString& file : {step.file, step.profileFile})
                if (!file.isEmpty()) files << file;
    return files;
}

// Every unit code is one that can be stored, and with a code step every port has one.
std::optional<Refusal> RunArgs::checkPorts(const QStringList& ports) {
    auto& a = *this;
    // Every fixture is named: an acceptor searched on ports 1-6 is not a unit put on a fixture.
    if (a.waiting.wait && ports.contains(QString()))
        return Refusal{
            QStringLiteral("--wait-for-unit waits on the ports given with --port "
                           "(each fixture's) or --simulate")};
    const visit::UnitCodes assigned = visit::assignUnitCodes(a.units, ports, *a.checked);
    // A non-empty problem from assignUnitCodes refuses the run. Otherwise byPort maps each port
    // name to its code.
    if (!assigned.problem.isEmpty()) return Refusal{assigned.problem};
    a.codes = assigned.byPort;
    return std::nullopt;
}

// The port still to be searched was checked under the empty name.
QString unitOf(const RunArgs& a, const QString& device) {
    // The port's own code is used first, then the one under the empty name, then an empty string.
    // With codes {"": "A1"} and a device "COM3" that has no entry of its own, the result is "A1".
    return a.codes.value(device, a.codes.value(QString()));
}

// No acceptor answered: the visit could not begin; it is kept with its procedure and unit.
void RunArgs::notFound(Result& r, const PortContext& c) const {
    // The Result already holds the verdict and reason of the failed search. They are recorded as a
    // visit that never began, whose JSON replaces r.data.
    const visit::VisitResult visit = visit::visitNotBegun(
        *checked, {.port = c.device, .unit = unitOf(*this, c.device)}, r.verdict, r.reason);
    r.data = visit::toJson(visit);
    r.digest = visit.procedureSha256;
}

Result run(PortContext& c, const Args& args) {
    const auto& a = args.as<RunArgs>();
    const visit::Procedure& procedure = *a.checked;
    const QString unit = unitOf(a, c.device);
    // The progress total is the procedure's step count.
    c.progress.steps = static_cast<int>(procedure.steps.size());

    visit::StationHooks hooks;
    hooks.stopRequested = [&c] { return c.interrupt.requested(); };
    // packets is set back to -1 when each step starts and ends, and only flash progress sets a
    // count in between.
    hooks.stepStarted = [&c](int index, const visit::Step& step) {
        c.enterStep(visit::stepPlace(index, step.kind));
        c.progress.packets = -1;
        c.progress.stepName = visit::stepName(step.kind);
        c.progress.started = c.station.clock().now();
        c.progress.step = index;
    };
    hooks.stepEnded = [&c](int, const visit::StepResult&) { c.progress.packets = -1; };
    // Only the number done is kept; the total and the third value are ignored.
    hooks.flashProgress = [&c](int done, int, double) { c.progress.packets = done; };
    // The port's acceptor was found by the search every command begins with.
    const visit::VisitResult visit =
        visit::visitOnStation(c.station, procedure, {.port = c.device, .unit = unit}, hooks,
                              visit::AcceptorFound::Already);
    Result r = resultOf(c, "run", visit.verdict, visit.reason);
    // stoppedAt is copied so the Result records where the visit ended.
    r.step = visit.stoppedAt;
    r.data = visit::toJson(visit);
    r.digest = procedure.sha256;
    return r;
}

// The step count includes skipped steps. Five steps with two skipped give "P: 5 steps ok (2
// skipped)". The unit is added only when present, and the seconds are shown with one decimal.
QString describe(const Result& r) {
    const QJsonArray steps = r.data[QStringLiteral("steps")].toArray();
    int skipped = 0;
    for (const QJsonValue s : steps)
        if (s[QStringLiteral("skipped")].toBool()) ++skipped;
    QString text = QStringLiteral("%1: %2 steps ok")
                       .arg(r.data[QStringLiteral("procedure")].toString())
                       .arg(steps.size());
    if (skipped > 0) text += QStringLiteral(" (%1 skipped)").arg(skipped);
    const QString unit = r.data[QStringLiteral("unit")].toString();
    if (!unit.isEmpty()) text += QStringLiteral("  unit ") + unit;
    return text +
           QStringLiteral("  %1 s").arg(r.data[QStringLiteral("seconds")].toDouble(), 0, 'f', 1);
}
}  // namespace

Command runCommand() {
    // kOnPorts runs the command on every port, and kShowsProgress uses the progress fields that
    // run's hooks keep up to date.
    return {.name = "run",
            .usage = "PROCEDURE [--unit CODE | --unit DEV=CODE ...] [--wait-for-unit [--repeat]]",
            .help =
                "a service visit: the procedure's steps (status, flash, config, code) in order on\n"
                "every port at once; the first step not ok ends that port's visit. The whole\n"
                "procedure (every file, profile and digest) is checked before any port is "
                "opened.\n--unit CODE: the unit's code (one port); --unit DEV=CODE: each port's. "
                "A failed check\n(model, faults, configuration read back) is outcome "
                "check-failed, exit 6.\n"
                "--wait-for-unit: on each --port, a fixture: waits for a unit to answer (the\n"
                "search's status request once a second, nothing else sent), runs its visit, then\n"
                "waits for it to be taken off (the port silent for 2 s) and ends. --repeat: on\n"
                "with the next unit until Ctrl-C (exit 130); one result per visit, each kept. A\n"
                "port that cannot be opened is tried again every 3 s",
            .parse = parse,
            .run = run,
            .describe = describe,
            .flags = kOnPorts | kShowsProgress};
}

}  // namespace kivo::cli
