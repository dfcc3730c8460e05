/*
 * Turns history entries and summary rows into JSON Lines and CSV bytes. For JSON, each record is
 * built as an object, compacted to one line, and then passed through escapedJson, which rewrites
 * the DEL and C1 characters that stay raw in that output. For CSV, each field is run through
 * escapedControls and then quoted only when it needs to be, and rows are joined with commas and
 * ended with a line feed. Each CSV output opens with a header whose column order matches the rows
 * that follow.
 */
#include "history/Rendering.h"

#include <QStringList>

#include "history/History.h"
#include "history/StoredText.h"

namespace kivo::history {

namespace {

// C0 (but the line breaks CSV quotes), DEL and C1 as \xHH: an older entry's stored bytes never
// reach a terminal or a spreadsheet as they are.
QString escapedControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Only C0 characters other than CR and LF, plus DEL and C1 (0x7F..0x9F), are rewritten, in
        // lowercase hex; U+001B, for example, becomes \x1b.
        if ((u < 0x20 && u != '\n' && u != '\r') || (u >= 0x7F && u < 0xA0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// QJsonDocument writes DEL and C1 as they are; in UTF-8 they are the byte 7F and C2 80..9F,
// found only inside strings.
QByteArray escapedJson(QByteArray json) {
    QByteArray out;
    out.reserve(json.size());
    for (qsizetype i = 0; i < json.size(); ++i) {
        const auto b = static_cast<unsigned char>(json[i]);
        // In UTF-8 the byte 7F only ever stands for DEL, since it cannot occur inside a multibyte
        // sequence.
        if (b == 0x7F) {
            out += "\\u007f";
        } else if (b == 0xC2 && i + 1 < json.size() &&
                   static_cast<unsigned char>(json[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(json[i + 1]) < 0xA0) {
            out += "\\u00" + QByteArray::number(static_cast<unsigned char>(json[i + 1]), 16);
            // The continuation byte has just been written as part of the escape, so it is skipped.
            ++i;
        } else {
            out += json[i];
        }
    }
    return out;
}

QByteArray csvField(const QString& text) {
    QByteArray field = escapedControls(text).toUtf8();
    // Line breaks survive escapedControls, so they still force quoting; a field such as say "hi"
    // is written as "say ""hi""".
    if (!field.contains(',') && !field.contains('"') && !field.contains('\n') &&
        !field.contains('\r'))
        return field;
    field.replace("\"", "\"\"");
    return '"' + field + '"';
}

QByteArray csvRow(const QStringList& fields) {
    QByteArray row;
    for (const QString& f : fields) {
        if (!row.isEmpty()) row += ',';
        row += csvField(f);
    }
    return row + '\n';
}
}  // namespace

QJsonObject toJson(const Entry& e) {
    return {{"time", timeText(e.time)}, {"host", e.host},           {"version", e.version},
            {"program", e.program},     {"port", e.port},           {"unit", e.unit},
            {"command", e.command},     {"procedure", e.procedure}, {"digest", e.digest},
            {"outcome", e.outcome},     {"exit", e.exit},           {"reason", e.reason},
            {"result", e.result}};
}

QByteArray toJsonLine(const Entry& e) { return escapedJson(compact(toJson(e))) + '\n'; }

QByteArray toJsonLines(const std::vector<Entry>& entries) {
    QByteArray out;
    for (const Entry& e : entries) out += toJsonLine(e);
    return out;
}

QByteArray csvHeader() {
    return csvRow({"time", "host", "version", "program", "port", "unit", "command", "procedure",
                   "digest", "outcome", "exit", "reason", "result"});
}

QByteArray toCsvRow(const Entry& e) {
    // The result is stored as compacted JSON text inside one CSV field, and the exit code is
    // written in decimal.
    return csvRow({timeText(e.time), e.host, e.version, e.program, e.port, e.unit, e.command,
                   e.procedure, e.digest, e.outcome, QString::number(e.exit), e.reason,
                   QString::fromUtf8(compact(e.result))});
}

QByteArray toCsv(const std::vector<Entry>& entries) {
    QByteArray out = csvHeader();
    for (const Entry& e : entries) out += toCsvRow(e);
    return out;
}

QJsonObject toJson(const SummaryRow& row) {
    return {{"day", row.day.toString(Qt::ISODate)},
            {"command", row.command},
            {"outcome", row.outcome},
            {"count", row.count}};
}

QByteArray toJsonLines(const std::vector<SummaryRow>& rows) {
    QByteArray out;
    // Summary rows get the same DEL and C1 escaping as entries.
    for (const SummaryRow& r : rows) out += escapedJson(compact(toJson(r))) + '\n';
    return out;
}

QByteArray toCsv(const std::vector<SummaryRow>& rows) {
    QByteArray out = csvRow({"day", "command", "outcome", "count"});
    for (const SummaryRow& r : rows)
        out +=
            csvRow({r.day.toString(Qt::ISODate), r.command, r.outcome, QString::number(r.count)});
    return out;
}

}  // namespace kivo::history
