/*
 * Connects Qt's SQL layer to a PostgreSQL server through libpq in non-blocking mode, so that every
 * wait on the socket goes through the StatementGuard with a time bound. PostgresDriver opens the
 * connection by polling, sends each statement with numbered text parameters, and reads its
 * results. It lets only one statement be read at a time: reading_ names that statement, and send()
 * first drains any earlier one. PostgresResult is the QSqlResult that runs a statement through
 * send() and next(). It either holds all rows at once or, for forward-only queries, takes them one
 * per call in single-row mode. When a wait times out, is given up or the connection breaks,
 * abandon() closes the connection, and every later call fails with the reason it kept.
 */
#include "history/PostgresDriver.h"

#include <libpq-fe.h>
#include <poll.h>

#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>
#include <cstdlib>

#include "history/HistoryWords.h"

namespace kivo::history {

namespace {

// "... WHERE a = ? AND b = ?" as the server takes it: "... WHERE a = $1 AND b = $2" (a ? within
// quotes is text).
QByteArray numbered(const QString& sql) {
    QString out;
    out.reserve(sql.size() + 8);
    // The opening quote while inside quoted text, null outside. For example, "a = '?' AND b = ?"
    // becomes "a = '?' AND b = $1".
    QChar quote;
    int n = 0;
    for (const QChar c : sql) {
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('?')) {
            out += QLatin1Char('$') + QString::number(++n);
            continue;
        }
        out += c;
    }
    return out.toUtf8();
}

QString errorText(const char* message) { return QString::fromUtf8(message).trimmed(); }

}  // namespace

// One statement's rows: all of them at once, or (forward only) one at a time as the server
// sends them, each wait bounded.
class PostgresResult final : public QSqlResult {
  public:
    explicit PostgresResult(const PostgresDriver* driver) : QSqlResult(driver) {}
    ~PostgresResult() override { cleanup(); }
    PostgresResult(const PostgresResult&) = delete;
    PostgresResult& operator=(const PostgresResult&) = delete;

  protected:
    bool reset(const QString& sql) override { return run(sql, {}); }
    bool prepare(const QString& sql) override {
        cleanup();
        prepared_ = sql;
        return true;
    }
    bool exec() override {
        std::vector<QVariant> values;
        values.reserve(boundValueCount());
        for (int i = 0; i < boundValueCount(); ++i) values.push_back(boundValue(i));
        return run(prepared_, values);
    }
    QVariant data(int field) override {
        // In row-by-row mode rows_ holds only the current row, so it is always row 0 of that
        // result.
        const int row = rowByRow_ ? 0 : at();
        if (!rows_ || field < 0 || field >= PQnfields(rows_) || row < 0 || row >= PQntuples(rows_))
            return {};
        // A SQL NULL becomes a null QString variant; every other value is handed over as its text.
        if (PQgetisnull(rows_, row, field)) return QVariant(QMetaType(QMetaType::QString));
        return QString::fromUtf8(PQgetvalue(rows_, row, field));
    }
    bool isNull(int field) override {
        const int row = rowByRow_ ? 0 : at();
        return !rows_ || field < 0 || field >= PQnfields(rows_) || row < 0 ||
               row >= PQntuples(rows_) || PQgetisnull(rows_, row, field);
    }
    bool fetch(int row) override {
        if (!isActive() || row < 0) return false;
        if (row == at()) return true;
        // Rows already read are gone, so going back fails and going forward steps through
        // fetchNext().
        if (rowByRow_ || isForwardOnly()) {
            if (row < at()) return false;
            while (at() < row)
                if (!fetchNext()) return false;
            return true;
        }
        if (!rows_ || row >= PQntuples(rows_)) return false;
        setAt(row);
        return true;
    }
    bool fetchFirst() override {
        if (!isActive()) return false;
        if (at() == 0) return true;
        // Once past the first row, a forward-only or streamed result cannot return to it.
        if (at() != QSql::BeforeFirstRow && (rowByRow_ || isForwardOnly())) return false;
        if (!rows_ || PQntuples(rows_) == 0) return false;
        setAt(0);
        return true;
    }
    bool fetchNext() override {
        if (!isActive()) return false;
        if (at() == QSql::BeforeFirstRow) return fetchFirst();
        if (!rowByRow_) return fetch(at() + 1);
        // The current row is freed before the next is asked for. When streaming_ is false, the
        // statement has already ended.
        PQclear(rows_);
        rows_ = nullptr;
        if (!streaming_) return false;
        QSqlError error;
        rows_ = own().next(statement_, error);
        // Each row arrives as its own SINGLE_TUPLE result. A TUPLES_OK result ends the rows, and
        // any other status is the server's error.
        if (rows_ && PQresultStatus(rows_) == PGRES_SINGLE_TUPLE) {
            setAt(at() + 1);
            return true;
        }
        streaming_ = false;
        if (rows_ && PQresultStatus(rows_) != PGRES_TUPLES_OK)
            error = own().failure(errorText(PQresultErrorMessage(rows_)));
        PQclear(rows_);
        rows_ = nullptr;
        // Reads what is left of the statement, so the connection can take the next one.
        own().finish(statement_);
        if (error.isValid()) setLastError(error);
        return false;
    }
    bool fetchLast() override {
        if (!isActive()) return false;
        if (rowByRow_) {
            while (fetchNext()) {
            }
            return false;  // the last row is gone once read past
        }
        if (!rows_ || PQntuples(rows_) == 0) return false;
        setAt(PQntuples(rows_) - 1);
        return true;
    }
    // Is -1 when the count is not known: rows still streaming, or a statement that is not a query.
    int size() override { return rows_ && !rowByRow_ && isSelect() ? PQntuples(rows_) : -1; }
    // PQcmdTuples gives an empty text when no count applies, which atoi turns into 0.
    int numRowsAffected() override { return rows_ ? std::atoi(PQcmdTuples(rows_)) : -1; }
    QSqlRecord record() const override {
        QSqlRecord r;
        if (!rows_ || !isSelect()) return r;
        for (int i = 0; i < PQnfields(rows_); ++i)
            r.append(
                QSqlField(QString::fromUtf8(PQfname(rows_, i)), QMetaType(QMetaType::QString)));
        return r;
    }
    void detachFromResultSet() override { cleanup(); }

  private:
    PostgresDriver& own() const {
        // driver() is the PostgresDriver whose createResult() made this result. The cast allows
        // its non-const send(), next() and finish() to be called.
        return const_cast<PostgresDriver&>(static_cast<const PostgresDriver&>(*driver()));
    }

    bool run(const QString& sql, const std::vector<QVariant>& values) {
        cleanup();
        // Forward-only queries are streamed, so a large result is never held whole.
        rowByRow_ = isForwardOnly();
        QSqlError error;
        statement_ = own().send(sql, values, rowByRow_, error);
        if (statement_ == 0) return failed(error);
        rows_ = own().next(statement_, error);
        // A null result without an error means the statement gave nothing back.
        if (!rows_) return failed(error.isValid() ? error : own().failure(noResultText()));
        switch (PQresultStatus(rows_)) {
            case PGRES_SINGLE_TUPLE:
                streaming_ = true;
                setSelect(true);
                break;
            case PGRES_TUPLES_OK: setSelect(true); break;
            case PGRES_COMMAND_OK: setSelect(false); break;
            default: {
                // The message is taken before failed() runs cleanup(), because cleanup() frees
                // rows_.
                const QSqlError refused = own().failure(errorText(PQresultErrorMessage(rows_)));
                own().finish(statement_);
                return failed(refused);
            }
        }
        if (!streaming_) {
            // The rest (the statement's end) read now: the connection is free for the next one.
            own().finish(statement_);
            statement_ = 0;
        }
        setActive(true);
        return true;
    }
    bool failed(const QSqlError& error) {
        cleanup();
        setLastError(error);
        return false;
    }
    void cleanup() {
        PQclear(rows_);
        rows_ = nullptr;
        // If the rows were not read to their end, the rest are drained here; otherwise the next
        // send() would find the connection busy.
        if (streaming_ && driver()) own().finish(statement_);
        streaming_ = false;
        statement_ = 0;
        setAt(QSql::BeforeFirstRow);
        setActive(false);
    }

    QString prepared_;
    pg_result* rows_ = nullptr;  // all rows, or (row by row) the current one
    // The number send() gave this statement; 0 when none is being read.
    quint64 statement_ = 0;
    bool rowByRow_ = false;
    bool streaming_ = false;  // rows still to come from the server
};

PostgresDriver::PostgresDriver(StatementGuard& guard, std::function<void(const QString&)> notice)
    : guard_(guard), notice_(std::move(notice)) {}

PostgresDriver::~PostgresDriver() {
    if (connection_) PQfinish(connection_);
}

bool PostgresDriver::hasFeature(DriverFeature feature) const {
    switch (feature) {
        case PreparedQueries:
        case PositionalPlaceholders:
        case Unicode:
        case QuerySize: return true;
        default: return false;
    }
}

// The password argument is ignored. libpq finds a password on its own, for example from PGPASSWORD
// or the password file.
bool PostgresDriver::open(const QString& database, const QString& user, const QString&,
                          const QString& host, int port, const QString& options) {
    close();
    // The server's own keywords from the options ("tcp_user_timeout=10000;..."), then ours.
    std::vector<QByteArray> keys, values;
    // Options are "key=value" parts split on ';'. A part with no key before its '=' is skipped, so
    // "tcp_user_timeout=10000;x" yields one pair.
    for (const QString& option : options.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = option.indexOf(QLatin1Char('='));
        if (equals <= 0) continue;
        keys.push_back(option.left(equals).trimmed().toUtf8());
        values.push_back(option.mid(equals + 1).trimmed().toUtf8());
    }
    const std::pair<const char*, QByteArray> own[] = {
        {"host", host.toUtf8()},
        {"port", QByteArray::number(port > 0 ? port : 5432)},
        {"user", user.toUtf8()},
        {"dbname", database.toUtf8()},
        {"client_encoding", "UTF8"}};
    for (const auto& [key, value] : own) {
        keys.emplace_back(key);
        values.push_back(value);
    }
    // k and v point into keys and values, which live until the call returns. libpq wants both
    // arrays ended by a null.
    std::vector<const char*> k, v;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        k.push_back(keys[i].constData());
        v.push_back(values[i].constData());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    // The last argument 0 makes libpq take dbname literally, not as a connection string.
    connection_ = PQconnectStartParams(k.data(), v.data(), 0);
    QString problem;
    if (!connection_) {
        problem = QStringLiteral("out of memory");
    } else {
        // Before anything is read: a notice while logging in goes here too.
        PQsetNoticeProcessor(connection_, &PostgresDriver::onNotice, this);
        const QDeadlineTimer bound(StatementGuard::kConnectBound);
        // Polling starts as if waiting to write. A connection that is already bad goes straight to
        // failure.
        PostgresPollingStatusType step =
            PQstatus(connection_) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
        while (step != PGRES_POLLING_OK && step != PGRES_POLLING_FAILED) {
            const StatementGuard::Waited waited = guard_.wait(
                PQsocket(connection_), step == PGRES_POLLING_READING ? POLLIN : POLLOUT, bound);
            if (waited == StatementGuard::Waited::TimedOut) {
                guard_.noteSilence();
                problem = noAnswerWithinText(StatementGuard::kConnectBound.count());
                break;
            }
            if (waited == StatementGuard::Waited::GivenUp) {
                problem = givenUpConnectingText();
                break;
            }
            step = PQconnectPoll(connection_);
        }
        // libpq's own message is used only when polling failed, not after a timeout or a give-up.
        if (step == PGRES_POLLING_FAILED) problem = errorText(PQerrorMessage(connection_));
        // Never blocks again: every wait is the guard's.
        if (problem.isEmpty() && PQsetnonblocking(connection_, 1) != 0)
            problem = errorText(PQerrorMessage(connection_));
    }
    if (!problem.isEmpty()) {
        // With connection_ null, later calls to send() report that there is no connection.
        if (connection_) PQfinish(connection_);
        connection_ = nullptr;
        setLastError(failure(problem));
        setOpenError(true);
        return false;
    }
    setOpen(true);
    setOpenError(false);
    return true;
}

void PostgresDriver::close() {
    if (connection_) PQfinish(connection_);
    connection_ = nullptr;
    abandoned_.clear();
    reading_ = 0;
    setOpen(false);
    setOpenError(false);
}

QSqlResult* PostgresDriver::createResult() const { return new PostgresResult(this); }

quint64 PostgresDriver::send(const QString& sql, const std::vector<QVariant>& values, bool rowByRow,
                             QSqlError& error) {
    // Only one statement's results can be read on the connection, so the one still open is drained
    // first.
    if (reading_ != 0) finish(reading_);
    if (!connection_) {
        // After abandon(), the reason it recorded is reported instead of the plain text for not
        // connected.
        error = failure(abandoned_.isEmpty() ? notConnectedText() : abandoned_);
        return 0;
    }
    std::vector<QByteArray> texts;
    std::vector<const char*> pointers;
    // The reserve keeps texts from moving its elements, so the pointers taken into it stay valid.
    texts.reserve(values.size());
    for (const QVariant& v : values) {
        if (v.isNull()) {
            // A null pointer is how libpq is told to send SQL NULL.
            pointers.push_back(nullptr);
            continue;
        }
        texts.push_back(v.toString().toUtf8());
        pointers.push_back(texts.back().constData());
    }
    // Every parameter is sent as text, with its type left to the server, and results come back as
    // text.
    if (!PQsendQueryParams(connection_, numbered(sql).constData(),
                           static_cast<int>(pointers.size()), nullptr, pointers.data(), nullptr,
                           nullptr, 0)) {
        const QString why = errorText(PQerrorMessage(connection_));
        // A broken connection is abandoned; any other refusal leaves it open for the next
        // statement.
        error = PQstatus(connection_) == CONNECTION_BAD ? abandon(why) : failure(why);
        return 0;
    }
    // Must be called right after sending, before any result is read.
    if (rowByRow) PQsetSingleRowMode(connection_);
    if (!flush(error)) return 0;
    // Numbers start at 1, so 0 always means that no statement is being read.
    reading_ = ++statements_;
    return reading_;
}

bool PostgresDriver::flush(QSqlError& error) {
    const QDeadlineTimer bound(StatementGuard::kStatementBound);
    for (;;) {
        // PQflush returns 1 while data remain unsent. The wait also accepts readable, since input
        // must be consumed for the sending to go on.
        const int left = PQflush(connection_);
        if (left == 0) return true;
        if (left < 0) {
            error = abandon(errorText(PQerrorMessage(connection_)));
            return false;
        }
        const StatementGuard::Waited waited =
            guard_.wait(PQsocket(connection_), POLLIN | POLLOUT, bound);
        if (waited != StatementGuard::Waited::Ready) {
            if (waited == StatementGuard::Waited::TimedOut) guard_.noteSilence();
            error = abandon(waited == StatementGuard::Waited::TimedOut
                                ? noAnswerWithinText(StatementGuard::kStatementBound.count() / 1000)
                                : givenUpWaitingText());
            return false;
        }
        if (!PQconsumeInput(connection_)) {
            error = abandon(errorText(PQerrorMessage(connection_)));
            return false;
        }
    }
}

pg_result* PostgresDriver::next(quint64 statement, QSqlError& error) {
    error = QSqlError();
    if (!connection_) {
        error = failure(abandoned_.isEmpty() ? notConnectedText() : abandoned_);
        return nullptr;
    }
    // A number other than the one being read is treated as already finished: no result and no
    // error.
    if (statement == 0 || statement != reading_) return nullptr;  // read to its end already
    const QDeadlineTimer bound(StatementGuard::kStatementBound);
    // PQisBusy stays true until a whole result has arrived, so each readable wait is followed by
    // consuming input.
    while (PQisBusy(connection_)) {
        const StatementGuard::Waited waited = guard_.wait(PQsocket(connection_), POLLIN, bound);
        if (waited != StatementGuard::Waited::Ready) {
            if (waited == StatementGuard::Waited::TimedOut) guard_.noteSilence();
            error = abandon(waited == StatementGuard::Waited::TimedOut
                                ? noAnswerWithinText(StatementGuard::kStatementBound.count() / 1000)
                                : givenUpWaitingText());
            return nullptr;
        }
        if (!PQconsumeInput(connection_)) {
            error = abandon(errorText(PQerrorMessage(connection_)));
            return nullptr;
        }
    }
    PGresult* result = PQgetResult(connection_);
    // A null result ends the statement, so the next send() has nothing to drain.
    if (!result) reading_ = 0;
    return result;
}

void PostgresDriver::finish(quint64 statement) {
    QSqlError ignored;
    while (PGresult* rest = next(statement, ignored)) PQclear(rest);
}

QSqlError PostgresDriver::abandon(const QString& why) {
    // Kept so that later sends and reads report why the connection was closed.
    abandoned_ = why;
    reading_ = 0;
    if (connection_) PQfinish(connection_);
    connection_ = nullptr;
    return failure(why);
}

QSqlError PostgresDriver::failure(const QString& text) const {
    // The text goes in as the driver's message, with no database text, and is typed as a statement
    // error.
    return QSqlError(QString(), text, QSqlError::StatementError);
}

void PostgresDriver::onNotice(void* driver, const char* message) {
    // The pointer given to PQsetNoticeProcessor in open() is this driver.
    auto* self = static_cast<PostgresDriver*>(driver);
    if (self->notice_) self->notice_(errorText(message));
}

}  // namespace kivo::history
