/*
 * Links a Line to an AcceptorModel. Writes reach the model at the clock's current time, and pull
 * moves the bytes the model has due into input_, which reads and waits then use. On a
 * VirtualClock, waiting and advanceTo set the clock straight to the next due byte, the vanish time
 * or the deadline. On a real clock, a single-shot timer is kept aimed at the model's next due
 * byte, and an EventWaiter blocks. Vanishing is only noticed when pull or advanceTo checks for it.
 */
#include "SimLine.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>

namespace kivo::sim {

SimLine::SimLine(AcceptorModel* model, const Clock& clock, VirtualClock* virtualClock)
    : model_(model), clock_(clock), virtual_(virtualClock) {
    if (!virtual_) {
        waiter_ = std::make_unique<EventWaiter>(clock_);
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        // Each timeout delivers what is due, then aims the timer at the next byte.
        connect(&timer_, &QTimer::timeout, this, [this] {
            pull();
            armTimer();
        });
    }
}

bool SimLine::open() {
    ++opensTried;
    if (openFails) {
        failure_ = systemFailure(QStringLiteral("No such file or directory"));
        return false;
    }
    open_ = true;
    failure_ = {};
    return true;
}

bool SimLine::vanishDue() {
    if (!open_ || !vanishAt || clock_.now() < *vanishAt) return false;
    // Resetting vanishAt makes the loss happen, and lost_ run, once.
    vanishAt.reset();
    open_ = false;
    input_.clear();
    failure_ = vanishReason;
    if (lost_) lost_();
    return true;
}

void SimLine::close() {
    open_ = false;
    input_.clear();
}

bool SimLine::write(const Bytes& bytes) {
    if (!open_) return false;
    if (writeFails) {
        failure_ = systemFailure(QStringLiteral("Input/output error"));
        return false;
    }
    if (beforeWrite) beforeWrite(bytes);
    if (keepWrites) {
        writes_.push_back(bytes);
        writeTimes_.push_back(clock_.now());
    }
    if (model_) model_->receive(clock_.now(), bytes);
    if (onWrite) onWrite(bytes);
    armTimer();
    return true;
}

void SimLine::pull() {
    if (vanishDue() || !model_) return;
    if (!open_) {
        (void)model_->takeDue(clock_.now());  // lost while closed
        return;
    }
    const std::size_t had = input_.size();
    model_->takeDue(clock_.now(), input_);
    // Nothing new arrived, so nobody is woken or notified.
    if (input_.size() == had) return;
    if (waiter_) waiter_->wake();
    if (notify_) {
        if (virtual_) {
            notify_();
        } else {
            // Queued so the hook runs from the event loop, not inside a read; input_ is checked
            // again because a read may have emptied it first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (notify_ && !input_.empty()) notify_();
                },
                Qt::QueuedConnection);
        }
    }
}

void SimLine::armTimer() {
    if (virtual_ || !model_) return;
    if (auto due = model_->nextDue()) {
        const double left = *due - clock_.now();
        // Rounded up to whole milliseconds so the timer never fires early: 0.0004 s left gives 1
        // ms, an overdue byte gives 0.
        timer_.start(std::max(0, static_cast<int>(std::ceil(left * 1000.0))));
    }
}

int SimLine::bytesWaiting() {
    pull();
    return static_cast<int>(input_.size());
}

Bytes SimLine::readAll() {
    pull();
    Bytes out;
    out.swap(input_);
    return out;
}

void SimLine::discardInput() {
    pull();
    input_.clear();
}

bool SimLine::waitForInput(double deadline) {
    if (bytesWaiting() > 0) return true;
    if (virtual_) {
        // At least one tick forward, so a deadline already past still moves time on.
        double t = std::max(deadline, clock_.now() + VirtualClock::kTick);
        if (model_) {
            if (auto due = model_->nextDue(); due && *due <= deadline)
                t = std::max(*due, clock_.now());
        }
        // A vanish before t stops the clock there, so waiting sees the loss.
        if (vanishAt && *vanishAt < t) t = std::max(*vanishAt, clock_.now());
        virtual_->set(t);
    } else {
        double until = deadline;
        if (model_) {
            if (auto due = model_->nextDue()) until = std::min(until, *due);
        }
        waiter_->waitUntil(until);
    }
    return bytesWaiting() > 0;
}

void SimLine::advanceTo(double t) {
    if (!virtual_) return;
    if (vanishAt && *vanishAt <= t) {
        virtual_->set(std::max(*vanishAt, clock_.now()));
        vanishDue();
    }
    while (model_) {
        auto due = model_->nextDue();
        if (!due || *due > t) break;
        virtual_->set(*due);
        pull();
        // pull returns early without draining when the line has just vanished; taking the due
        // bytes here lets nextDue move on and the loop end.
        if (!open_) model_->takeDue(clock_.now());
    }
    virtual_->set(t);
}

}  // namespace kivo::sim
