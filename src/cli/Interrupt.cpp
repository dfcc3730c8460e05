/*
 * Sets a shared stop flag and wakes its subscribers: request queues each subscriber's wake on its
 * context's thread, and a subscriber that joins after the request is woken at once, so no waiter
 * misses a stop.
 */
#include "cli/Interrupt.h"

namespace kivo::cli {

void Interrupt::request() {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
    for (const auto& [token, entry] : entries_)
        if (entry.context)
            QMetaObject::invokeMethod(entry.context, entry.wake, Qt::QueuedConnection);
}

// Tokens only grow, so one that was unsubscribed is never handed out again.
int Interrupt::subscribe(QObject* context, std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int token = ++next_;
    entries_[token] = {context, wake};
    if (requested_) QMetaObject::invokeMethod(context, std::move(wake), Qt::QueuedConnection);
    return token;
}

void Interrupt::unsubscribe(int token) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(token);
}

}  // namespace kivo::cli
