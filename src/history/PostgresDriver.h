#pragma once
#include <QSqlDriver>
#include <QSqlError>
#include <functional>
#include <vector>

#include "history/StatementGuard.h"

struct pg_conn;
struct pg_result;

namespace kivo::history {

// The history's Qt SQL driver for PostgreSQL, on libpq, in which nothing waits unbounded: the
// connection is made step by step, and every wait for the server (logging in, each statement,
// each row of a read) ends at its bound, or at once when the history is given up; a connection
// whose server stopped answering is closed and used no more. The server's notices go to
// `notice` (never to standard error). Statements run with positional parameters (?), read
// forward-only row by row or whole.
class PostgresDriver final : public QSqlDriver {
  public:
    PostgresDriver(StatementGuard& guard, std::function<void(const QString&)> notice);
    ~PostgresDriver() override;

    bool hasFeature(DriverFeature feature) const override;
    bool open(const QString& database, const QString& user, const QString& password,
              const QString& host, int port, const QString& options) override;
    void close() override;
    QSqlResult* createResult() const override;

  private:
    friend class PostgresResult;

    // Sends a statement; its number, or 0 with the error.
    quint64 send(const QString& sql, const std::vector<QVariant>& values, bool rowByRow,
                 QSqlError& error);
    // The statement's next result, waited for; null when there is none left (error invalid)
    // or the server did not answer in time (error set).
    pg_result* next(quint64 statement, QSqlError& error);
    // Reads what is left of the statement's results, so that the connection is free again.
    void finish(quint64 statement);
    // Bounded: the bytes of a statement sent.
    bool flush(QSqlError& error);
    // The connection is left: why, for every statement from now on.
    QSqlError abandon(const QString& why);
    QSqlError failure(const QString& text) const;
    static void onNotice(void* driver, const char* message);

    StatementGuard& guard_;
    std::function<void(const QString&)> notice_;
    pg_conn* connection_ = nullptr;
    QString abandoned_;       // why the connection is no longer used
    quint64 statements_ = 0;  // statements sent
    quint64 reading_ = 0;     // the statement whose results are still to be read
};

}  // namespace kivo::history
