#pragma once
#include <QJsonObject>
#include <QString>

#include "history/History.h"
#include "panels/WindowAction.h"

namespace kivo::ui {

// The command line's name of the command an action is ("status", "config read", ...).
QString commandName(const WindowAction& action);

// An action's result as the command line gives it for that command: port, command, outcome,
// exit, reason (when not ok), seconds and the command's own fields. `stopped`: the program was
// ending (SIGTERM); an action that did not end ok is then interrupted, named by where it was.
QJsonObject actionResult(const WindowAction& action, const QString& port, double seconds,
                         bool stopped = false);

// The history's entry of an action: `unit` the last code stored in this run of the window (a
// code action's own code, whether stored or not).
history::Entry actionEntry(const WindowAction& action, const QString& port, const QString& unit,
                           double seconds, bool stopped = false);

}  // namespace kivo::ui
