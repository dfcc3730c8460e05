/*
 * Turns a ServiceReport into one JSON object with snake_case keys and every time written as UTC
 * ISO 8601 text with milliseconds, and into that object's compact one-line form. The since,
 * status, configuration and flash members appear only when the report holds them. The procedures
 * and entries arrays are always present, possibly empty.
 */
#include "report/ReportJson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kivo::report {

namespace {

// Converting to UTC first makes all times share one offset, so 12:00 at +02:00 is written as
// 10:00:00.000.
QString timeText(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

// Every field of an entry is written, even when it is empty.
QJsonObject toJson(const ReportEntry& e) {
    return {{"time", timeText(e.time)}, {"host", e.host},       {"program", e.program},
            {"port", e.port},           {"command", e.command}, {"procedure", e.procedure},
            {"digest", e.digest},       {"outcome", e.outcome}, {"exit", e.exit},
            {"reason", e.reason}};
}

}  // namespace

QJsonObject toJson(const ServiceReport& r) {
    QJsonObject o{{"unit", r.unit},
                  {"made", timeText(r.made)},
                  {"version", r.version},
                  {"host", r.host},
                  {"first_visit", timeText(r.firstVisit)},
                  {"last_visit", timeText(r.lastVisit)}};
    // Without since the key is absent, which marks a report over the whole history.
    if (r.since) o["since"] = timeText(*r.since);
    if (r.status) {
        const SeenStatus& s = *r.status;
        o["model"] = s.model;
        o["model_name"] = r.modelName();
        o["revision"] = s.revision;
        o["status"] = QJsonObject{{"time", timeText(s.time)},
                                  {"firmware", s.firmware},
                                  {"faults", QJsonArray::fromStringList(s.faults)}};
    }
    if (r.configuration) {
        const SeenConfiguration& c = *r.configuration;
        QJsonObject words;
        // The words are keyed by each setting's key. If two settings share a key, the later one's
        // words replace the earlier.
        for (const SettingWords& w : c.words) words[w.key] = w.words;
        o["configuration"] = QJsonObject{
            {"time", timeText(c.time)}, {"how", c.how}, {"settings", c.settings}, {"words", words}};
    }
    if (r.flash) {
        const SeenFlash& f = *r.flash;
        QJsonObject flash{
            {"time", timeText(f.time)}, {"image_sha256", f.digest}, {"outcome", f.outcome}};
        // An empty file name leaves the key out instead of writing an empty string.
        if (!f.file.isEmpty()) flash["file"] = f.file;
        o["flash"] = flash;
    }
    QJsonArray procedures;
    for (const ProcedureUsed& p : r.procedures)
        procedures.append(QJsonObject{{"name", p.name}, {"digest", p.digest}});
    o["procedures"] = procedures;
    QJsonArray entries;
    for (const ReportEntry& e : r.entries) entries.append(toJson(e));
    o["entries"] = entries;
    return o;
}

QByteArray toJsonLine(const ServiceReport& report) {
    // The compact form has no line breaks inside, so the appended '\n' makes exactly one record
    // per line.
    return QJsonDocument(toJson(report)).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace kivo::report
