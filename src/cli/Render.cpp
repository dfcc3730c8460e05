/*
 * Turns a command's Result into output lines. jsonOf builds the JSON object that both jsonLine and
 * recordLine serialise compactly with a trailing newline; recordLine also adds the UTC time, host
 * and version. textLine builds the line a person reads and passes it through printable.
 */
#include "cli/Render.h"

#include <QJsonDocument>

#include "words/Printable.h"

namespace kivo::cli {

QString printable(const QString& text) { return printableText(text); }

QJsonObject jsonOf(const Result& r) {
    // The command's figures go in first, so the fixed keys set below replace any figure of the
    // same name.
    QJsonObject o = r.data;
    o[QStringLiteral("port")] = r.port;
    o[QStringLiteral("command")] = r.command;
    o[QStringLiteral("outcome")] = QString::fromLatin1(verdictName(r.verdict));
    o[QStringLiteral("exit")] = exitStatus(r.verdict);
    if (r.verdict != Verdict::Ok) o[QStringLiteral("reason")] = r.reason;
    // A step is written only for an interrupted result that names one, even when other verdicts
    // carry a step.
    if (!r.step.isEmpty() && r.verdict == Verdict::Interrupted) o[QStringLiteral("step")] = r.step;
    return o;
}

QByteArray jsonLine(const Result& r) {
    return QJsonDocument(jsonOf(r)).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray textLine(const Result& r, const Command* command) {
    const QString line = r.verdict == Verdict::Ok
                             ? r.port + QStringLiteral("  ") +
                                   (command && command->describe ? command->describe(r) : QString())
                             : r.port + QStringLiteral(": ") + r.reason;
    // The whole line is escaped, so control characters in the port, the reason or the description
    // are all shown as escapes.
    return printable(line).toUtf8() + '\n';
}

QByteArray recordLine(const Result& r, const QDateTime& time, const QString& host,
                      const QString& version) {
    QJsonObject o = jsonOf(r);
    o[QStringLiteral("time")] = time.toUTC().toString(Qt::ISODateWithMs);
    o[QStringLiteral("host")] = host;
    o[QStringLiteral("version")] = version;
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace kivo::cli
