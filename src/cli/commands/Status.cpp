#include <QJsonArray>

#include "cli/Words.h"
#include "cli/commands/Commands.h"
#include "station/Station.h"
#include "status/StatusReport.h"
#include "verdict/Verdicts.h"
#include "visit/Visit.h"
#include "visit/VisitWords.h"

namespace kivo::cli {

namespace {
Result run(PortContext& c, const Args&) {
    c.enterStep(QStringLiteral("the status request"));
    StatusOutcome o;
    c.station.run([&] { o = requestStatus(c.station.session()); });
    if (!o.report)
        return resultOf(c, "status", verdictOf(o), visit::replyReason(o.failure, o.reason));
    QJsonArray faults;
    QStringList words;
    for (const Fault& f : o.report->faults) {
        words << faultName(f);
        faults.append(words.back());
    }
    Result r = resultOf(c, "status", verdictOf(o), "faults: " + words.join(QStringLiteral("; ")));
    r.data[QStringLiteral("model")] = o.report->modelCode;
    r.data[QStringLiteral("revision")] = revisionLine(*o.report);
    // The revision characters after the model's name, as a procedure's flash step names them.
    r.data[QStringLiteral("firmware")] = visit::statusFacts(*o.report, visit::faultWords).firmware;
    r.data[QStringLiteral("faults")] = faults;
    return r;
}

QString describe(const Result& r) {
    return r.data[QStringLiteral("revision")].toString() + QStringLiteral("  no errors");
}
}  // namespace

Command statusCommand() {
    return {
        .name = "status",
        .usage = "",
        .help = "the status report: model, revision, firmware, faults (outcome faults, exit 1)",
        .parse = [](const QStringList& w, ParsedArgs& a) { return parseNothing("status", w, a); },
        .run = run,
        .describe = describe,
        .flags = kOnPorts};
}

}  // namespace kivo::cli
