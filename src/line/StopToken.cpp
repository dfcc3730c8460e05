/*
 * Registers wake-ups under one mutex and posts them as queued calls to their contexts' threads:
 * request() posts every registered one, and subscribe() posts a late subscriber's at once.
 */
#include "line/StopToken.h"

#include "line/HandOver.h"

namespace kivo {

void StopToken::request() {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
    // Entries whose context object has since been deleted are skipped.
    for (const auto& [subscription, entry] : entries_)
        if (entry.context)
            QMetaObject::invokeMethod(entry.context, handOver(entry.wake), Qt::QueuedConnection);
}

int StopToken::subscribe(QObject* context, std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int subscription = ++next_;
    entries_[subscription] = {context, wake};
    if (requested_)
        QMetaObject::invokeMethod(context, handOver(std::move(wake)), Qt::QueuedConnection);
    return subscription;
}

void StopToken::unsubscribe(int subscription) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(subscription);
}

}  // namespace kivo
