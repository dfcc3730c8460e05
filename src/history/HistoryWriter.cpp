#include "history/HistoryWriter.h"

#include <QPointer>
#include <future>

#include "history/HistoryWords.h"
#include "history/StatementGuard.h"
#include "line/HandOver.h"

namespace kivo::history {

HistoryWriter::HistoryWriter(Location location, History::Identity identity, QObject* parent)
    : QObject(parent), location_(std::move(location)) {
    if (!kept()) {
        finished_ = true;
        return;
    }
    thread_ = std::thread([this, identity = std::move(identity)] { work(identity); });
}

HistoryWriter::~HistoryWriter() {
    end();
    join();
}

void HistoryWriter::work(History::Identity identity) {
    // Made on this thread: a database connection belongs to the thread that opened it.
    auto history = std::make_unique<History>(location_, std::move(identity));
    history->setProblemHandler([this](const QString& text) {
        troubled_ = true;
        emit problem(text);
    });
    // News such as a damaged spool set aside: shown as a problem is, and left shown (no success
    // is awaited to end it).
    history->setNoticeHandler([this](const QString& text) { emit problem(text); });
    std::unique_lock<std::mutex> lock(mutex_);
    history_ = history.get();
    if (!giveUpAt_.isForever()) history->guard().giveUpAt(giveUpAt_);
    for (;;) {
        wake_.wait(lock, [this] { return !jobs_.empty() || ending_; });
        if (jobs_.empty()) break;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    history_ = nullptr;
    lock.unlock();
    (void)history->spoolRest();
    const int left = history->spooled();
    const int lost = history->pending() - left;
    const QString spool = history->spoolPath();
    history.reset();
    lock.lock();
    left_ = left;
    lost_ = lost;
    spoolPath_ = spool;
    finished_ = true;
    lock.unlock();
    emit finished();
}

void HistoryWriter::push(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void HistoryWriter::add(Entry entry, std::function<void()> tried) {
    if (!kept() || isFinished()) {
        if (tried) tried();
        return;
    }
    push([this, entry = std::move(entry), tried = std::move(tried)]() mutable {
        History& h = *history_;
        h.add(std::move(entry));
        afterTry(h, true);
        if (tried) tried();
    });
}

void HistoryWriter::check() {
    if (!kept() || isFinished()) return;
    push([this] {
        History& h = *history_;
        afterTry(h, h.check());
    });
}

void HistoryWriter::afterTry(const History& h, bool opened) {
    if (opened && troubled_ && h.pending() == 0) {
        troubled_ = false;
        emit problemOver();
    }
    emit backlog(h.pending(), opened && !troubled_);
}

void HistoryWriter::flush() {
    if (isFinished()) return;
    std::promise<void> done;
    push([&done] { done.set_value(); });
    done.get_future().wait();
}

template <typename Row>
void HistoryWriter::read(std::function<Query<Row>(History&)> query, QObject* context,
                         std::function<void(const Query<Row>&)> done) {
    const auto deliver = [this, context = QPointer<QObject>(context),
                          done = std::move(done)](Query<Row> q) {
        QMetaObject::invokeMethod(this, handOver([context, done, q = std::move(q)] {
                                      if (context) done(q);
                                  }),
                                  Qt::QueuedConnection);
    };
    if (!kept() || isFinished()) {
        Query<Row> none;
        none.problem = kept() ? writerEndedText(location_.text()) : noHistoryKeptText();
        deliver(std::move(none));
        return;
    }
    push([this, query = std::move(query), deliver] { deliver(query(*history_)); });
}

void HistoryWriter::list(const Filter& filter, QObject* context,
                         std::function<void(const Query<Entry>&)> done) {
    read<Entry>([filter](History& h) { return h.list(filter); }, context, std::move(done));
}

void HistoryWriter::summary(const std::optional<QDateTime>& since, QObject* context,
                            std::function<void(const Query<SummaryRow>&)> done) {
    read<SummaryRow>([since](History& h) { return h.summary(since); }, context, std::move(done));
}

void HistoryWriter::end(std::chrono::milliseconds wait) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ending_ || finished_) return;
        ending_ = true;
        if (const QDeadlineTimer at(wait); at < giveUpAt_) giveUpAt_ = at;
        if (history_) history_->guard().giveUpAt(giveUpAt_);
    }
    wake_.notify_all();
}

void HistoryWriter::giveUp() {
    std::lock_guard<std::mutex> lock(mutex_);
    giveUpAt_ = QDeadlineTimer(0);
    if (history_) history_->guard().giveUp();
}

bool HistoryWriter::isFinished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

void HistoryWriter::join() {
    if (thread_.joinable()) thread_.join();
}

int HistoryWriter::left() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return left_;
}

int HistoryWriter::lost() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lost_;
}

QString HistoryWriter::spoolPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spoolPath_;
}

}  // namespace kivo::history
