#pragma once
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include "link/Clock.h"

namespace kivo {

// Blocks in a nested event loop until wake() or the deadline. The window keeps painting and
// timers and port notifiers run, but no user input is delivered meanwhile.
class EventWaiter : public QObject {
    Q_OBJECT
public:
    explicit EventWaiter(const Clock& clock, QObject* parent = nullptr);
    void waitUntil(double deadline);
    void wake();
    // How many waits are blocked in their event loop right now (on any waiter).
    static int activeWaits() { return active_; }

private:
    const Clock& clock_;
    QEventLoop* loop_ = nullptr;
    bool woken_ = false;
    static inline int active_ = 0;
};

}  // namespace kivo
