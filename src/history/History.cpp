#include "history/History.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <atomic>

#include "history/Backend.h"
#include "history/StatementGuard.h"

namespace kivo::history {

namespace {

const QString kNone = QStringLiteral("none");
const QString kPostgresScheme = QStringLiteral("postgresql");

// Fixed width with milliseconds and the Z: text order is time order.
QString timeText(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

QDateTime timeFrom(const QString& text) {
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t.toUTC();
}

// The statements that bring the schema from the version before to `version`.
QStringList migration(int version, const Backend& backend) {
    if (version == 1)
        return {
            "CREATE TABLE IF NOT EXISTS entries (id " + backend.idColumn() +
                ", time_utc TEXT NOT NULL, host TEXT NOT NULL, version TEXT NOT NULL,"
                " program TEXT NOT NULL, port TEXT NOT NULL, unit TEXT NOT NULL,"
                " command TEXT NOT NULL, procedure_name TEXT NOT NULL, digest TEXT NOT NULL,"
                " outcome TEXT NOT NULL, exit_status INTEGER NOT NULL, reason TEXT NOT NULL,"
                " result TEXT NOT NULL, entry_key TEXT NOT NULL UNIQUE)",
            QStringLiteral("CREATE INDEX IF NOT EXISTS entries_time ON entries (time_utc)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS entries_unit ON entries (unit, time_utc)"),
        };
    return {};
}

const char* const kColumns =
    "id, time_utc, host, version, program, port, unit, command, procedure_name, digest, outcome,"
    " exit_status, reason, result, entry_key";

std::atomic<int> connections{0};

QByteArray csvField(const QString& text) {
    QByteArray field = text.toUtf8();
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

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The password field of each line of a libpq password file (host:port:database:user:password,
// `\:` and `\\` escaped).
QStringList passFilePasswords(const QString& path) {
    QStringList found;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return found;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.startsWith(QLatin1Char('#'))) continue;
        int field = 0;
        bool escaped = false;
        QString password;
        for (const QChar c : line) {
            if (!escaped && c == QLatin1Char('\\')) {
                escaped = true;
                continue;
            }
            if (!escaped && c == QLatin1Char(':')) {
                if (++field > 4) break;
                continue;
            }
            escaped = false;
            if (field == 4) password += c;
        }
        if (!password.isEmpty()) found << password;
    }
    return found;
}

// The passwords libpq may send for us: PGPASSWORD and the password file's; never shown.
QStringList serverPasswords() {
    QStringList found;
    const QString variable = qEnvironmentVariable("PGPASSWORD");
    if (!variable.isEmpty()) found << variable;
    QString file = qEnvironmentVariable("PGPASSFILE");
    if (file.isEmpty()) file = QDir::homePath() + QStringLiteral("/.pgpass");
    found += passFilePasswords(file);
    // The longest first, so that no part of one is left behind by a shorter one.
    std::sort(found.begin(), found.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return found;
}

// An entry as the spool keeps it: every field, its key too.
QByteArray spoolText(const Entry& e) {
    QJsonObject o = toJson(e);
    o.insert(QStringLiteral("key"), e.key);
    return compact(o);
}

Entry fromSpoolText(const QString& text) {
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    return {.time = timeFrom(o["time"].toString()),
            .host = o["host"].toString(),
            .version = o["version"].toString(),
            .program = o["program"].toString(),
            .port = o["port"].toString(),
            .unit = o["unit"].toString(),
            .command = o["command"].toString(),
            .procedure = o["procedure"].toString(),
            .digest = o["digest"].toString(),
            .outcome = o["outcome"].toString(),
            .exit = o["exit"].toInt(),
            .reason = o["reason"].toString(),
            .result = o["result"].toObject(),
            .key = o["key"].toString()};
}

}  // namespace

// Entries waiting for a server, in a local SQLite file that every process writing to any
// server shares; each row names the server it waits for.
class Spool {
  public:
    Spool(QString path, QString destination, QString connection)
        : path_(std::move(path)),
          destination_(std::move(destination)),
          connection_(std::move(connection)) {}
    ~Spool() {
        if (!QSqlDatabase::contains(connection_)) return;
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    const QString& path() const { return path_; }

    // This server's entries, oldest first; none while there is no file.
    bool waiting(std::vector<Entry>& entries, QString& problem) {
        entries.clear();
        if (!opened_ && !QFileInfo(path_).isFile()) return true;
        if (!open(problem)) return false;
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        q.setForwardOnly(true);
        q.prepare(
            QStringLiteral("SELECT entry_key, entry FROM spool WHERE destination = ? ORDER BY id"));
        q.addBindValue(destination_);
        if (!q.exec()) return fail(q, problem);
        while (q.next()) {
            entries.push_back(fromSpoolText(q.value(1).toString()));
            entries.back().key = q.value(0).toString();  // the row's own, to delete it by
        }
        return true;
    }

    // One statement, so one transaction: the entry is kept whole or not at all.
    bool put(const Entry& entry, QString& problem) {
        if (!open(problem)) return false;
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        q.prepare(QStringLiteral(
            "INSERT OR IGNORE INTO spool (destination, entry_key, entry) VALUES (?, ?, ?)"));
        q.addBindValue(destination_);
        q.addBindValue(entry.key);
        q.addBindValue(QString::fromUtf8(spoolText(entry)));
        return q.exec() || fail(q, problem);
    }

    bool remove(const QString& key, QString& problem) {
        if (!open(problem)) return false;
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        q.prepare(QStringLiteral("DELETE FROM spool WHERE entry_key = ?"));
        q.addBindValue(key);
        return q.exec() || fail(q, problem);
    }

  private:
    bool open(QString& problem) {
        if (opened_) return true;
        const QString folder = QFileInfo(path_).absolutePath();
        if (!QDir().mkpath(folder)) {
            problem = QStringLiteral("cannot make the folder %1").arg(folder);
            return false;
        }
        QSqlDatabase db = QSqlDatabase::contains(connection_)
                              ? QSqlDatabase::database(connection_, false)
                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        if (!db.isValid()) {
            problem = QStringLiteral("the Qt SQL driver QSQLITE is not installed");
            return false;
        }
        db.setDatabaseName(path_);
        db.setConnectOptions(
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(History::kBusyTimeoutMs));
        if (!db.open()) {
            problem = db.lastError().text();
            return false;
        }
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
            !q.exec(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS spool (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                " destination TEXT NOT NULL, entry_key TEXT NOT NULL UNIQUE,"
                " entry TEXT NOT NULL)")))
            return fail(q, problem);
        opened_ = true;
        return true;
    }
    bool fail(const QSqlQuery& q, QString& problem) {
        problem = q.lastError().text();
        QSqlDatabase::database(connection_, false).close();
        opened_ = false;
        return false;
    }

    QString path_;
    QString destination_;
    QString connection_;
    bool opened_ = false;
};

Entry entryOf(const QJsonObject& result, const QString& digest) {
    Entry e;
    e.port = result["port"].toString();
    e.command = result["command"].toString();
    e.procedure = result["procedure"].toString();
    e.unit = result.contains("unit")              ? result["unit"].toString()
             : e.command == QLatin1String("code") ? result["code"].toString()
                                                  : QString();
    e.digest = digest;
    e.outcome = result["outcome"].toString();
    e.exit = result["exit"].toInt();
    e.reason = result["reason"].toString();
    e.result = result;
    return e;
}

// ---- Where ----

QString Location::text() const {
    switch (kind) {
        case Kind::None: return kNone;
        case Kind::SQLite: return path;
        case Kind::PostgreSQL:
            return QStringLiteral("postgresql://%1@%2:%3/%4")
                .arg(user, host)
                .arg(port)
                .arg(database);
    }
    return {};
}

Location defaultLocation() {
    // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share when it is not set.
    Location l;
    l.path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
             QStringLiteral("/kivo/history.sqlite");
    return l;
}

QString defaultSpool() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kivo/history-spool.sqlite");
}

LocationParse parseLocation(const QString& text) {
    if (text.isEmpty()) return {defaultLocation(), {}};
    Location l;
    if (text == kNone) {
        l.kind = Location::Kind::None;
        return {l, {}};
    }
    if (text.startsWith(kPostgresScheme + QStringLiteral("://"))) {
        const QUrl url(text, QUrl::StrictMode);
        const QString database = url.path().mid(1);
        // A password written into the address is never repeated: libpq takes it from
        // PGPASSWORD or the password file.
        const qsizetype start = kPostgresScheme.size() + 3;
        const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
        const qsizetype colon = text.indexOf(QLatin1Char(':'), start);
        if (at > start && colon >= 0 && colon < at)
            return {std::nullopt,
                    QStringLiteral("%1%2: give the password in PGPASSWORD or ~/.pgpass, not in "
                                   "the address")
                        .arg(text.left(colon), text.mid(at))};
        if (!url.isValid() || url.userName().isEmpty() || url.host().isEmpty() ||
            database.isEmpty() || database.contains(QLatin1Char('/')) || url.hasQuery() ||
            url.hasFragment())
            return {std::nullopt,
                    QStringLiteral("%1 is not postgresql://USER@HOST[:PORT]/DB").arg(text)};
        l.kind = Location::Kind::PostgreSQL;
        l.user = url.userName();
        l.host = url.host();
        l.port = url.port(l.port);
        l.database = database;
        l.spool = defaultSpool();
        return {l, {}};
    }
    l.path = text;
    return {l, {}};
}

LocationParse chooseLocation(const std::optional<QString>& option) {
    if (option) {
        if (option->isEmpty()) return {std::nullopt, QStringLiteral("no history file given")};
        return parseLocation(*option);
    }
    return parseLocation(qEnvironmentVariable(kHistoryVariable));
}

std::optional<QDateTime> parseSince(const QString& text) {
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (day.isValid() && text.size() == 10) return day.startOfDay(QTimeZone::utc());
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    if (t.timeSpec() == Qt::LocalTime) t.setTimeZone(QTimeZone::utc());
    return t.toUTC();
}

// ---- The history ----

History::History(Location location, Identity identity)
    : location_(std::move(location)),
      identity_(std::move(identity)),
      backend_(makeBackend(location_)),
      guard_(std::make_unique<StatementGuard>(std::chrono::milliseconds(kBusyTimeoutMs))),
      connection_(QStringLiteral("kivo-history-%1").arg(connections.fetch_add(1))),
      thread_(QThread::currentThread()) {
    if (identity_.host.isEmpty()) identity_.host = QSysInfo::machineHostName();
    if (location_.kind != Location::Kind::None)
        spool_ =
            std::make_unique<Spool>(location_.spool.isEmpty() ? defaultSpool() : location_.spool,
                                    location_.text(), connection_ + QStringLiteral("-spool"));
}

History::~History() {
    spool_.reset();
    if (!QSqlDatabase::contains(connection_)) return;
    QSqlDatabase::database(connection_, false).close();
    QSqlDatabase::removeDatabase(connection_);
}

bool History::kept() const { return backend_ != nullptr; }

void History::setProblemHandler(std::function<void(const QString&)> handler) {
    onProblem_ = std::move(handler);
}

QString History::takeProblem() {
    QString p;
    p.swap(problem_);
    return p;
}

QString History::named(const QString& problem) const {
    // libpq's messages run over several indented lines.
    QString text = problem.simplified();
    if (location_.kind == Location::Kind::PostgreSQL)
        for (const QString& password : serverPasswords())
            text.replace(password, QStringLiteral("***"));
    return QStringLiteral("history %1: %2").arg(location_.text(), text);
}

void History::report(const QString& problem) {
    if (reported_) return;
    reported_ = true;
    problem_ = named(problem);
    if (onProblem_) onProblem_(problem_);
}

bool History::open(QString& problem) {
    Q_ASSERT(QThread::currentThread() == thread_);
    if (opened_) return true;
    if (!backend_->prepare(problem)) return false;
    QSqlDatabase db = QSqlDatabase::contains(connection_)
                          ? QSqlDatabase::database(connection_, false)
                          : QSqlDatabase::addDatabase(backend_->driver(), connection_);
    if (!db.isValid()) {
        problem = QStringLiteral("the Qt SQL driver %1 is not installed").arg(backend_->driver());
        return false;
    }
    backend_->configure(db);
    if (location_.kind == Location::Kind::PostgreSQL &&
        !guard_->mayConnect(StatementGuard::kConnectBound)) {
        problem = QStringLiteral("no time left to reach the server");
        return false;
    }
    if (location_.kind == Location::Kind::PostgreSQL && !guard_->answers(location_, problem))
        return false;
    if (!db.open()) {
        problem = db.lastError().text();
        return false;
    }
    guard_->attach(db);
    const StatementGuard::Armed bounded(*guard_);
    const auto fail = [&](const QSqlQuery& q) {
        problem = q.lastError().text();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        db.close();
        return false;
    };
    QSqlQuery q(db);
    for (const QString& statement : backend_->afterOpen())
        if (!q.exec(statement)) return fail(q);
    // The schema, created or brought up to date in one transaction.
    if (!q.exec(backend_->beginWrite())) return fail(q);
    if (!backend_->schemaLock().isEmpty() && !q.exec(backend_->schemaLock())) return fail(q);
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version "
                               "(version INTEGER NOT NULL)")))
        return fail(q);
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"))) return fail(q);
    const int version = q.next() ? q.value(0).toInt() : 0;
    if (version > kSchemaVersion) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        db.close();
        problem = QStringLiteral(
                      "written by a later version of the tool (schema %1, this one "
                      "knows %2)")
                      .arg(version)
                      .arg(kSchemaVersion);
        return false;
    }
    for (int v = version + 1; v <= kSchemaVersion; ++v)
        for (const QString& statement : migration(v, *backend_))
            if (!q.exec(statement)) return fail(q);
    if (version < kSchemaVersion) {
        if (!q.exec(QStringLiteral("DELETE FROM schema_version"))) return fail(q);
        q.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        q.addBindValue(kSchemaVersion);
        if (!q.exec()) return fail(q);
    }
    if (!q.exec(QStringLiteral("COMMIT"))) return fail(q);
    opened_ = true;
    return true;
}

bool History::write(const Entry& entry, QString& problem) {
    if (!open(problem)) return false;
    const StatementGuard::Armed bounded(*guard_);
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    const auto fail = [&] {
        problem = q.lastError().text();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        // Opened afresh next time: the file may have gone, or the server come back.
        db.close();
        opened_ = false;
        return false;
    };
    if (!q.exec(backend_->beginWrite())) return fail();
    q.prepare(
        QStringLiteral("INSERT INTO entries (time_utc, host, version, program, port, unit, "
                       "command, procedure_name, digest, outcome, exit_status, reason, "
                       "result, entry_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT (entry_key) DO NOTHING"));
    for (const QString& text :
         {timeText(entry.time), entry.host, entry.version, entry.program, entry.port, entry.unit,
          entry.command, entry.procedure, entry.digest, entry.outcome})
        q.addBindValue(text.isNull() ? QStringLiteral("") : text);  // NOT NULL columns
    q.addBindValue(entry.exit);
    q.addBindValue(entry.reason.isNull() ? QStringLiteral("") : entry.reason);
    q.addBindValue(QString::fromUtf8(compact(entry.result)));
    q.addBindValue(entry.key);
    if (!q.exec()) return fail();
    if (!q.exec(QStringLiteral("COMMIT"))) return fail();
    return true;
}

void History::add(Entry entry) {
    Q_ASSERT(QThread::currentThread() == thread_);
    if (!kept()) return;
    if (!entry.time.isValid()) entry.time = QDateTime::currentDateTimeUtc();
    if (entry.host.isEmpty()) entry.host = identity_.host;
    if (entry.version.isEmpty()) entry.version = identity_.version;
    if (entry.program.isEmpty()) entry.program = identity_.program;
    if (entry.key.isEmpty()) entry.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    pending_.push_back(std::move(entry));
    (void)retry();
}

bool History::send(const Entry& entry, QString& problem) {
    const bool wasOpen = opened_;
    if (write(entry, problem)) return true;
    // A server that went away and came back since the last entry: once more, connected afresh
    // (not one that stopped answering: it would only be waited for again).
    if (location_.kind != Location::Kind::PostgreSQL || !wasOpen || guard_->cut()) return false;
    problem.clear();
    return write(entry, problem);
}

bool History::drainSpool(QString& problem) {
    std::vector<Entry> waiting;
    if (!spool_->waiting(waiting, problem)) {
        problem = QStringLiteral("cannot read %1: %2").arg(spool_->path(), problem);
        return false;
    }
    spooled_ = static_cast<int>(waiting.size());
    for (const Entry& e : waiting) {
        if (!send(e, problem)) return false;
        // After the server's commit: a row left by a failed delete is sent again and ignored.
        if (!spool_->remove(e.key, problem)) {
            problem = QStringLiteral("cannot write %1: %2").arg(spool_->path(), problem);
            return false;
        }
        --spooled_;
    }
    return true;
}

void History::spoolPending(QString& problem) {
    while (!pending_.empty()) {
        QString spoolProblem;
        if (!spool_->put(pending_.front(), spoolProblem)) {
            problem += QStringLiteral("; the entries cannot wait in %1 either: %2")
                           .arg(spool_->path(), spoolProblem);
            return;
        }
        pending_.pop_front();
        ++spooled_;
    }
    problem += QStringLiteral("; the entries wait in %1").arg(spool_->path());
}

bool History::retry() {
    Q_ASSERT(QThread::currentThread() == thread_);
    if (!kept()) return true;
    QString problem;
    bool sent = !spool_ || drainSpool(problem);
    while (sent && !pending_.empty()) {
        sent = send(pending_.front(), problem);
        if (sent) pending_.pop_front();
    }
    if (!sent) {
        if (location_.kind == Location::Kind::PostgreSQL) spoolPending(problem);
        report(problem);
        return false;
    }
    reported_ = false;  // a later failure is news again
    return true;
}

bool History::spoolRest() {
    Q_ASSERT(QThread::currentThread() == thread_);
    if (!spool_ || pending_.empty()) return pending_.empty();
    QString problem;
    spoolPending(problem);
    if (!pending_.empty()) report(problem);
    return pending_.empty();
}

QString History::spoolPath() const { return spool_ ? spool_->path() : QString(); }

bool History::readable(QString& problem) {
    Q_ASSERT(QThread::currentThread() == thread_);
    if (!kept()) {
        problem = QStringLiteral("no history is kept");
        return false;
    }
    if (!opened_ && !backend_->exists()) return false;  // nothing written yet: nothing to read
    if (open(problem)) return true;
    problem = named(problem);
    return false;
}

Query<Entry> History::list(const Filter& filter) {
    Query<Entry> result;
    const StatementGuard::Armed bounded(*guard_);
    if (!readable(result.problem)) return result;
    QStringList where;
    QVariantList values;
    const auto match = [&](const char* column, const QString& value) {
        if (value.isEmpty()) return;
        where << QStringLiteral("%1 = ?").arg(QLatin1String(column));
        values << value;
    };
    match("unit", filter.unit);
    match("outcome", filter.outcome);
    match("command", filter.command);
    if (filter.since) {
        where << QStringLiteral("time_utc >= ?");
        values << timeText(*filter.since);
    }
    QString sql = QStringLiteral("SELECT %1 FROM entries").arg(QLatin1String(kColumns));
    if (!where.isEmpty()) sql += " WHERE " + where.join(" AND ");
    sql += QStringLiteral(" ORDER BY time_utc DESC, id DESC");
    if (filter.limit > 0) sql += QStringLiteral(" LIMIT %1").arg(filter.limit);
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant& v : values) q.addBindValue(v);
    if (!q.exec()) {
        result.problem = named(q.lastError().text());
        return result;
    }
    while (q.next()) {
        Entry e;
        e.id = q.value(0).toLongLong();
        e.time = timeFrom(q.value(1).toString());
        e.host = q.value(2).toString();
        e.version = q.value(3).toString();
        e.program = q.value(4).toString();
        e.port = q.value(5).toString();
        e.unit = q.value(6).toString();
        e.command = q.value(7).toString();
        e.procedure = q.value(8).toString();
        e.digest = q.value(9).toString();
        e.outcome = q.value(10).toString();
        e.exit = q.value(11).toInt();
        e.reason = q.value(12).toString();
        e.result = QJsonDocument::fromJson(q.value(13).toString().toUtf8()).object();
        e.key = q.value(14).toString();
        result.rows.push_back(std::move(e));
    }
    return result;
}

Query<SummaryRow> History::summary(const std::optional<QDateTime>& since) {
    Query<SummaryRow> result;
    const StatementGuard::Armed bounded(*guard_);
    if (!readable(result.problem)) return result;
    QString sql = QStringLiteral(
        "SELECT substr(time_utc, 1, 10), command, outcome, COUNT(*) "
        "FROM entries");
    if (since) sql += QStringLiteral(" WHERE time_utc >= ?");
    sql += QStringLiteral(" GROUP BY 1, 2, 3 ORDER BY 1 DESC, 2, 3");
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    q.prepare(sql);
    if (since) q.addBindValue(timeText(*since));
    if (!q.exec()) {
        result.problem = named(q.lastError().text());
        return result;
    }
    while (q.next())
        result.rows.push_back({QDate::fromString(q.value(0).toString(), Qt::ISODate),
                               q.value(1).toString(), q.value(2).toString(), q.value(3).toInt()});
    return result;
}

// ---- Renderings ----

QJsonObject toJson(const Entry& e) {
    return {{"time", timeText(e.time)}, {"host", e.host},           {"version", e.version},
            {"program", e.program},     {"port", e.port},           {"unit", e.unit},
            {"command", e.command},     {"procedure", e.procedure}, {"digest", e.digest},
            {"outcome", e.outcome},     {"exit", e.exit},           {"reason", e.reason},
            {"result", e.result}};
}

QByteArray toJsonLines(const std::vector<Entry>& entries) {
    QByteArray out;
    for (const Entry& e : entries) out += compact(toJson(e)) + '\n';
    return out;
}

QByteArray toCsv(const std::vector<Entry>& entries) {
    QByteArray out = csvRow({"time", "host", "version", "program", "port", "unit", "command",
                             "procedure", "digest", "outcome", "exit", "reason", "result"});
    for (const Entry& e : entries)
        out += csvRow({timeText(e.time), e.host, e.version, e.program, e.port, e.unit, e.command,
                       e.procedure, e.digest, e.outcome, QString::number(e.exit), e.reason,
                       QString::fromUtf8(compact(e.result))});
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
    for (const SummaryRow& r : rows) out += compact(toJson(r)) + '\n';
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
