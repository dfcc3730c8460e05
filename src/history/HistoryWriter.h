#pragma once
#include <QDeadlineTimer>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "history/History.h"

namespace kivo::history {

// Keeps entries in the history on a thread of its own, so that a slow disk, a locked file or a
// server that never answers holds up no result, no stop and no window. Entries are stored in
// the order they were handed over; at the end, what could not be stored in time waits in the
// spool for the next run. The command line, the bench window and the production window use it.
class HistoryWriter final : public QObject {
    Q_OBJECT
  public:
    // How long the end waits for the history before leaving the rest in the spool.
    static constexpr std::chrono::milliseconds kEndWait{5000};

    HistoryWriter(Location location, History::Identity identity, QObject* parent = nullptr);
    // Ends as end() does (if it was not ended already) and waits for the thread: at most
    // kEndWait, and only when the history is slow.
    ~HistoryWriter() override;
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    const Location& location() const { return location_; }
    bool kept() const { return location_.kind != Location::Kind::None; }

    // Returns at once; the entry is stored on the writer's thread, which then calls `tried`
    // (stored, or kept to be stored later). After the end it is counted as lost (lost()) and
    // `tried` is called here.
    void add(Entry entry, std::function<void()> tried = {});
    // Stores what waits and opens the history, on the writer's thread; backlog() tells the
    // outcome. Called at the start to know a problem before the first entry, and from a timer
    // while entries wait.
    void check();
    // Waits until every entry handed over so far has been tried (tests); after the end it
    // returns at once. The signals that trying sent arrive through this thread's event loop.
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
    // Queues a job for the writer's thread; false once that thread has left its loop (nothing
    // would run the job).
    [[nodiscard]] bool push(std::function<void()>&& job);
    // After an entry or a check on the writer's thread (`opened`: the history could be opened):
    // the problem is over once nothing waits, and the backlog is told.
    void afterTry(const History& h, bool opened);
    template <typename Row>
    void read(std::function<Query<Row>(History&)> query, QObject* context,
              std::function<void(const Query<Row>&)> done);
    void work(History::Identity identity);

    Location location_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool ending_ = false;
    bool closed_ = false;  // the thread has left its loop: no job is taken any more
    bool finished_ = false;
    QDeadlineTimer giveUpAt_{QDeadlineTimer::Forever};
    History* history_ = nullptr;  // while the thread has it; its guard is reached under mutex_
    int left_ = 0;
    int lost_ = 0;
    QString spoolPath_;
    bool troubled_ = false;  // the thread's own
    std::thread thread_;
};

}  // namespace kivo::history
