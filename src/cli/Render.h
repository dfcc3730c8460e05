#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include "cli/Command.h"

namespace kivo::cli {

// The results as lines: apart from the commands that made them.

QJsonObject jsonOf(const Result& result);
QByteArray jsonLine(const Result& result);
// "DEVICE  what came of it" (ok, for standard output) or "DEVICE: reason" (standard error), with
// control characters shown as escapes: nothing from an acceptor or a name drives the terminal.
QByteArray textLine(const Result& result, const Command* command);
// The record kept per unit: the JSON object with time (UTC), host and version.
QByteArray recordLine(const Result& result, const QDateTime& time, const QString& host,
                      const QString& version);
// Control characters as \xNN.
QString printable(const QString& text);

}  // namespace kivo::cli
