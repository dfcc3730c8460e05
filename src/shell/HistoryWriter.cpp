/*
 * Stores history entries on a thread of its own. The constructor starts that thread only when a
 * location is kept, then opens the history there with a queued call. Each add is queued to the
 * same worker object, so entries are stored in the order they were handed over. flush and the
 * destructor block on that queue. Problems and notices are posted back to the owner's thread as
 * the problem signal, and problemOver follows once nothing is pending.
 */
#include "shell/HistoryWriter.h"

namespace kivo::ui {

HistoryWriter::HistoryWriter(history::Location location, history::History::Identity identity,
                             QObject* parent)
    : QObject(parent), location_(std::move(location)) {
    // With no history kept, no thread or worker exists, so add and flush do nothing.
    if (!kept()) return;
    thread_.setObjectName(QStringLiteral("history"));
    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    thread_.start();
    // Made on its thread: a database connection belongs to the thread that opened it.
    QMetaObject::invokeMethod(
        worker_,
        [this, location = location_, identity = std::move(identity)] {
            history_ = std::make_unique<history::History>(location, identity);
            history_->setProblemHandler([this](const QString& text) {
                troubled_ = true;
                QMetaObject::invokeMethod(
                    this, [this, text] { emit problem(text); }, Qt::QueuedConnection);
            });
            // News such as a damaged spool set aside: shown as a problem is, and left shown
            // (no success is awaited to end it).
            history_->setNoticeHandler([this](const QString& text) {
                QMetaObject::invokeMethod(
                    this, [this, text] { emit problem(text); }, Qt::QueuedConnection);
            });
        },
        Qt::QueuedConnection);
}

HistoryWriter::~HistoryWriter() {
    if (!worker_) return;
    // Queued behind every earlier add, so those run first; the history is then destroyed on the
    // thread that opened it.
    QMetaObject::invokeMethod(
        worker_, [this] { history_.reset(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete worker_;
}

void HistoryWriter::add(history::Entry entry) {
    if (!worker_) return;
    QMetaObject::invokeMethod(
        worker_,
        [this, entry = std::move(entry)]() mutable {
            history_->add(std::move(entry));
            // After a problem, zero pending means every entry is stored again, so problemOver is
            // sent once.
            if (troubled_ && history_->pending() == 0) {
                troubled_ = false;
                QMetaObject::invokeMethod(
                    this, [this] { emit problemOver(); }, Qt::QueuedConnection);
            }
        },
        Qt::QueuedConnection);
}

void HistoryWriter::flush() {
    // An empty blocking call returns only after every add queued before it has run.
    if (worker_)
        QMetaObject::invokeMethod(
            worker_, [] {}, Qt::BlockingQueuedConnection);
}

}  // namespace kivo::ui
