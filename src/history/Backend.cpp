#include "history/Backend.h"

#include <QDir>
#include <QFileInfo>

#include "history/HistoryWords.h"
#include "history/PostgresDriver.h"
#include "history/StatementGuard.h"

namespace kivo::history {

namespace {

class SqliteBackend final : public Backend {
  public:
    explicit SqliteBackend(QString path) : path_(std::move(path)) {}
    QString driver() const override { return QStringLiteral("QSQLITE"); }
    QSqlDatabase add(const QString& name, StatementGuard&,
                     std::function<void(const QString&)>) const override {
        return QSqlDatabase::addDatabase(driver(), name);
    }
    bool prepare(QString& problem) const override {
        const QString folder = QFileInfo(path_).absolutePath();
        if (QDir().mkpath(folder)) return true;
        problem = folderNotMadeText(folder);
        return false;
    }
    bool exists() const override { return QFileInfo(path_).isFile(); }
    void configure(QSqlDatabase& db) const override {
        db.setDatabaseName(path_);
        db.setConnectOptions(
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(History::kBusyTimeoutMs));
    }
    QStringList afterOpen() const override {
        // Readers never wait for a writer, and writers of several processes take turns.
        return {QStringLiteral("PRAGMA journal_mode=WAL")};
    }
    // Takes the write lock at once: a deferred transaction could not wait for it.
    QString beginWrite() const override { return QStringLiteral("BEGIN IMMEDIATE"); }
    QString schemaLock() const override { return {}; }
    QString idColumn() const override {
        return QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    }

  private:
    QString path_;
};

class PostgresBackend final : public Backend {
  public:
    explicit PostgresBackend(Location location) : location_(std::move(location)) {}
    QString driver() const override { return QStringLiteral("PostgreSQL"); }
    // The tool's own driver: no wait of it is unbounded, and the server's notices are ours.
    QSqlDatabase add(const QString& name, StatementGuard& guard,
                     std::function<void(const QString&)> notice) const override {
        return QSqlDatabase::addDatabase(new PostgresDriver(guard, std::move(notice)), name);
    }
    bool prepare(QString&) const override { return true; }
    bool exists() const override { return true; }
    void configure(QSqlDatabase& db) const override {
        db.setHostName(location_.host);
        db.setPort(location_.port);
        db.setUserName(location_.user);
        db.setDatabaseName(location_.database);
        // Connecting and every answer are bounded by the driver; the system gives up on a
        // server that vanished with our bytes unacknowledged after kSilentServerMs. libpq
        // itself takes PGPASSWORD or .pgpass.
        db.setConnectOptions(QStringLiteral("tcp_user_timeout=%1").arg(kSilentServerMs));
    }
    QStringList afterOpen() const override {
        // The server's notices ("relation already exists") are not the user's business.
        // The server ends a slow statement itself, before the guard has to cut the connection.
        return {QStringLiteral("SET lock_timeout = %1").arg(kServerStatementMs),
                QStringLiteral("SET statement_timeout = %1").arg(kServerStatementMs),
                QStringLiteral("SET client_min_messages = warning")};
    }
    QString beginWrite() const override { return QStringLiteral("BEGIN"); }
    // Two writers creating the tables at once would collide in the catalogue.
    QString schemaLock() const override {
        return QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLockKey);
    }
    QString idColumn() const override { return QStringLiteral("BIGSERIAL PRIMARY KEY"); }

  private:
    static constexpr int kServerStatementMs = 3000;
    static constexpr int kSilentServerMs = 10000;
    static constexpr qint64 kSchemaLockKey = 0x4b49564f;  // any number the tool alone uses
    Location location_;
};

}  // namespace

std::unique_ptr<Backend> makeBackend(const Location& location) {
    switch (location.kind) {
        case Location::Kind::SQLite: return std::make_unique<SqliteBackend>(location.path);
        case Location::Kind::PostgreSQL: return std::make_unique<PostgresBackend>(location);
        case Location::Kind::None: break;
    }
    return nullptr;
}

}  // namespace kivo::history
