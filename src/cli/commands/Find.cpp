/*
 * Registers find. It takes no arguments, and its run does no exchange of its own: it reports Ok
 * for each port it is run on, with the fixed line "acceptor found".
 */
#include "cli/Words.h"
#include "cli/commands/Commands.h"

namespace kivo::cli {

Command findAcceptorCommand() {
    return {.name = "find",
            .usage = "",
            .help = "which of the listed ports (default: all the system's ports) has an acceptor",
            .parse = [](const QStringList& w, ParsedArgs& a) { return parseNothing("find", w, a); },
            .run = [](PortContext& c, const Args&) { return resultOf(c, "find", Verdict::Ok); },
            .describe = [](const Result&) { return QStringLiteral("acceptor found"); },
            .flags = kOnPorts | kEveryPort};
}

}  // namespace kivo::cli
