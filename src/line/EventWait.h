#pragma once
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include "line/Clock.h"

namespace kivo {

// Blocks in a nested event loop until wake() or the deadline. The window keeps painting and
// timers and port notifiers run; the window filters user input meanwhile (see MainWindow).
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
