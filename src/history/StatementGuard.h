#pragma once
#include <QDeadlineTimer>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class QSqlDatabase;
class QString;

namespace kivo::history {

struct Location;

// Bounds every wait of one history connection, from a thread of its own: a PostgreSQL statement
// (or transaction) that outlasts its time has its connection's socket shut down, so that a
// server that stops answering is a failed write, not a process held for ever; a SQLite busy
// wait (another program holding the file) ends at its time-out or at once when the history is
// given up. Thread-safe: give up and the deadline come from any thread.
class StatementGuard {
  public:
    // How long one transaction (or one read) may take before its connection is cut.
    static constexpr std::chrono::milliseconds kStatementBound{4000};
    // How long connecting to a server that never answers takes to fail (libpq's least).
    static constexpr std::chrono::seconds kConnectBound{2};

    explicit StatementGuard(std::chrono::milliseconds busyTimeout);
    ~StatementGuard();
    StatementGuard(const StatementGuard&) = delete;
    StatementGuard& operator=(const StatementGuard&) = delete;

    // Takes hold of a connection just opened: a PostgreSQL socket to cut, a SQLite file whose
    // busy waits it ends. On the connection's thread.
    void attach(QSqlDatabase& db);

    // While one of these lives, the connection is cut once `bound` has passed.
    class Armed {
      public:
        explicit Armed(StatementGuard& guard, std::chrono::milliseconds bound = kStatementBound);
        ~Armed();
        Armed(const Armed&) = delete;
        Armed& operator=(const Armed&) = delete;

      private:
        StatementGuard& guard_;
    };

    // Whether a new connection may be tried: not once given up, nor when the deadline would pass
    // before a server that never answers is found out (`connectBound`).
    bool mayConnect(std::chrono::milliseconds connectBound) const;
    // Whether the last armed stretch ended by a cut.
    bool cut() const;
    // Connects to the server once, in steps a give-up ends at once, and lets go again: whether
    // it answers at all, before Qt's connection (which nothing can cut while it connects) is
    // opened. libpq's words when it does not.
    bool answers(const Location& server, QString& problem) const;

    // Everything given up at `deadline`: the socket cut, busy waits ended, no new connection.
    void giveUpAt(QDeadlineTimer deadline);
    // Given up now.
    void giveUp();
    bool givenUp() const;

  private:
    static int onBusy(void* guard, int count);
    int busy(int count);
    void watch();
    void startWatching();   // with mutex_ held
    void shutDownSocket();  // with mutex_ held

    const std::chrono::milliseconds busyTimeout_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int socket_ = -1;  // our own duplicate of the server connection's socket
    QDeadlineTimer armedUntil_{QDeadlineTimer::Forever};
    bool armed_ = false;
    bool cut_ = false;
    bool givenUp_ = false;
    QDeadlineTimer giveUpAt_{QDeadlineTimer::Forever};
    std::chrono::steady_clock::time_point busySince_;
    bool quit_ = false;
    std::thread watchdog_;
};

}  // namespace kivo::history
