/*
 * Holds the table of every command and the lookup by name used to choose one, plus the shared
 * parser for commands that take no words.
 */
#include "cli/commands/Commands.h"

#include <array>

#include "cli/Arguments.h"

namespace kivo::cli {

std::optional<Refusal> parseNothing(const char* command, const QStringList& words,
                                    ParsedArgs& args) {
    // Args is set to NoArgs before the check, so it holds NoArgs even when the words are refused.
    args = NoArgs{};
    if (!words.isEmpty())
        return Refusal{QStringLiteral("%1 takes no arguments, not %2")
                           .arg(QLatin1String(command), quoted(words.front()))};
    return std::nullopt;
}

std::span<const Command> commands() {
    // Built once, on the first call, from the twelve factory functions; the order here is the
    // order commands() returns.
    static const std::array<Command, 12> table{
        portsCommand(),      findAcceptorCommand(), statusCommand(),  configReadCommand(),
        configSendCommand(), calibrateCommand(),    flashCommand(),   codeCommand(),
        watchCommand(),      runCommand(),          historyCommand(), reportCommand()};
    return table;
}

const Command* findCommand(const QString& name) {
    // The match is exact and case-sensitive against the full name, so a two-word command matches
    // only as "config read" or "config send".
    for (const Command& c : commands())
        if (name == QLatin1String(c.name)) return &c;
    return nullptr;
}

}  // namespace kivo::cli
