#pragma once
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "history/Location.h"

namespace kivo::history {
class History;
struct Entry;
}  // namespace kivo::history

namespace kivo::report {

// One entry of the unit's history as the report lists it.
struct ReportEntry {
    QDateTime time;  // UTC
    QString host;
    QString program;
    QString port;
    QString command;
    QString procedure;  // a visit's procedure name
    QString digest;     // the procedure's SHA-256 (hex)
    QString outcome;
    int exit = 0;
    QString reason;
    bool operator==(const ReportEntry&) const = default;
};

// One of the seven settings as kivo config read words it: its key, a label and its words.
struct SettingWords {
    QString key;    // "interface", "ppd", ...
    QString label;  // "Interface", "Pulses per dollar", ...
    QString words;  // "Standard Pulse", "25", "fast", "1, 2, 5", ...
    bool operator==(const SettingWords&) const = default;
};

// The configuration last seen: read from the acceptor, or sent and acknowledged.
struct SeenConfiguration {
    QDateTime time;
    QString how;           // "read" or "sent"
    QJsonObject settings;  // the profile's keys, as kivo --json config read gives them
    std::vector<SettingWords> words;
};

// The last status report seen.
struct SeenStatus {
    QDateTime time;
    int model = -1;
    QString revision;  // exactly as kivo --json status gives it
    QString firmware;  // "K4A 1.06"
    QStringList faults;
};

// The last firmware upload with an image.
struct SeenFlash {
    QDateTime time;
    QString digest;  // the image's SHA-256 (hex)
    QString outcome;
    QString file;  // when the window named it
};

// A procedure the unit's visits ran: its name and digest.
struct ProcedureUsed {
    QString name;
    QString digest;
    bool operator==(const ProcedureUsed&) const = default;
};

// Everything a unit's service report says, gathered once from the history; the PDF and the JSON
// are both drawn from it.
struct ServiceReport {
    QString unit;
    std::optional<QDateTime> since;  // the period asked for; unset: the whole history
    QDateTime made;                  // when the report was made (UTC)
    QString version;                 // the tool's
    QString host;                    // the machine that made it
    QDateTime firstVisit;
    QDateTime lastVisit;
    std::optional<SeenStatus> status;
    std::optional<SeenConfiguration> configuration;
    std::optional<SeenFlash> flash;
    std::vector<ProcedureUsed> procedures;  // in the order first used
    std::vector<ReportEntry> entries;       // oldest first

    QString modelName() const;  // "Kivo K4"; empty when no status was seen
};

// What made the report: the tool's version and this machine's name (empty: found here).
struct Maker {
    QString version;
    QString host;
};

struct [[nodiscard]] Gathered {
    std::optional<ServiceReport> report;  // none: the unit has no entries (or the history failed)
    QString problem;                      // non-empty: the history could not be read, and why
};

// Reads the unit's entries (since a time) from the history, oldest first, and what they say of
// the unit now.
Gathered gather(history::History& history, const QString& unit,
                const std::optional<QDateTime>& since, const Maker& maker,
                const QDateTime& now = QDateTime::currentDateTimeUtc());
// The same from the unit's entries already read, newest first (as a history lists them).
Gathered gather(const std::vector<history::Entry>& newestFirst, const QString& unit,
                const std::optional<QDateTime>& since, const Maker& maker,
                const QDateTime& now = QDateTime::currentDateTimeUtc());

// The seven settings of a profile's keys in words, in kivo config read's order.
std::vector<SettingWords> settingWords(const QJsonObject& settings);

// CODE-YYYY-MM-DD.pdf: the unit's code (a slash made "_") and the given day.
QString defaultFileName(const QString& unit, const QDate& day);
// The file of `history` (the SQLite file, the files SQLite keeps beside it, a server's spool)
// that writing a report to `output` would replace, under any name or link; empty when none.
QString historyFileAt(const history::Location& history, const QString& output);

// The time as the report shows it: "2026-12-13 07:37:54" (UTC).
QString timeWords(const QDateTime& time);

}  // namespace kivo::report
