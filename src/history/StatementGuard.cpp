/*
 * Bounds every wait on a server socket or a SQLite lock, and lets another thread end those waits
 * early. poll() waits watch a non-blocking self-pipe that giveUp and giveUpAt write to, while
 * SQLite busy-handler sleeps wait on a condition variable that the same calls and hurry notify.
 * All shared state lives under mutex_, including the give-up flag and deadline, the hurry and
 * impatience flags, the silence flag and the start time of the current busy wait. A passed give-up
 * deadline is turned into a permanent give-up the first time any caller looks; from then on
 * history waits end at once, while spool waits get a grace of kSpoolGrace.
 */
#include "history/StatementGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <cerrno>
#include <climits>

namespace kivo::history {

namespace {
// How often a SQLite busy wait looks again at the file (SQLite tells nobody when a lock goes).
constexpr std::chrono::milliseconds kBusyStep{10};

// Milliseconds for poll() until `deadline`, rounded up: a wait never ends just before it.
int pollTimeout(const QDeadlineTimer& deadline) {
    if (deadline.isForever()) return -1;
    const qint64 ns = deadline.remainingTimeNSecs();
    // A deadline already past gives 0, so poll only checks readiness and returns.
    if (ns <= 0) return 0;
    // For example, 1 ns becomes 1 ms and 1,500,000 ns becomes 2 ms, capped at INT_MAX.
    return static_cast<int>(std::min<qint64>((ns + 999'999) / 1'000'000, INT_MAX));
}
}  // namespace

StatementGuard::StatementGuard(std::chrono::milliseconds busyTimeout) : busyTimeout_(busyTimeout) {
    int fds[2];
    // Non-blocking, so wake() never stalls on a full pipe and drainWake stops once it is empty; if
    // pipe2 fails, wait polls only the socket.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
}

StatementGuard::~StatementGuard() {
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void StatementGuard::attach(QSqlDatabase& db, File file) {
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Only the SQLite driver's handle is used; any other driver is left with its own busy
    // behaviour.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return;
    if (sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData()))
        // Replaces the driver's busy time-out: a wait that can be ended from outside.
        sqlite3_busy_handler(connection, &StatementGuard::onBusy,
                             file == File::Spool ? &spoolBusy_ : &historyBusy_);
}

StatementGuard::Waited StatementGuard::wait(int socket, short events,
                                            QDeadlineTimer deadline) const {
    for (;;) {
        // Waits until the earlier of the caller's deadline and the give-up time, so poll wakes
        // when the give-up time arrives even without a wake byte.
        QDeadlineTimer until = deadline;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (givenUpLocked()) return Waited::GivenUp;
            if (giveUpAt_ < until) until = giveUpAt_;
        }
        // Checked after the give-up test, so a give-up wins over a plain time-out.
        if (deadline.hasExpired()) return Waited::TimedOut;
        pollfd ready[2] = {{socket, events, 0}, {wakeRead_, POLLIN, 0}};
        const int n = ::poll(ready, wakeRead_ >= 0 ? 2 : 1, pollTimeout(until));
        if (n < 0 && errno != EINTR) return Waited::Ready;  // the connection finds its fault
        if (n > 0 && ready[0].revents != 0) return Waited::Ready;
        // Woken by the give-up or its deadline moved: looked at again above.
        if (n > 0 && ready[1].revents != 0 && !givenUp()) drainWake();
    }
}

void StatementGuard::noteSilence() {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = true;
}

bool StatementGuard::silent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return silent_;
}

void StatementGuard::clearSilence() {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = false;
}

bool StatementGuard::mayConnect(std::chrono::milliseconds connectBound) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (givenUpLocked()) return false;
    // Refuses to start a connection that the give-up time would cut short; with 3 s left and a 5 s
    // bound, for example, it returns false.
    return giveUpAt_.isForever() ||
           giveUpAt_.remainingTimeAsDuration() > std::chrono::nanoseconds(connectBound);
}

void StatementGuard::giveUpAt(QDeadlineTimer deadline) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        giveUpAt_ = deadline;
    }
    changed_.notify_all();
    wake();
}

void StatementGuard::giveUp() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first give-up starts the spool grace, so repeated calls do not extend it.
        if (!givenUpLocked()) {
            givenUp_ = true;
            spoolUntil_ = QDeadlineTimer(kSpoolGrace);
        }
    }
    changed_.notify_all();
    wake();
}

bool StatementGuard::givenUp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return givenUpLocked();
}

bool StatementGuard::givenUpLocked() const {
    // A passed deadline is made permanent, and the grace counts from when it was first noticed
    // here.
    if (!givenUp_ && !giveUpAt_.isForever() && giveUpAt_.hasExpired()) {
        givenUp_ = true;
        spoolUntil_ = QDeadlineTimer(kSpoolGrace);
    }
    return givenUp_;
}

void StatementGuard::wake() const {
    if (wakeWrite_ < 0) return;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(wakeWrite_, &byte, 1);  // full: awake already
}

void StatementGuard::drainWake() const {
    char bytes[64];
    // Reads until the pipe is empty, where the non-blocking read returns -1.
    while (::read(wakeRead_, bytes, sizeof bytes) > 0) {
    }
}

void StatementGuard::hurry(bool on) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hurried_ = on;
    }
    // Only busy handlers are woken here; socket waits do not look at hurried_.
    changed_.notify_all();
}

StatementGuard::WithoutWaiting::WithoutWaiting(StatementGuard& guard) : guard_(guard) {
    std::lock_guard<std::mutex> lock(guard_.mutex_);
    // The previous value is saved so that nested guards restore the outer state.
    before_ = guard_.impatient_;
    guard_.impatient_ = true;
}

StatementGuard::WithoutWaiting::~WithoutWaiting() {
    std::lock_guard<std::mutex> lock(guard_.mutex_);
    guard_.impatient_ = before_;
}

int StatementGuard::onBusy(void* busy, int count) {
    const auto* b = static_cast<const Busy*>(busy);
    return b->guard->busy(count, b->file);
}

int StatementGuard::busy(int count, File file) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // SQLite passes 0 on the first call for each lock wait, which starts the busyTimeout_ clock.
    if (count == 0) busySince_ = now;
    const auto over = [&] {
        if (file == File::Spool)
            return impatient_ || hurried_ || (givenUpLocked() && spoolUntil_.hasExpired());
        return givenUpLocked();
    };
    // Returning 0 makes SQLite stop with SQLITE_BUSY, and returning 1 makes it try the lock again.
    if (over() || now - busySince_ >= busyTimeout_) return 0;
    // Sleeps at most kBusyStep, and less if a notify makes over() true; a 5000 ms busyTimeout_
    // thus allows about 500 retries.
    changed_.wait_for(lock, kBusyStep, over);
    return over() ? 0 : 1;
}

}  // namespace kivo::history
