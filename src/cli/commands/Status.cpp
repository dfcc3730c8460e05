/*
 * Asks each port's station for its status report, as the "status" command, which takes no words.
 * run marks the status-request place, turns the request's verdict and reason into a Result, and
 * stores the report's JSON as its data. describe shows the revision from that data.
 */
#include "cli/Words.h"
#include "cli/commands/Commands.h"
#include "operations/Operations.h"
#include "operations/VisitWords.h"
#include "status/StatusReport.h"
#include "verdict/Verdicts.h"
#include "words/Vocabulary.h"

namespace kivo::cli {

namespace {
Result run(PortContext& c, const Args&) {
    c.enterStep(words::actionPlace(words::ActionPlace::StatusRequest));
    const operation::StatusResult status = operation::requestStatus(c.station);
    Result r = resultOf(c, "status", status.verdict, status.reason);
    r.data = status.toJson();
    return r;
}

QString describe(const Result& r) {
    // Only the revision comes from the data; "no errors" is fixed text.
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
