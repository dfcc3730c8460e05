/*
 * Builds a ServiceReport for one unit from its history entries, plus the small helpers the report
 * needs. A Gathering is fed entries newest first. Each entry is listed and handed to Seen, which
 * fills the status, configuration and flash sections only while they are still empty, so the
 * newest result that shows each thing wins. finish() then turns the list to oldest first, takes
 * the first and last visit times and collects the distinct procedures. Both gather overloads share
 * this path: one pulls entries from a History through a filter, the other filters an already-read
 * vector itself.
 */
#include "report/ServiceReport.h"

#include <QJsonArray>
#include <QSysInfo>
#include <QTimeZone>
#include <algorithm>

#include "files/Files.h"
#include "history/History.h"
#include "words/Vocabulary.h"

namespace kivo::report {

namespace {

// Times are turned to UTC here so the report's entries, visit times and seen sections all compare
// and print in one zone; the other fields are copied as they stand.
ReportEntry reportEntry(const history::Entry& e) {
    return {.time = e.time.toUTC(),
            .host = e.host,
            .program = e.program,
            .port = e.port,
            .command = e.command,
            .procedure = e.procedure,
            .digest = e.digest,
            .outcome = e.outcome,
            .exit = e.exit,
            .reason = e.reason};
}

// A JSON object counts as a settings profile only by having an "interface" key; the key's value is
// not checked here.
bool isProfile(const QJsonObject& o) { return o.contains(QLatin1String("interface")); }

SeenConfiguration seenConfiguration(const QDateTime& time, const char* how,
                                    const QJsonObject& settings) {
    // The words are derived from the same settings at once, so they always match the settings kept
    // beside them.
    return {time, QLatin1String(how), settings, settingWords(settings)};
}

// What one result (a command's or a visit's step) shows of the unit; the newest is kept, so an
// older one fills only what is still unknown.
class Seen {
  public:
    explicit Seen(ServiceReport& report) : report_(report) {}

    // A result, newest first; a visit's steps are looked at last step first.
    void look(const QDateTime& time, const QString& command, const QJsonObject& result) {
        // A visit ("run") holds its steps in order, and walking them backwards keeps the
        // newest-first rule inside the visit, so its last status or config step is the one kept.
        // Each step's "do" names its command, and the step object itself is looked at as its
        // result, so the outcome read below is the step's own.
        if (command == QLatin1String("run")) {
            const QJsonArray steps = result[QLatin1String("steps")].toArray();
            for (qsizetype i = steps.size() - 1; i >= 0; --i) {
                const QJsonObject o = steps[i].toObject();
                look(time, o[QLatin1String("do")].toString(), o);
            }
            return;
        }
        const QString outcome = result[QLatin1String("outcome")].toString();
        if (command == QLatin1String("status")) {
            // A status result without "revision" is passed over, which leaves the slot open for an
            // older result that has one.
            if (report_.status || !result.contains(QLatin1String("revision"))) return;
            SeenStatus s;
            s.time = time;
            s.model = result[QLatin1String("model")].toInt(-1);
            s.revision = result[QLatin1String("revision")].toString();
            s.firmware = result[QLatin1String("firmware")].toString();
            for (const QJsonValue f : result[QLatin1String("faults")].toArray())
                s.faults << f.toString();
            report_.status = s;
        } else if (command == QLatin1String("flash")) {
            // Only a flash that names an image digest counts; the file is empty when the result
            // has no "file".
            if (report_.flash || !result.contains(QLatin1String("image_sha256"))) return;
            report_.flash = SeenFlash{time, result[QLatin1String("image_sha256")].toString(),
                                      outcome, result[QLatin1String("file")].toString()};
        } else if (command == QLatin1String("config read") ||
                   command == QLatin1String("config send") || command == QLatin1String("config")) {
            // The config forms are tried in preference order: a config read's own top-level
            // profile, then a "read" object, then an acknowledged "sent" object, then an
            // acknowledged config send whose profile keys sit at the top level. A result that
            // matches none of these leaves the slot open for older results.
            if (report_.configuration) return;
            // What was read back is what the acceptor holds; what was sent, once acknowledged.
            const QJsonObject read = result[QLatin1String("read")].toObject();
            const QJsonObject sent = result[QLatin1String("sent")].toObject();
            // Acknowledged means this result's outcome is exactly "ok"; any other outcome keeps a
            // sent profile from counting.
            const bool acknowledged = outcome == QLatin1String("ok");
            if (command == QLatin1String("config read") && isProfile(result))
                report_.configuration = seenConfiguration(time, "read", result);
            else if (isProfile(read))
                report_.configuration = seenConfiguration(time, "read", read);
            else if (acknowledged && isProfile(sent))
                report_.configuration = seenConfiguration(time, "sent", sent);
            else if (acknowledged && command == QLatin1String("config send") && isProfile(result))
                report_.configuration = seenConfiguration(time, "sent", result);
        }
    }

  private:
    ServiceReport& report_;
};

// A report gathered entry by entry, newest first, as a history hands them on: the first result
// that shows a thing is the last seen.
class Gathering {
  public:
    // The maker's host is used when given, else this machine's hostname. report_ is declared
    // before seen_, so it is constructed before seen_ binds to it; swapping the two members would
    // hand Seen an unconstructed report.
    Gathering(const QString& unit, const std::optional<QDateTime>& since, const Maker& maker,
              const QDateTime& now)
        : seen_(report_) {
        report_.unit = unit;
        report_.since = since;
        report_.made = now.toUTC();
        report_.version = maker.version;
        report_.host = maker.host.isEmpty() ? QSysInfo::machineHostName() : maker.host;
    }
    // Entries must come newest first, because Seen keeps the first result that shows a thing and
    // older ones only fill gaps.
    void add(const history::Entry& e) {
        report_.entries.push_back(reportEntry(e));
        seen_.look(e.time.toUTC(), e.command, e.result);
    }
    Gathered finish() {
        // No entries yields neither a report nor a problem, which callers tell apart from a failed
        // history by the empty problem.
        if (report_.entries.empty()) return {};
        // Entries arrive newest first and are listed oldest first, so after this step front() is
        // the first visit and back() the last.
        std::reverse(report_.entries.begin(), report_.entries.end());
        report_.firstVisit = report_.entries.front().time;
        report_.lastVisit = report_.entries.back().time;
        // Each procedure is listed once, in the order first used. An entry with neither name nor
        // digest adds none, while the same name with another digest counts as a separate
        // procedure.
        for (const ReportEntry& e : report_.entries) {
            if (e.procedure.isEmpty() && e.digest.isEmpty()) continue;
            const ProcedureUsed used{e.procedure, e.digest};
            if (std::find(report_.procedures.begin(), report_.procedures.end(), used) ==
                report_.procedures.end())
                report_.procedures.push_back(used);
        }
        // The report is moved out, so finish is meant to be called once per Gathering.
        return {std::move(report_), {}};
    }

  private:
    ServiceReport report_;
    Seen seen_;
};

}  // namespace

// Falls back to "model N" when the vocabulary has no name for a set model number; for example, an
// unnamed model 7 gives "model 7". An unset model (-1) with no name gives empty text.
QString ServiceReport::modelName() const {
    if (!status) return {};
    const QString name = words::modelName(status->model);
    return name.isEmpty() && status->model >= 0 ? QStringLiteral("model %1").arg(status->model)
                                                : name;
}

Gathered gather(history::History& history, const QString& unit,
                const std::optional<QDateTime>& since, const Maker& maker, const QDateTime& now) {
    Gathering gathering(unit, since, maker, now);
    history::Filter filter;
    filter.unit = unit;
    filter.since = since;
    // Entries go straight into the Gathering in the order the history hands them on, which must be
    // newest first.
    const QString problem = history.each(filter, [&](const history::Entry& e) {
        gathering.add(e);
        return true;
    });
    // On a read failure, whatever was gathered so far is dropped and only the problem is returned.
    if (!problem.isEmpty()) return {std::nullopt, problem};
    return gathering.finish();
}

Gathered gather(const std::vector<history::Entry>& newestFirst, const QString& unit,
                const std::optional<QDateTime>& since, const Maker& maker, const QDateTime& now) {
    Gathering gathering(unit, since, maker, now);
    for (const history::Entry& e : newestFirst)
        if (e.unit == unit && (!since || e.time >= *since)) gathering.add(e);
    return gathering.finish();
}

std::vector<SettingWords> settingWords(const QJsonObject& settings) {
    const auto text = [&](const char* key) { return settings[QLatin1String(key)].toString(); };
    // The interface is stored 1-based and looked up 0-based, so interface 1 gives the vocabulary's
    // first name; when the vocabulary gives no name, the bare number is shown.
    const int interface = settings[QLatin1String("interface")].toInt();
    const QString interfaceName = words::interfaceName(interface - 1);
    QStringList bills;
    // Bills are shown as whole numbers joined by commas, e.g. [1,2,5] as "1, 2, 5"; an empty or
    // missing list shows "none".
    for (const QJsonValue b : settings[QLatin1String("bills")].toArray())
        bills << QString::number(b.toInt());
    return {
        {"interface", "Interface",
         interfaceName.isEmpty() ? QString::number(interface) : interfaceName},
        {"ppd", "Pulses per dollar", QString::number(settings[QLatin1String("ppd")].toInt())},
        {"pulse", "Pulse", text("pulse")},
        {"bezel", "Bezel", text("bezel")},
        {"security", "Security", text("security")},
        {"way", "Way", text("way")},
        {"bills", "Bills", bills.isEmpty() ? QStringLiteral("none") : bills.join(", ")},
    };
}

QString defaultFileName(const QString& unit, const QDate& day) {
    QString name = unit;
    // Only slashes are replaced, so unit "AB/12" files as "AB_12-" followed by the day and ".pdf";
    // other characters pass through unchanged.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name + QLatin1Char('-') + day.toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".pdf");
}

QString historyFileAt(const history::Location& history, const QString& output) {
    // Files are compared by identity rather than by name, so a link or another path to a history
    // file is still caught. An output for which identityOf gives nothing yields empty.
    const auto written = files::identityOf(output);
    if (!written) return {};
    QStringList kept{history.spool};
    // SQLite keeps its write-ahead log and shared-memory files beside the database with -wal and
    // -shm suffixes, and overwriting either one would damage the history as much as overwriting
    // the database.
    if (history.kind == history::Location::Kind::SQLite)
        kept << history.path << history.path + QStringLiteral("-wal")
             << history.path + QStringLiteral("-shm");
    for (const QString& file : kept) {
        const auto read = file.isEmpty() ? std::nullopt : files::identityOf(file);
        // An empty path, such as an unset spool, is skipped, and only a regular file can match.
        if (read && read->kind == files::Identity::Kind::Regular && written->same(*read))
            return file;
    }
    return {};
}

// An invalid time shows as empty text.
QString timeWords(const QDateTime& time) {
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          : QString();
}

}  // namespace kivo::report
