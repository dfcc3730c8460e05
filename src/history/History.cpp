/*
 * Keeps a history of command results in SQLite or PostgreSQL, through a Backend, with a spool file
 * for entries that could not be sent. add stamps an entry and queues it in pending_; retry first
 * drains the spool, then sends pending entries in order through send and write. Both of those open
 * the writing connection lazily with open, which runs the backend's session statements and creates
 * or migrates the schema in one write transaction. On failure, pending entries move to the spool
 * and the problem is reported once until a success. Reads go through readable: a separate
 * read-only connection for a SQLite file, the writing connection for PostgreSQL.
 */
#include "history/History.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>
#include <atomic>

#include "history/Backend.h"
#include "history/HistoryWords.h"
#include "history/Spool.h"
#include "history/SqliteErrors.h"
#include "history/StatementGuard.h"
#include "history/StoredText.h"

namespace kivo::history {

namespace {

// The statements that bring the schema from the version before to `version`.
QStringList migration(int version, const Backend& backend) {
    // Only version 1 has statements. It creates the entries table with a unique entry_key, so one
    // entry written twice stays one row, plus indexes for time order and for one unit's time
    // order. Any other version gives nothing to run.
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

// each reads the rows back by position in this order: value(0) is id, value(13) is result and
// value(14) is entry_key.
const char* const kColumns =
    "id, time_utc, host, version, program, port, unit, command, procedure_name, digest, outcome,"
    " exit_status, reason, result, entry_key";

// Shared by every history in the process, so each gets its own connection names: the first is
// "kivo-history-0", its reader "kivo-history-0-read" and its spool "kivo-history-0-spool".
std::atomic<int> connections{0};

}  // namespace

// Builds an entry from a command's JSON result. unit comes from "unit" when present; otherwise,
// for the command "code", it comes from the "code" field; otherwise it is empty. So
// {"command":"code","code":"X"} gives unit X. A missing field reads as an empty string, or 0 for
// exit, and the whole object is kept as result.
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

// Fills only the fields left empty, so stamping an entry a second time changes nothing. Its key is
// what lets write recognise a repeat of the same entry.
Entry stamped(Entry entry, const History::Identity& identity) {
    if (!entry.time.isValid()) entry.time = QDateTime::currentDateTimeUtc();
    if (entry.host.isEmpty())
        entry.host = identity.host.isEmpty() ? QSysInfo::machineHostName() : identity.host;
    if (entry.version.isEmpty()) entry.version = identity.version;
    if (entry.program.isEmpty()) entry.program = identity.program;
    if (entry.key.isEmpty()) entry.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return entry;
}

// A location without its own spool uses defaultSpool().
QString spoolFileOf(const Location& location) {
    return location.spool.isEmpty() ? defaultSpool() : location.spool;
}

QString spoolDestinationOf(const Location& location) {
    // A file by its whole path: the same name from another folder is another history.
    return location.kind == Location::Kind::SQLite ? QFileInfo(location.path).absoluteFilePath()
                                                   : location.text();
}

std::optional<QDateTime> parseSince(const QString& text) {
    const QDate day = QDate::fromString(text, Qt::ISODate);
    // Only a text of exactly ten characters counts as a bare day, taken as that day's start in
    // UTC; anything longer goes to the date-and-time parse.
    if (day.isValid() && text.size() == 10) return day.startOfDay(QTimeZone::utc());
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    // A time written without an offset is read as UTC, not local time; one with an offset is
    // converted to UTC.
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
      thread_(QThread::currentThread()),
      reader_(connection_ + QStringLiteral("-read")) {
    // A host given in the identity wins over the machine's name.
    if (identity_.host.isEmpty()) identity_.host = QSysInfo::machineHostName();
    // Without a location there is no spool; retry, spoolRest and countSpooled then work without
    // one. The spool shares the statement guard, and its words go out through notice.
    if (location_.kind != Location::Kind::None)
        spool_ = std::make_unique<Spool>(
            spoolFileOf(location_), spoolDestinationOf(location_),
            connection_ + QStringLiteral("-spool"), [this](const QString& text) { notice(text); },
            *guard_);
}

// The spool goes first, then both connections are closed and removed by name. Only names that
// exist are touched, so a history that never opened one ends quietly.
History::~History() {
    spool_.reset();
    for (const QString& name : {connection_, reader_}) {
        if (!QSqlDatabase::contains(name)) continue;
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

// makeBackend gives no backend for Location::Kind::None, and then nothing is kept.
bool History::kept() const { return backend_ != nullptr; }

void History::setProblemHandler(std::function<void(const QString&)> handler) {
    onProblem_ = std::move(handler);
}

void History::setNoticeHandler(std::function<void(const QString&)> handler) {
    onNotice_ = std::move(handler);
}

// Notices go to the notice handler, or to the problem handler when only that one is set, or
// nowhere.
void History::notice(const QString& text) {
    if (onNotice_)
        onNotice_(text);
    else if (onProblem_)
        onProblem_(text);
}

// Hands over the last reported problem and leaves it empty, so a second call returns nothing.
QString History::takeProblem() {
    QString p;
    p.swap(problem_);
    return p;
}

QString History::named(const QString& problem) const {
    // libpq's messages run over several indented lines.
    QString text = problem.simplified();
    // For PostgreSQL, every known server password found in the text is hidden before the text gets
    // the location's name.
    if (location_.kind == Location::Kind::PostgreSQL)
        for (const QString& password : serverPasswords())
            text.replace(password, hiddenPasswordText());
    return namedProblemText(location_.text(), text);
}

// Each distinct notice is told once per history; a repeat of the same named text is dropped.
void History::serverNotice(const QString& text) {
    const QString said = named(serverNoticeText(text));
    if (noticesSaid_.contains(said)) return;
    noticesSaid_.insert(said);
    notice(said);
}

// Only the first failure since the last success is stored and told. reported_ stays set until
// retry succeeds, so later failures are dropped and problem_ keeps the first.
void History::report(const QString& problem) {
    if (reported_) return;
    reported_ = true;
    problem_ = named(problem);
    if (onProblem_) onProblem_(problem_);
}

// Opens the writing connection and readies the schema once; opened_ makes later calls return at
// once until a failed write clears it. On false, problem holds the reason.
bool History::open(QString& problem) {
    Q_ASSERT(QThread::currentThread() == thread_);
    if (opened_) return true;
    if (!backend_->prepare(problem)) return false;
    // After a failed write the connection still exists by name and is reused, not added again.
    QSqlDatabase db = QSqlDatabase::contains(connection_)
                          ? QSqlDatabase::database(connection_, false)
                          : backend_->add(connection_, *guard_,
                                          [this](const QString& text) { serverNotice(text); });
    // addDatabase gives an invalid connection when the driver cannot be loaded.
    if (!db.isValid()) {
        problem = driverMissingText(backend_->driver());
        return false;
    }
    backend_->configure(db);
    // A PostgreSQL connection is tried only when the guard grants time within kConnectBound.
    if (location_.kind == Location::Kind::PostgreSQL &&
        !guard_->mayConnect(StatementGuard::kConnectBound)) {
        problem = noTimeToConnectText();
        return false;
    }
    // Logging in and setting the session up are bounded as every statement is (the driver's).
    if (!db.open()) {
        problem = db.lastError().text();
        return false;
    }
    guard_->attach(db);
    // Any failed step rolls back the open transaction and closes the connection, so opened_ stays
    // false and the next call starts again from the beginning.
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
    // An empty schema_version yields a NULL maximum, read as 0, so a new database runs every
    // migration from 1.
    const int version = q.next() ? q.value(0).toInt() : 0;
    // A database written by a later schema is rolled back and refused rather than written to.
    if (version > kSchemaVersion) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        db.close();
        problem = laterSchemaText(version, kSchemaVersion);
        return false;
    }
    // Runs each missing step in order; with version 0 and kSchemaVersion 1, only migration(1)
    // runs.
    for (int v = version + 1; v <= kSchemaVersion; ++v)
        for (const QString& statement : migration(v, *backend_))
            if (!q.exec(statement)) return fail(q);
    // schema_version keeps one row: the old one is deleted and the new one inserted in the same
    // transaction as the migration, so a failure leaves both as they were.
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

// Writes one entry in its own transaction, opening the connection first if needed. A row whose
// entry_key is already stored is skipped by the conflict clause, and the write still succeeds.
bool History::write(const Entry& entry, QString& problem) {
    if (!open(problem)) return false;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    const auto fail = [&] {
        problem = q.lastError().text();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        // Opened afresh next time: the file may have gone, or the server come back.
        db.close();
        // With opened_ cleared, the next write goes through open again and reconnects, because the
        // connection was closed.
        opened_ = false;
        return false;
    };
    if (!q.exec(backend_->beginWrite())) return fail();
    q.prepare(
        QStringLiteral("INSERT INTO entries (time_utc, host, version, program, port, unit, "
                       "command, procedure_name, digest, outcome, exit_status, reason, "
                       "result, entry_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT (entry_key) DO NOTHING"));
    // Bound in the order of the column list above: ten texts, then exit, reason, result and key. A
    // null QString is bound as an empty one.
    for (const QString& text :
         {timeText(entry.time), entry.host, entry.version, entry.program, entry.port, entry.unit,
          entry.command, entry.procedure, entry.digest, entry.outcome})
        q.addBindValue(text.isNull() ? QStringLiteral("") : text);  // NOT NULL columns
    q.addBindValue(entry.exit);
    q.addBindValue(entry.reason.isNull() ? QStringLiteral("") : entry.reason);
    // Stored as compact JSON text; each parses it back.
    q.addBindValue(QString::fromUtf8(compact(entry.result)));
    q.addBindValue(entry.key);
    if (!q.exec()) return fail();
    if (!q.exec(QStringLiteral("COMMIT"))) return fail();
    return true;
}

// Queues the stamped entry behind any earlier unsent ones, then tries to send them all. It returns
// false when they did not reach the history, in which case they may now be in the spool.
bool History::add(Entry entry) {
    Q_ASSERT(QThread::currentThread() == thread_);
    if (!kept()) return false;
    pending_.push_back(stamped(std::move(entry), identity_));
    return retry();
}

// Removes one entry from the spool by key, without waiting for a spool someone else holds; a
// failure is ignored.
void History::unspool(const QString& key) {
    if (!spool_) return;
    const StatementGuard::WithoutWaiting atOnce(*guard_);
    QString ignored;
    (void)spool_->remove(key, ignored);
}

// One write; for PostgreSQL, one more on a fresh connection. The second try needs the connection
// to have been open before, and the guard must not be silent or have given up. Clearing silence
// first means silent() afterwards speaks of this write alone. A first write that fails is not
// tried again.
bool History::send(const Entry& entry, QString& problem) {
    const bool wasOpen = opened_;
    guard_->clearSilence();
    if (write(entry, problem)) return true;
    // A server that went away and came back since the last entry: once more, connected afresh
    // (not one that stopped answering: it would only be waited for again).
    if (location_.kind != Location::Kind::PostgreSQL || !wasOpen || guard_->silent() ||
        guard_->givenUp())
        return false;
    problem.clear();
    return write(entry, problem);
}

bool History::drainSpool(QString& problem) {
    // A spool someone else holds is not waited for: the entries at hand go to the history
    // directly, and what waits in the spool is stored another time.
    const auto atOnce = [this](const auto& step) {
        const StatementGuard::WithoutWaiting impatient(*guard_);
        return step();
    };
    const auto unusable = [this](const QString& said) {
        // A spool held elsewhere is not news, and the spool's own trouble is told once per
        // history. Either way the result is true, so pending entries still go to the history
        // directly.
        if (spool_->held() || spoolProblemSaid_) return true;
        spoolProblemSaid_ = true;
        notice(named(said));
        return true;
    };
    std::vector<Entry> waiting;
    QString why;
    if (!atOnce([&] { return spool_->waiting(waiting, why); }))
        return unusable(cannotReadText(spool_->path(), why));
    // spooled_ counts what still waits in the spool, one less for each entry stored and removed.
    spooled_ = static_cast<int>(waiting.size());
    for (const Entry& e : waiting) {
        // A failed send stops the drain with false, and the rest stay in the spool.
        if (!send(e, problem)) return false;
        // After the history's commit: a row left by a failed delete is sent again and ignored.
        if (!atOnce([&] { return spool_->remove(e.key, why); }))
            return unusable(cannotWriteText(spool_->path(), why));
        --spooled_;
    }
    return true;
}

// Moves pending entries to the spool from the front, keeping their order. At the first one that
// cannot be written it stops, leaving that entry and the rest in pending_, and adds the reason to
// problem. When all went in, problem gains the line saying where they wait.
void History::spoolPending(QString& problem) {
    while (!pending_.empty()) {
        QString spoolProblem;
        if (!spool_->put(pending_.front(), spoolProblem)) {
            problem += entriesCannotWaitText(spool_->path(), spoolProblem);
            return;
        }
        pending_.pop_front();
        ++spooled_;
    }
    problem += entriesWaitText(spool_->path());
}

// Drains the spool, then sends pending entries in order, stopping at the first failure. Example:
// with three pending and the second failing, the first is in the history and the other two go to
// the spool. The failure is then reported, and a success clears reported_. Without a kept history
// it returns true.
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
        // Kept at once where a kill or a power cut cannot take it, whatever the history is.
        if (spool_) spoolPending(problem);
        report(problem);
        return false;
    }
    reported_ = false;  // a later failure is news again
    return true;
}

// Beyond retry, it opens the writing connection even when nothing was pending, so an unreachable
// history is reported at once.
bool History::check() {
    if (!retry()) return false;
    if (!kept()) return true;
    QString problem;
    if (open(problem)) return true;
    report(problem);
    return false;
}

bool History::spoolRest() {
    Q_ASSERT(QThread::currentThread() == thread_);
    // Spools what is pending without trying the history; true only when nothing is left pending,
    // and without a spool only when there was nothing.
    if (!spool_ || pending_.empty()) return pending_.empty();
    QString problem;
    spoolPending(problem);
    if (!pending_.empty()) report(problem);
    return pending_.empty();
}

QString History::spoolPath() const { return spool_ ? spool_->path() : QString(); }

// 0 without a spool, -1 when the spool cannot be counted; a spool held elsewhere is not waited
// for.
int History::countSpooled() {
    int n = 0;
    QString problem;
    if (!spool_) return 0;
    const StatementGuard::WithoutWaiting atOnce(*guard_);
    return spool_->count(n, problem) ? n : -1;
}

namespace {

// Whether the tables found are a history's: false with the reason when not; `empty` when there
// are none yet.
bool historyTables(QSqlDatabase& db, bool& empty, QString& problem) {
    QSqlQuery q(db);
    // Tables are listed from sqlite_master. A file with tables but not both entries and
    // schema_version is not a history, and a later schema is refused as it is in open.
    if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        problem = q.lastError().text();
        return false;
    }
    QStringList tables;
    while (q.next()) tables << q.value(0).toString();
    // An error met while stepping through the rows fails too, not only one from exec.
    if (q.lastError().isValid()) {
        problem = q.lastError().text();
        return false;
    }
    empty = tables.isEmpty();
    if (empty) return true;
    if (!tables.contains(QStringLiteral("entries")) ||
        !tables.contains(QStringLiteral("schema_version"))) {
        problem = noTableOfEntriesText();
        return false;
    }
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"))) {
        problem = q.lastError().text();
        return false;
    }
    const int version = q.next() ? q.value(0).toInt() : 0;
    if (version > History::kSchemaVersion) {
        problem = laterSchemaText(version, History::kSchemaVersion);
        return false;
    }
    return true;
}

// What a failed read says: damage named as such.
QString readProblem(const QSqlError& error, bool midway) {
    // A file that is not a SQLite database is named as not a history. Corruption, or any error
    // after rows began to come, is named as damage; anything else is given as it is.
    if (sqliteCode(error) == kSqliteNotADatabase) return notAHistoryText(error.text());
    if (midway || sqliteCode(error) == kSqliteCorrupt) return damagedText(error.text());
    return error.text();
}

}  // namespace

// A SQLite file is read through a connection of its own that cannot write: read-only, or when
// even that needs a file beside it that cannot be made (a read-only folder), as unchanging.
bool History::openReader(QString& problem, bool& empty) {
    empty = false;
    // The reader stays open between reads while readerOpen_ is set.
    if (readerOpen_) return true;
    const QFileInfo info(location_.path);
    // Percent-encoded, with slashes kept, because the path goes into a file: URI where characters
    // such as '?' or '#' would cut the file name short.
    const QString file = QString::fromLatin1(QUrl::toPercentEncoding(info.absoluteFilePath(), "/"));
    // A file nobody can write, without a log, is read as unchanging at once: read-only would
    // leave an empty log beside it.
    const bool unchanging =
        !info.isWritable() && !QFileInfo::exists(info.absoluteFilePath() + QStringLiteral("-wal"));
    // Read-only is tried first, then immutable=1; a file judged unchanging goes straight to
    // immutable=1.
    QStringList modes{QStringLiteral("mode=ro"), QStringLiteral("immutable=1")};
    if (unchanging) modes.removeFirst();
    for (const QString& mode : modes) {
        // Each way on a connection of its own: one that failed keeps nothing of it.
        if (QSqlDatabase::contains(reader_)) QSqlDatabase::removeDatabase(reader_);
        QSqlError error;
        bool opened = false;
        {
            // The handle lives only in this block, so no copy of it remains when the next try or
            // the destructor removes the connection by name.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), reader_);
            if (!db.isValid()) {
                problem = driverMissingText(QStringLiteral("QSQLITE"));
                return false;
            }
            db.setDatabaseName(QStringLiteral("file:%1?%2").arg(file, mode));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY;"
                                                "QSQLITE_BUSY_TIMEOUT=%1")
                                     .arg(kBusyTimeoutMs));
            if (db.open()) {
                QSqlQuery probe(db);
                // The probe reads sqlite_master because opening alone may not read the file, so a
                // file that is not a database only fails here.
                opened = probe.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
                error = opened ? QSqlError() : probe.lastError();
            } else {
                error = db.lastError();
            }
            if (opened) {
                problem.clear();  // what an earlier way met
                if (!historyTables(db, empty, problem)) {
                    db.close();
                    return false;
                }
                // An empty database is closed again and readerOpen_ left false, so a later read
                // looks at the file afresh.
                readerOpen_ = !empty;
                if (empty) db.close();
                return true;
            }
            db.close();
        }
        // When damage(error) holds, no other way is tried. Otherwise the next mode runs and its
        // problem replaces this one, so after both fail problem holds the last reason.
        problem = readProblem(error, false);
        if (damage(error)) return false;
    }
    return false;
}

void History::closeReader() {
    // Closes but keeps the connection name; openReader removes it before its next try.
    if (QSqlDatabase::contains(reader_)) QSqlDatabase::database(reader_, false).close();
    readerOpen_ = false;
}

// Ready to read (`empty` when there is nothing yet); false with the problem, named.
bool History::readable(QString& problem, bool& empty) {
    // Reads a SQLite file through the reader, and PostgreSQL through the writing connection, which
    // open also brings up to schema.
    Q_ASSERT(QThread::currentThread() == thread_);
    empty = false;
    if (!kept()) {
        problem = noHistoryKeptText();
        return false;
    }
    if (location_.kind == Location::Kind::SQLite) {
        // Once the reader is open, the file's existence is not checked again.
        if (!readerOpen_ && !backend_->exists()) {  // nothing written yet: nothing to read
            empty = true;
            return true;
        }
        if (openReader(problem, empty)) return true;
    } else if (open(problem)) {
        return true;
    }
    problem = named(problem);
    return false;
}

QString History::each(const Filter& filter, const std::function<bool(const Entry&)>& row) {
    // Builds one SELECT from the filter's set fields joined by AND, newest first with id breaking
    // ties; a limit of 0 or less means every row. Example: unit "A" and limit 5 give "... WHERE
    // unit = ? ORDER BY time_utc DESC, id DESC LIMIT 5". Each row goes to row, and false from it
    // stops the read without a problem. Empty means success or nothing to read.
    QString problem;
    bool empty = false;
    if (!readable(problem, empty)) return problem;
    if (empty) return {};
    QStringList where;
    QVariantList values;
    const auto match = [&](const char* column, const QString& value) {
        // An empty field matches everything and adds no clause.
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
    const bool local = location_.kind == Location::Kind::SQLite;
    QSqlQuery q(QSqlDatabase::database(local ? reader_ : connection_, false));
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant& v : values) q.addBindValue(v);
    const auto failed = [&](bool midway) {
        // A server that stops answering midway is no damaged file.
        QString text = named(local ? readProblem(q.lastError(), midway) : q.lastError().text());
        q.finish();
        // After a SQLite error the reader is closed, so the next read opens the file again.
        if (local) closeReader();
        return text;
    };
    if (!q.exec()) return failed(false);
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
        // A result that is not valid JSON reads back as an empty object.
        e.result = QJsonDocument::fromJson(q.value(13).toString().toUtf8()).object();
        e.key = q.value(14).toString();
        if (!row(e)) return {};
    }
    // Rows handed to row before the error stay handed.
    if (q.lastError().isValid()) return failed(true);
    return {};
}

Query<Entry> History::list(const Filter& filter) {
    Query<Entry> result;
    // On a problem, the rows read before it stay in result.
    result.problem = each(filter, [&](const Entry& e) {
        result.rows.push_back(e);
        return true;
    });
    return result;
}

Query<SummaryRow> History::summary(const std::optional<QDateTime>& since) {
    // Counts entries per UTC day, command and outcome: newest day first, commands and then
    // outcomes in ascending order within a day. The day is the first ten characters of time_utc,
    // so two entries of one command on one day, one ok and one failed, give two rows of count 1.
    // Nothing to read gives no rows and no problem.
    Query<SummaryRow> result;
    bool empty = false;
    if (!readable(result.problem, empty) || empty) return result;
    QString sql = QStringLiteral(
        "SELECT substr(time_utc, 1, 10), command, outcome, COUNT(*) "
        "FROM entries");
    if (since) sql += QStringLiteral(" WHERE time_utc >= ?");
    sql += QStringLiteral(" GROUP BY 1, 2, 3 ORDER BY 1 DESC, 2, 3");
    const bool local = location_.kind == Location::Kind::SQLite;
    QSqlQuery q(QSqlDatabase::database(local ? reader_ : connection_, false));
    q.setForwardOnly(true);
    q.prepare(sql);
    if (since) q.addBindValue(timeText(*since));
    const auto failed = [&](bool midway) {
        result.problem = named(local ? readProblem(q.lastError(), midway) : q.lastError().text());
        q.finish();
        if (local) closeReader();
        return result;
    };
    if (!q.exec()) return failed(false);
    while (q.next())
        result.rows.push_back({QDate::fromString(q.value(0).toString(), Qt::ISODate),
                               q.value(1).toString(), q.value(2).toString(), q.value(3).toInt()});
    if (q.lastError().isValid()) return failed(true);
    return result;
}

}  // namespace kivo::history
