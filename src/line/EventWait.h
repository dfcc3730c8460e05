#pragma once
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include "line/Clock.h"

namespace kivo {

// Blocks in a nested event loop of the waiting thread (a station's) until wake() or the deadline:
// its timers and port notifiers run meanwhile. A window keeps its own thread free; one that
// shares it with its station (tests) is painted meanwhile and filters its input (see MainWindow).
class EventWaiter : public QObject {
    Q_OBJECT
  public:
    explicit EventWaiter(const Clock& clock, QObject* parent = nullptr);
    void waitUntil(double deadline);
    void wake();

  private:
    const Clock& clock_;
    QEventLoop* loop_ = nullptr;
    bool woken_ = false;
};

}  // namespace kivo
