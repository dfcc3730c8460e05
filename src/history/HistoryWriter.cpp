#include "history/HistoryWriter.h"

#include <QPointer>
#include <atomic>
#include <future>

#include "history/HistoryWords.h"
#include "history/Spool.h"
#include "history/StatementGuard.h"
#include "line/HandOver.h"

namespace kivo::history {

namespace {
// How long the spool's thread waits for another writer holding the spool before it hands the
// entries back to the history's thread (which keeps them or spools them itself).
constexpr std::chrono::milliseconds kKeeperBusyTimeout{1000};
std::atomic<int> keepers{0};
}  // namespace

HistoryWriter::HistoryWriter(Location location, History::Identity identity, QObject* parent)
    : QObject(parent), location_(std::move(location)), identity_(std::move(identity)) {
    if (!kept()) {
        finished_ = true;
        return;
    }
    keeper_ = std::thread([this] { keep(); });
    thread_ = std::thread([this] { work(); });
}

HistoryWriter::~HistoryWriter() {
    end();
    join();
}

QDeadlineTimer HistoryWriter::historyGiveUp() const {
    // The history is given up a little before the end, so that what it could not store still
    // goes into the spool by then.
    if (giveUpAt_.isForever()) return giveUpAt_;
    const qint64 at =
        giveUpAt_.deadlineNSecs() - std::chrono::nanoseconds(StatementGuard::kSpoolGrace).count();
    QDeadlineTimer t;
    t.setPreciseDeadline(0, at);
    return t;
}

void HistoryWriter::work() {
    // Made on this thread: a database connection belongs to the thread that opened it.
    auto history = std::make_unique<History>(location_, identity_);
    history->setProblemHandler([this](const QString& text) {
        troubled_ = true;
        emit problem(text);
    });
    // News such as a damaged spool set aside or a server's notice: shown as a problem is, and
    // left shown (no success is awaited to end it).
    history->setNoticeHandler([this](const QString& text) { emit problem(text); });
    std::unique_lock<std::mutex> lock(mutex_);
    history_ = history.get();
    if (!giveUpAt_.isForever()) history->guard().giveUpAt(historyGiveUp());
    for (;;) {
        // Not done while the spool's thread may still hand entries back.
        wake_.wait(lock, [this] { return !jobs_.empty() || (ending_ && keeperHolds_ == 0); });
        if (jobs_.empty()) break;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        if (!job.entry) {
            lock.unlock();
            job.task();
            lock.lock();
            continue;
        }
        // The spool's thread copies it into the spool if this try takes long.
        const std::shared_ptr<Handed> entry = job.entry;
        flight_ = entry;
        aside_ = 0;  // the spool is read afresh by this try
        Entry copy = entry->entry;
        lock.unlock();
        keeperWake_.notify_all();
        const bool stored = history->add(std::move(copy));
        afterTry(*history, true);
        lock.lock();
        flight_.reset();
        entry->settled = true;
        entry->stored = stored;
        // Stored after all: its copy leaves the spool (one still being put is taken out by the
        // spool's thread; one left behind would be stored once and then dropped).
        const bool copied = stored && entry->copy == Handed::Copy::Put;
        // No use waiting for the spool to take a copy of what is stored.
        if (stored && entry->copy == Handed::Copy::Putting && keeperGuard_)
            keeperGuard_->hurry(true);
        const std::function<void()> tried = settle(*entry);
        lock.unlock();
        if (copied) history->unspool(entry->entry.key);
        if (tried) tried();
        lock.lock();
    }
    history_ = nullptr;
    historyDone_ = true;
    const int asideInAll = asideInAll_;
    lock.unlock();
    keeperWake_.notify_all();
    (void)history->spoolRest();
    if (keeper_.joinable()) keeper_.join();
    const int lost = history->pending() - history->spooled();
    int left = 0;
    if (history->spooled() > 0 || asideInAll > 0) {
        left = history->countSpooled();
        if (left < 0) left = history->spooled() + asideInAll;
    }
    const QString spool = history->spoolPath();
    history.reset();
    lock.lock();
    left_ = left;
    lost_ += lost;  // besides the entries refused after the loop
    spoolPath_ = spool;
    finished_ = true;
    lock.unlock();
    triedChange_.notify_all();
    emit finished();
}

void HistoryWriter::keep() {
    // Made on this thread, as the history's connections are on theirs.
    StatementGuard guard(kKeeperBusyTimeout);
    Spool spool(
        spoolFileOf(location_), spoolDestinationOf(location_),
        QStringLiteral("kivo-history-keeper-%1").arg(keepers.fetch_add(1)),
        [this](const QString& text) { emit problem(text); }, guard);
    std::unique_lock<std::mutex> lock(mutex_);
    keeperGuard_ = &guard;
    if (!giveUpAt_.isForever()) guard.giveUpAt(historyGiveUp());
    for (;;) {
        // Those waiting behind the history's thread are taken; the one it is trying is copied.
        std::vector<std::shared_ptr<Handed>> taken;
        QDeadlineTimer next(QDeadlineTimer::Forever);
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if (it->entry && it->entry->spoolAt.hasExpired()) {
                taken.push_back(std::move(it->entry));
                it = jobs_.erase(it);
                continue;
            }
            if (it->entry && it->entry->spoolAt < next) next = it->entry->spoolAt;
            ++it;
        }
        std::shared_ptr<Handed> flight;
        if (flight_ && flight_->copy == Handed::Copy::None) {
            if (flight_->spoolAt.hasExpired()) {
                flight = flight_;
                flight->copy = Handed::Copy::Putting;
            } else if (flight_->spoolAt < next) {
                next = flight_->spoolAt;
            }
        }
        if (taken.empty() && !flight) {
            if (historyDone_) break;
            if (next.isForever())
                keeperWake_.wait(lock);
            else
                keeperWake_.wait_for(lock, next.remainingTimeAsDuration());
            continue;
        }
        keeperHolds_ += static_cast<int>(taken.size());
        guard.hurry(false);
        const Entry flying = flight ? flight->entry : Entry();
        lock.unlock();
        std::vector<std::shared_ptr<Handed>> put, back;
        for (const auto& h : taken) {
            QString problem;
            (spool.put(h->entry, problem) ? put : back).push_back(h);
        }
        QString problem;
        const bool copied = flight && spool.put(flying, problem);
        lock.lock();
        std::vector<std::function<void()>> tried;
        if (flight) {
            flight->copy = copied ? Handed::Copy::Put : Handed::Copy::None;
            if (copied && !flight->settled) tried.push_back(settle(*flight));
        }
        // Stored while it was being copied: the copy leaves again.
        const bool uncopy = copied && flight->settled && flight->stored;
        keeperHolds_ -= static_cast<int>(taken.size());
        aside_ += static_cast<int>(put.size());
        asideInAll_ += static_cast<int>(put.size() + (copied && !uncopy ? 1 : 0));
        for (const auto& h : put) tried.push_back(settle(*h));
        // Not in the spool: the history's thread tries them next, and keeps or spools them.
        for (auto it = back.rbegin(); it != back.rend(); ++it) {
            (*it)->spoolAt = QDeadlineTimer(QDeadlineTimer::Forever);
            jobs_.push_front(Job{*it, {}});
        }
        const int waiting = lastPending_ + aside_;
        const bool writable = lastWritable_;
        lock.unlock();
        wake_.notify_all();
        if (uncopy) (void)spool.remove(flying.key, problem);
        for (const auto& t : tried)
            if (t) t();
        if (!put.empty()) emit backlog(waiting, writable);
        lock.lock();
    }
    keeperGuard_ = nullptr;
}

std::function<void()> HistoryWriter::settle(Handed& handed) {
    if (handed.saidTried) return {};
    handed.saidTried = true;
    untried_.erase(handed.number);
    triedChange_.notify_all();
    return std::move(handed.tried);
}

bool HistoryWriter::push(std::function<void()>&& task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (historyDone_) return false;
        jobs_.push_back(Job{nullptr, std::move(task)});
    }
    wake_.notify_all();
    return true;
}

void HistoryWriter::add(Entry entry, std::function<void()> tried) {
    // Stamped here, where the action ended, not when the history gets to it.
    auto handed = std::make_shared<Handed>();
    handed->entry = stamped(std::move(entry), identity_);
    handed->tried = std::move(tried);
    handed->spoolAt = QDeadlineTimer(kSpoolAfter);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Handed over after the end: neither stored nor spooled, so counted as lost.
        if (kept() && historyDone_) ++lost_;
        if (kept() && !historyDone_) {
            handed->number = ++handed_;
            untried_.insert(handed->number);
            jobs_.push_back(Job{std::move(handed), {}});
            lock.unlock();
            wake_.notify_all();
            keeperWake_.notify_all();
            return;
        }
    }
    if (handed->tried) handed->tried();
}

void HistoryWriter::check() {
    if (!kept()) return;
    (void)push([this] {
        History& h = *history_;
        afterTry(h, h.check());
    });
}

void HistoryWriter::afterTry(const History& h, bool opened) {
    if (opened && troubled_ && h.pending() == 0) {
        troubled_ = false;
        emit problemOver();
    }
    int waiting = h.pending();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastPending_ = h.pending();
        lastWritable_ = opened && !troubled_;
        waiting += aside_;
    }
    emit backlog(waiting, opened && !troubled_);
}

void HistoryWriter::flush() {
    if (!kept()) return;
    std::promise<void> reached;
    std::future<void> done = reached.get_future();
    quint64 upTo = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        upTo = handed_;
    }
    if (!push([&reached] { reached.set_value(); })) return;
    done.wait();
    std::unique_lock<std::mutex> lock(mutex_);
    triedChange_.wait(lock,
                      [&] { return finished_ || untried_.empty() || *untried_.begin() > upTo; });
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
    if (kept() && push([this, query = std::move(query), deliver] { deliver(query(*history_)); }))
        return;
    Query<Row> none;
    none.problem = kept() ? writerEndedText(location_.text()) : noHistoryKeptText();
    deliver(std::move(none));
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
        if (history_) history_->guard().giveUpAt(historyGiveUp());
        if (keeperGuard_) keeperGuard_->giveUpAt(historyGiveUp());
    }
    wake_.notify_all();
    keeperWake_.notify_all();
}

void HistoryWriter::giveUp() {
    std::lock_guard<std::mutex> lock(mutex_);
    giveUpAt_ = QDeadlineTimer(0);
    if (history_) history_->guard().giveUp();
    if (keeperGuard_) keeperGuard_->giveUp();
}

bool HistoryWriter::isFinished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

void HistoryWriter::join() {
    if (thread_.joinable()) thread_.join();
    if (keeper_.joinable()) keeper_.join();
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
