/*
 * Keeps entries waiting for a history in a shared SQLite table, one row per entry, each tagged
 * with its destination and unique key. Every public call goes through attempt, which opens the
 * file on first use and runs one statement. Opening runs connect, then examine, then the WAL and
 * sync settings and the table, and finally re-inserts any salvaged rows. When a statement or the
 * check finds damage, setAside renames the file and its logs, salvage copies the readable rows
 * into salvaged_, and the statement is retried once on a fresh file. fail closes the connection
 * and clears opened_, so the next call reopens from scratch, while held_ keeps whether the last
 * failure was a lock held by someone else.
 */
#include "history/Spool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

#include "history/HistoryWords.h"
#include "history/SqliteErrors.h"
#include "history/StatementGuard.h"
#include "history/StoredText.h"

namespace kivo::history {

namespace {

// An entry as the spool keeps it: every field, its key too.
QByteArray spoolText(const Entry& e) {
    // toJson leaves out the key, so it is added here, and the spooled text therefore carries every
    // field.
    QJsonObject o = toJson(e);
    o.insert(QStringLiteral("key"), e.key);
    return compact(o);
}

Entry fromSpoolText(const QString& text) {
    // Text that does not parse gives an empty object, so every field comes back empty or 0, and
    // any missing field does the same.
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

// Only its owner may read a file (the spool holds results); an existing one is tightened.
void ownerOnly(const QString& path) {
    // The WAL and shared-memory files hold the same rows, so each one is tightened as well
    // whenever it exists as a file.
    for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        if (QFileInfo(file).isFile())
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
}

}  // namespace

Spool::Spool(QString path, QString destination, QString connection,
             std::function<void(const QString&)> notice, StatementGuard& guard)
    : path_(std::move(path)),
      destination_(std::move(destination)),
      connection_(std::move(connection)),
      notice_(std::move(notice)),
      guard_(guard) {}
Spool::~Spool() {
    // Both the main connection and the salvage connection are closed before their names are
    // removed from Qt's registry.
    for (const QString& name : {connection_, connection_ + QStringLiteral("-salvage")}) {
        if (!QSqlDatabase::contains(name)) continue;
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

template <class Statement>
bool Spool::attempt(QString& problem, const Statement& statement) {
    // Reset so that held() describes only the outcome of this call.
    held_ = false;
    // There are two turns at most: the second runs on the fresh spool left by setAside, and damage
    // found there fails instead of setting aside again.
    for (int turn = 0; turn < 2; ++turn) {
        if (!open(problem)) return false;
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        if (statement(q)) return true;
        const QSqlError error = q.lastError();
        // Releases the statement before setAside closes and renames the file.
        q.finish();
        if (turn == 0 && damage(error)) {
            if (!setAside(error.text(), problem)) return false;
            continue;
        }
        return fail(error, problem);
    }
    return false;
}

bool Spool::waiting(std::vector<Entry>& entries, QString& problem) {
    entries.clear();
    // With no file and no open connection nothing can be waiting, and the file is not created just
    // to read it.
    if (!opened_ && !QFileInfo(path_).isFile()) return true;
    return attempt(problem, [&](QSqlQuery& q) {
        // Cleared inside the statement because it can run twice, and rows from a failed first turn
        // would otherwise be duplicated.
        entries.clear();
        q.setForwardOnly(true);
        q.prepare(
            QStringLiteral("SELECT entry_key, entry FROM spool WHERE destination = ? ORDER BY id"));
        q.addBindValue(destination_);
        if (!q.exec()) return false;
        while (q.next()) {
            entries.push_back(fromSpoolText(q.value(1).toString()));
            // The key column is the one remove() matches, so it overrides whatever key the JSON
            // carried.
            entries.back().key = q.value(0).toString();  // the row's own, to delete it by
        }
        // next() returns false both at the end and on an error, so the error is checked to tell
        // them apart.
        return !q.lastError().isValid();
    });
}

bool Spool::put(const Entry& entry, QString& problem) {
    return attempt(problem, [&](QSqlQuery& q) {
        // Since entry_key is UNIQUE, putting the same key again keeps the first row and still
        // reports success.
        q.prepare(QStringLiteral(
            "INSERT OR IGNORE INTO spool (destination, entry_key, entry) VALUES (?, ?, ?)"));
        q.addBindValue(destination_);
        q.addBindValue(entry.key);
        q.addBindValue(QString::fromUtf8(spoolText(entry)));
        return q.exec();
    });
}

bool Spool::count(int& entries, QString& problem) {
    entries = 0;
    if (!opened_ && !QFileInfo(path_).isFile()) return true;
    return attempt(problem, [&](QSqlQuery& q) {
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM spool WHERE destination = ?"));
        q.addBindValue(destination_);
        if (!q.exec() || !q.next()) return false;
        entries = q.value(0).toInt();
        return true;
    });
}

bool Spool::remove(const QString& key, QString& problem) {
    return attempt(problem, [&](QSqlQuery& q) {
        // Matches on the key alone, whatever the destination, since keys are unique across the
        // whole table.
        q.prepare(QStringLiteral("DELETE FROM spool WHERE entry_key = ?"));
        q.addBindValue(key);
        return q.exec();
    });
}

bool Spool::connect(QString& problem) {
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder)) {
        problem = folderNotMadeText(folder);
        return false;
    }
    // The file is made empty beforehand so that ownerOnly can restrict it before SQLite writes any
    // rows into it.
    if (!QFileInfo::exists(path_)) {
        QFile made(path_);
        if (made.open(QIODevice::WriteOnly | QIODevice::Append)) made.close();
    }
    ownerOnly(path_);
    // The registered connection is reused when the spool is reopened after a close or a set-aside.
    QSqlDatabase db = QSqlDatabase::contains(connection_)
                          ? QSqlDatabase::database(connection_, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    if (!db.isValid()) {
        problem = driverMissingText(QStringLiteral("QSQLITE"));
        return false;
    }
    db.setDatabaseName(path_);
    if (!db.open()) {
        problem = db.lastError().text();
        return false;
    }
    // Put in place on every successful connect, so SQLite busy waits on this file go through the
    // guard.
    guard_.attach(db, StatementGuard::File::Spool);
    return true;
}

bool Spool::examine(QString& wrong, QString& problem) {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // A damage error counts as a finding, returning true with wrong set; any other error is a
    // failure that sets problem and held_.
    const auto failed = [&] {
        if (damage(q.lastError())) {
            wrong = q.lastError().text();
            return true;
        }
        problem = q.lastError().text();
        held_ = kivo::history::held(q.lastError());
        return false;
    };
    if (!q.exec(QStringLiteral("PRAGMA quick_check"))) return failed();
    QStringList found;
    while (q.next()) found << q.value(0).toString();
    if (q.lastError().isValid()) return failed();
    // quick_check yields exactly one row saying ok on a sound file; otherwise its first message,
    // whitespace collapsed, describes the damage.
    if (found != QStringList{QStringLiteral("ok")}) {
        wrong = spoolDamagedText(found.value(0).simplified());
        return true;
    }
    if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                               "name NOT LIKE 'sqlite\\_%' ESCAPE '\\'")))
        return failed();
    QStringList tables;
    while (q.next()) tables << q.value(0).toString();
    // A file with no user tables is a new spool, and open creates the table in it.
    if (tables.isEmpty()) return true;
    if (tables != QStringList{QStringLiteral("spool")}) {
        wrong = notASpoolTablesText(tables);
        return true;
    }
    if (!q.exec(QStringLiteral("PRAGMA table_info(spool)"))) return failed();
    QStringList columns;
    while (q.next()) columns << q.value(1).toString();
    // The names must match the table open creates, in the same order.
    if (columns != QStringList{"id", "destination", "entry_key", "entry"})
        wrong = notASpoolColumnsText(columns);
    return true;
}

bool Spool::open(QString& problem) {
    if (opened_) return true;
    if (!connect(problem)) return false;
    QString wrong;
    // examine has already set problem, so said=false keeps it from being overwritten by an empty
    // error.
    if (!examine(wrong, problem)) return fail(QSqlError(), problem, false);
    // After a set-aside the path no longer exists, so the recursive open makes a new file and
    // loads salvaged_ into it.
    if (!wrong.isEmpty()) return setAside(wrong, problem) && open(problem);
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    // An entry put is on the disk (its log synced) before put() returns: a power cut or a kill
    // loses none that was put.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
        !q.exec(QStringLiteral("PRAGMA synchronous=FULL")) ||
        !q.exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS spool (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " destination TEXT NOT NULL, entry_key TEXT NOT NULL UNIQUE,"
                           " entry TEXT NOT NULL)")))
        return fail(q.lastError(), problem);
    // Tightened again because switching to WAL can leave -wal and -shm files next to the spool.
    ownerOnly(path_);
    if (!salvaged_.empty()) {
        // Ahead of whatever comes next, as they came before it.
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) return fail(q.lastError(), problem);
        q.prepare(QStringLiteral(
            "INSERT OR IGNORE INTO spool (destination, entry_key, entry) VALUES (?, ?, ?)"));
        for (const Row& r : salvaged_) {
            q.addBindValue(r.destination);
            q.addBindValue(r.key);
            q.addBindValue(r.entry);
            if (!q.exec()) {
                const QSqlError error = q.lastError();
                // Run on a separate query because q still holds the prepared insert.
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                return fail(error, problem);
            }
        }
        if (!q.exec(QStringLiteral("COMMIT"))) return fail(q.lastError(), problem);
        // Cleared only after the commit has succeeded.
        salvaged_.clear();
    }
    opened_ = true;
    return true;
}

bool Spool::setAside(const QString& wrong, QString& problem) {
    QSqlDatabase::database(connection_, false).close();
    opened_ = false;
    // The stamp is UTC to the second; a second set-aside in the same second gets -2, then -3, and
    // so on appended after it.
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path_ + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path_ + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    if (!QFile::rename(path_, aside)) {
        problem = spoolNotSetAsideText(path_, wrong);
        return false;
    }
    // The logs keep the same suffix as the moved file, so the copy set aside is still read
    // together with its WAL.
    for (const char* log : {"-wal", "-shm"})
        if (QFileInfo::exists(path_ + QLatin1String(log)))
            QFile::rename(path_ + QLatin1String(log), aside + QLatin1String(log));
    ownerOnly(aside);
    // The number of rows this set-aside recovered is the size difference, and that is what the
    // notice reports.
    const std::size_t before = salvaged_.size();
    salvage(aside);
    notice_(
        spoolSetAsideText(path_, wrong, aside, static_cast<qsizetype>(salvaged_.size() - before)));
    return true;
}

void Spool::salvage(const QString& aside) {
    const QString name = connection_ + QStringLiteral("-salvage");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(aside);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSet<QString> keys;
            // An ascending read stops at damage, and a descending read then picks up rows beyond
            // it from the end; keys already seen are skipped so overlap between the two is not
            // copied twice.
            for (const char* order : {"ASC", "DESC"}) {
                QSqlQuery q(db);
                q.setForwardOnly(true);
                // If the table cannot be queried at all, nothing more is tried.
                if (!q.exec(QStringLiteral("SELECT destination, entry_key, entry FROM spool "
                                           "ORDER BY id %1")
                                .arg(QLatin1String(order))))
                    break;
                std::vector<Row> rows;
                while (q.next()) {
                    Row r{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
                    // Rows without a key are dropped, since keys are what remove deletes by and
                    // what de-duplicates here.
                    if (r.key.isEmpty() || keys.contains(r.key)) continue;
                    keys.insert(r.key);
                    rows.push_back(std::move(r));
                }
                if (QLatin1String(order) == QLatin1String("DESC"))
                    std::reverse(rows.begin(), rows.end());
                salvaged_.insert(salvaged_.end(), rows.begin(), rows.end());
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// With said=false, problem and held_ stay as the caller already set them.
bool Spool::fail(const QSqlError& error, QString& problem, bool said) {
    if (said) problem = error.text();
    if (said) held_ = kivo::history::held(error);
    QSqlDatabase::database(connection_, false).close();
    opened_ = false;
    return false;
}

}  // namespace kivo::history
