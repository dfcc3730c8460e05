#pragma once
#include <QDeadlineTimer>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "history/History.h"

namespace kivo::history {

class StatementGuard;

// Keeps entries in the history on a thread of its own, so that a slow disk, a locked file or a
// server that never answers holds up no result, no stop and no window. Each entry is stamped
// when it is handed over (the moment its action ended) and stored in the order handed over; one
// that the history cannot take at once (it failed, or is still busy with another after
// kSpoolAfter) goes into the spool at once, from a second thread, so that no finished entry
// waits in memory only; at the end, what could not be stored in time waits in the spool for the
// next run. The command line, the bench window and the production window use it.
class HistoryWriter final : public QObject {
    Q_OBJECT
  public:
    // How long the end waits for the history before leaving the rest in the spool.
    static constexpr std::chrono::milliseconds kEndWait{5000};
    // How long a handed-over entry waits for the history's thread before it goes into the spool
    // instead (a copy of it, when the history's thread is trying it).
    static constexpr std::chrono::milliseconds kSpoolAfter{100};

    HistoryWriter(Location location, History::Identity identity, QObject* parent = nullptr);
    // Ends as end() does (if it was not ended already) and waits for the thread: at most
    // kEndWait, and only when the history is slow.
    ~HistoryWriter() override;
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    const Location& location() const { return location_; }
    bool kept() const { return location_.kind != Location::Kind::None; }

    // Returns at once, the entry stamped (its time now when it has none); it is stored on the
    // writer's thread, or spooled, and `tried` is called then, on that thread (stored, or kept
    // to be stored later). After the end it is counted as lost (lost()) and `tried` is called
    // here.
    void add(Entry entry, std::function<void()> tried = {});
    // Stores what waits and opens the history, on the writer's thread; backlog() tells the
    // outcome. Called at the start to know a problem before the first entry, and from a timer
    // while entries wait.
    void check();
    // Waits until every entry handed over and every check asked for so far has been tried
    // (tests); after the end it returns at once. The signals that trying sent arrive through
    // this thread's event loop.
    void flush();
    // Reads on the writer's thread, after the entries handed over before; `done` runs on this
    // object's thread unless `context` is gone by then.
    void list(const Filter& filter, QObject* context,
              std::function<void(const Query<Entry>&)> done);
    // Counts per day, command and outcome since `since`, read as list() reads.
    void summary(const std::optional<QDateTime>& since, QObject* context,
                 std::function<void(const Query<SummaryRow>&)> done);

    // No more entries: those handed over are stored until `wait` has passed; then every wait
    // on the history is given up, what is left goes to the spool, the thread ends and
    // finished() is emitted. Returns at once.
    void end(std::chrono::milliseconds wait = kEndWait);
    // Gives up the history's waits now (Ctrl-C during the end); from any thread.
    void giveUp();
    bool isFinished() const;
    // Waits for the thread after end() (bounded by end's wait).
    void join();
    // After the end: the entries waiting in the spool, and those neither stored nor spooled
    // (with those handed over after the end).
    int left() const;
    int lost() const;
    QString spoolPath() const;

  signals:
    // The history could not be opened or written, and why; once, until a write succeeds again.
    // Emitted on the writer's thread.
    void problem(const QString& text);
    // Every entry is stored again after a problem.
    void problemOver();
    // After each entry and each check: the entries not yet in the history (held, or waiting in
    // the spool) and whether the last try to write succeeded. Emitted on the writer's thread.
    void backlog(int waiting, bool writable);
    // The thread has ended (after end()).
    void finished();

  private:
    // An entry handed over, until it is stored or spooled; shared by the two threads.
    struct Handed {
        Entry entry;
        std::function<void()> tried;
        QDeadlineTimer spoolAt;  // when the spool gets it (or a copy) if the history has not
        quint64 number = 0;
        bool saidTried = false;  // `tried` called: stored, spooled or copied into the spool
        // The history's thread trying it: whether a copy is in the spool, and how its try ended.
        enum class Copy { None, Putting, Put } copy = Copy::None;
        bool settled = false;
        bool stored = false;
    };
    struct Job {
        std::shared_ptr<Handed> entry;
        std::function<void()> task;  // a check or a read
    };

    // Queues a task for the history's thread; false once that thread has left its loop (nothing
    // is left in the queue unrun).
    bool push(std::function<void()>&& task);
    // After an entry or a check on the writer's thread (`opened`: the history could be opened):
    // the problem is over once nothing waits, and the backlog is told.
    void afterTry(const History& h, bool opened);
    template <typename Row>
    void read(std::function<Query<Row>(History&)> query, QObject* context,
              std::function<void(const Query<Row>&)> done);
    // The history's thread: entries and tasks in order.
    void work();
    // The spool's thread: entries the history has not taken in time go into the spool.
    void keep();
    // When the history (after its spool grace) is given up, from giveUpAt_.
    QDeadlineTimer historyGiveUp() const;  // with mutex_ held
    // The first time an entry is kept (stored, spooled or copied): its `tried`, to be called
    // without mutex_ held.
    std::function<void()> settle(Handed& handed);  // with mutex_ held

    Location location_;
    History::Identity identity_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;         // the history's thread
    std::condition_variable keeperWake_;   // the spool's thread
    std::condition_variable triedChange_;  // flush()
    std::deque<Job> jobs_;
    std::shared_ptr<Handed> flight_;  // the entry the history's thread is trying
    quint64 handed_ = 0;
    std::set<quint64> untried_;  // entries neither stored nor spooled yet
    int keeperHolds_ = 0;        // entries the spool's thread is putting into the spool
    int aside_ = 0;              // entries it put there since the history's thread last tried
    int asideInAll_ = 0;
    int lastPending_ = 0;  // the history's thread's last count of entries not in the history
    bool lastWritable_ = true;
    bool ending_ = false;
    bool historyDone_ = false;  // the history's thread has taken its last job
    bool finished_ = false;
    QDeadlineTimer giveUpAt_{QDeadlineTimer::Forever};
    History* history_ = nullptr;  // while the thread has it; its guard is reached under mutex_
    StatementGuard* keeperGuard_ = nullptr;  // the spool's thread's, while it has it
    int left_ = 0;
    int lost_ = 0;
    QString spoolPath_;
    bool troubled_ = false;  // the thread's own
    std::thread keeper_;
    std::thread thread_;
};

}  // namespace kivo::history
