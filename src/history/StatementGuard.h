#pragma once
#include <QDeadlineTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>

class QSqlDatabase;

namespace kivo::history {

// Bounds every wait of one history: a server's answers (each wait of the PostgreSQL connection
// goes through wait()), a SQLite busy wait (another program holding the file or the spool), and
// all of them at once when the history is given up. Thread-safe: the give-up and its deadline
// come from any thread; the waits are the history's own thread's.
class StatementGuard {
  public:
    // How long a server may leave a statement (or one row of a read) unanswered.
    static constexpr std::chrono::milliseconds kStatementBound{4000};
    // How long reaching a server and logging in may take.
    static constexpr std::chrono::seconds kConnectBound{2};

    explicit StatementGuard(std::chrono::milliseconds busyTimeout);
    ~StatementGuard();
    StatementGuard(const StatementGuard&) = delete;
    StatementGuard& operator=(const StatementGuard&) = delete;

    // How long the spool is waited for after the history was given up: what could not be stored
    // still goes there when another writer holds the spool for a moment.
    static constexpr std::chrono::milliseconds kSpoolGrace{250};

    // A SQLite connection just opened (the history's file, or the spool): its busy waits end at
    // the busy time-out, when the history is given up (the spool's kSpoolGrace later), or at
    // once while a WithoutWaiting lives (the spool's). On the connection's thread.
    enum class File { History, Spool };
    void attach(QSqlDatabase& db, File file = File::History);

    enum class Waited { Ready, TimedOut, GivenUp };
    // Until `socket` is ready (`events` as poll() takes them), `deadline` passes or the history
    // is given up: whichever comes first. Blocks; wakes at once on a give-up.
    [[nodiscard]] Waited wait(int socket, short events, QDeadlineTimer deadline) const;
    // A wait of the server's that ended by its bound, since the last clearSilence().
    void noteSilence();
    bool silent() const;
    void clearSilence();

    // Whether a new connection may be tried: not once given up, nor when the give-up would come
    // before a server that never answers is found out (`connectBound`).
    bool mayConnect(std::chrono::milliseconds connectBound) const;

    // Everything given up at `deadline`: the waits end, busy waits too, no new connection.
    void giveUpAt(QDeadlineTimer deadline);
    // Given up now.
    void giveUp();
    bool givenUp() const;

    // From any thread: the spool's busy waits end at once (on), or wait again (off).
    void hurry(bool on);

    // While one lives, a SQLite busy wait of this guard's connections ends at once (a spool that
    // someone else holds is not waited for when a history can do without it).
    class WithoutWaiting {
      public:
        explicit WithoutWaiting(StatementGuard& guard);
        ~WithoutWaiting();
        WithoutWaiting(const WithoutWaiting&) = delete;
        WithoutWaiting& operator=(const WithoutWaiting&) = delete;

      private:
        StatementGuard& guard_;
        bool before_;
    };

  private:
    struct Busy {
        StatementGuard* guard;
        File file;
    };
    static int onBusy(void* busy, int count);
    int busy(int count, File file);
    bool givenUpLocked() const;  // with mutex_ held
    void wake() const;
    void drainWake() const;

    const std::chrono::milliseconds busyTimeout_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    mutable bool givenUp_ = false;
    QDeadlineTimer giveUpAt_{QDeadlineTimer::Forever};
    mutable QDeadlineTimer spoolUntil_{QDeadlineTimer::Forever};  // once given up
    Busy historyBusy_{this, File::History};
    Busy spoolBusy_{this, File::Spool};
    bool impatient_ = false;
    bool hurried_ = false;
    bool silent_ = false;
    std::chrono::steady_clock::time_point busySince_;
    // Written to on a give-up (and when its deadline moves): a wait on a socket wakes at once.
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};

}  // namespace kivo::history
