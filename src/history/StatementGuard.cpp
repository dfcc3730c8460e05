#include "history/StatementGuard.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <cerrno>

#include "history/History.h"
#include "history/HistoryWords.h"

namespace kivo::history {

namespace {
// How often a SQLite busy wait looks again at the file, and a connection being made looks
// whether it was given up.
constexpr std::chrono::milliseconds kBusyStep{10};
constexpr int kConnectStepMs = 20;

// The driver's handle, by the names Qt may give its type (the typedef's or the struct's).
template <typename Handle>
Handle* handleOf(const QVariant& v, std::initializer_list<const char*> types) {
    if (!v.isValid()) return nullptr;
    for (const char* type : types)
        if (qstrcmp(v.typeName(), type) == 0) return *static_cast<Handle* const*>(v.constData());
    return nullptr;
}
}  // namespace

StatementGuard::StatementGuard(std::chrono::milliseconds busyTimeout) : busyTimeout_(busyTimeout) {}

StatementGuard::~StatementGuard() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    if (socket_ >= 0) ::close(socket_);
}

void StatementGuard::attach(QSqlDatabase& db) {
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (sqlite3* file = handleOf<sqlite3>(handle, {"sqlite3*"})) {
        // Replaces the driver's busy time-out: a wait that can be ended from outside.
        sqlite3_busy_handler(file, &StatementGuard::onBusy, this);
        return;
    }
    if (PGconn* server = handleOf<PGconn>(handle, {"PGconn*", "pg_conn*"})) {
        // A duplicate of our own: cutting it never touches a descriptor the library has closed
        // and the system given to someone else.
        const int own = PQsocket(server) >= 0 ? ::fcntl(PQsocket(server), F_DUPFD_CLOEXEC, 0) : -1;
        std::lock_guard<std::mutex> lock(mutex_);
        if (socket_ >= 0) ::close(socket_);
        socket_ = own;
        if (givenUp_) shutDownSocket();
        startWatching();
    }
}

StatementGuard::Armed::Armed(StatementGuard& guard, std::chrono::milliseconds bound)
    : guard_(guard) {
    {
        std::lock_guard<std::mutex> lock(guard_.mutex_);
        guard_.armed_ = true;
        guard_.cut_ = false;
        guard_.armedUntil_ = QDeadlineTimer(bound);
        guard_.startWatching();
    }
    guard_.changed_.notify_all();
}

StatementGuard::Armed::~Armed() {
    std::lock_guard<std::mutex> lock(guard_.mutex_);
    guard_.armed_ = false;
}

bool StatementGuard::mayConnect(std::chrono::milliseconds connectBound) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (givenUp_) return false;
    return giveUpAt_.isForever() ||
           giveUpAt_.remainingTimeAsDuration() > std::chrono::nanoseconds(connectBound);
}

bool StatementGuard::cut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cut_ || givenUp_;
}

bool StatementGuard::answers(const Location& server, QString& problem) const {
    const QByteArray host = server.host.toUtf8(), port = QByteArray::number(server.port),
                     user = server.user.toUtf8(), database = server.database.toUtf8(),
                     timeout = QByteArray::number(kConnectBound.count());
    const char* const keywords[] = {"host", "port", "user", "dbname", "connect_timeout", nullptr};
    const char* const values[] = {host.constData(),     port.constData(),    user.constData(),
                                  database.constData(), timeout.constData(), nullptr};
    PGconn* c = PQconnectStartParams(keywords, values, 0);
    const QDeadlineTimer bound(kConnectBound);
    PostgresPollingStatusType step =
        c && PQstatus(c) != CONNECTION_BAD ? PGRES_POLLING_WRITING : PGRES_POLLING_FAILED;
    while (step != PGRES_POLLING_OK && step != PGRES_POLLING_FAILED) {
        if (givenUp() || bound.hasExpired()) break;
        pollfd ready{PQsocket(c),
                     static_cast<short>(step == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int n = ::poll(&ready, 1, kConnectStepMs);
        if (n > 0 || (n < 0 && errno != EINTR)) step = PQconnectPoll(c);
    }
    const bool ok = step == PGRES_POLLING_OK;
    if (!ok)
        problem =
            step == PGRES_POLLING_FAILED && c
                ? QString::fromUtf8(PQerrorMessage(c)).trimmed()
                : (givenUp() ? givenUpConnectingText() : noAnswerWithinText(kConnectBound.count()));
    if (c) PQfinish(c);
    return ok;
}

void StatementGuard::giveUpAt(QDeadlineTimer deadline) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        giveUpAt_ = deadline;
        startWatching();
    }
    changed_.notify_all();
}

void StatementGuard::giveUp() { giveUpAt(QDeadlineTimer(0)); }

bool StatementGuard::givenUp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return givenUp_;
}

int StatementGuard::onBusy(void* guard, int count) {
    return static_cast<StatementGuard*>(guard)->busy(count);
}

int StatementGuard::busy(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) busySince_ = now;
    if (givenUp_ || now - busySince_ >= busyTimeout_) return 0;
    changed_.wait_for(lock, kBusyStep, [this] { return givenUp_; });
    return givenUp_ ? 0 : 1;
}

void StatementGuard::startWatching() {
    if (!watchdog_.joinable()) watchdog_ = std::thread([this] { watch(); });
}

void StatementGuard::shutDownSocket() {
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

void StatementGuard::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!givenUp_ && giveUpAt_.hasExpired()) {
            givenUp_ = true;
            shutDownSocket();
            changed_.notify_all();  // the busy waits
            continue;
        }
        if (armed_ && armedUntil_.hasExpired()) {
            armed_ = false;
            cut_ = true;
            shutDownSocket();
            continue;
        }
        QDeadlineTimer next = givenUp_ ? QDeadlineTimer(QDeadlineTimer::Forever) : giveUpAt_;
        if (armed_ && armedUntil_ < next) next = armedUntil_;
        if (next.isForever())
            changed_.wait(lock);
        else
            changed_.wait_for(lock, next.remainingTimeAsDuration());
    }
}

}  // namespace kivo::history
