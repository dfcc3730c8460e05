#include "line/EventWait.h"

#include <cmath>

namespace kivo {

EventWaiter::EventWaiter(const Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

void EventWaiter::waitUntil(double deadline) {
    if (woken_) {
        woken_ = false;
        return;
    }
    // At least 1 ms, so a loop that tests "more than" at the deadline cannot spin.
    const double left = deadline - clock_.now();
    const int ms = std::max(1, static_cast<int>(std::ceil(left * 1000.0)));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    QEventLoop* outer = loop_;
    loop_ = &loop;
    // User input is not excluded here but sorted by the window's event filter: keystrokes are
    // held for after the exchange, clicks are dropped. Excluded input would only be delivered
    // once the handler has ended, and a click made during a run would then start another.
    loop.exec(QEventLoop::AllEvents);
    loop_ = outer;
    woken_ = false;
}

void EventWaiter::wake() {
    if (loop_)
        loop_->quit();
    else
        woken_ = true;
}

}  // namespace kivo
