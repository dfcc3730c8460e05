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

// For commands that take no arguments.
std::optional<Refusal> parseNothing(const char* command, const QStringList& words, Args& args);
QStringList printNothing(const Args& args);

}  // namespace kivo::cli
