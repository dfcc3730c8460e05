#pragma once
#include "cli/Command.h"

namespace kivo::cli {

// One function per command, each in its own file; the table in Commands.cpp lists them.
Command portsCommand();
Command findAcceptorCommand();
Command statusCommand();
Command configReadCommand();
Command configSendCommand();
Command calibrateCommand();
Command flashCommand();
Command codeCommand();
Command watchCommand();
Command runCommand();
Command historyCommand();
Command reportCommand();

// For commands that take no arguments.
struct NoArgs final : ArgsOf<NoArgs> {
    QStringList print() const override { return {}; }
    bool operator==(const NoArgs&) const = default;
};
std::optional<Refusal> parseNothing(const char* command, const QStringList& words,
                                    ParsedArgs& args);

}  // namespace kivo::cli
