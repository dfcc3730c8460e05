#include "widgets/ViewGate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSemaphore>
#include <QThread>

#include "line/HandOver.h"

namespace kivo::ui {

namespace {
const QEvent::Type kWorkEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Work for the view; whoever waits for it goes on when the event is gone, done or dropped.
class WorkEvent final : public QEvent {
  public:
    WorkEvent(std::function<void()> work, QSemaphore* done)
        : QEvent(kWorkEvent), work_(std::move(work)), done_(done) {}
    ~WorkEvent() override {
        takenOver(this);  // also when dropped undone
        if (done_) {
            handedOver(done_);
            done_->release();
        }
    }
    WorkEvent(const WorkEvent&) = delete;
    WorkEvent& operator=(const WorkEvent&) = delete;
    void runWork() const { work_(); }

  private:
    std::function<void()> work_;
    QSemaphore* done_;
};
}  // namespace

class ViewGate::Receiver final : public QObject {
  public:
    bool event(QEvent* event) override {
        takenOver(event);  // a work event was handed over whole, its type too
        if (event->type() != kWorkEvent) return QObject::event(event);
        ++dispatching;
        if (!closed) static_cast<WorkEvent*>(event)->runWork();
        --dispatching;
        return true;
    }
    bool closed = false;
    int dispatching = 0;  // inside a work: the view may close from there
};

ViewGate::ViewGate()
    : receiver_(std::make_unique<Receiver>()), viewThread_(QThread::currentThread()) {}

ViewGate::~ViewGate() { close(); }

bool ViewGate::onViewThread() const { return QThread::currentThread() == viewThread_; }

void ViewGate::run(const std::function<void()>& work) {
    if (onViewThread()) {
        work();
        return;
    }
    QSemaphore done;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!receiver_) return;
        auto* event = new WorkEvent(work, &done);
        handedOver(event);
        QCoreApplication::postEvent(receiver_.get(), event);
    }
    done.acquire();
    takenOver(&done);
}

void ViewGate::post(std::function<void()> work) {
    if (onViewThread()) {
        work();
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (receiver_) {
        auto* event = new WorkEvent(std::move(work), nullptr);
        handedOver(event);
        QCoreApplication::postEvent(receiver_.get(), event);
    }
}

void ViewGate::close() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!receiver_) return;
    receiver_->closed = true;
    // Waiting work is deleted undone: its callers go on.
    QCoreApplication::removePostedEvents(receiver_.get(), kWorkEvent);
    if (receiver_->dispatching > 0)
        receiver_.release()->deleteLater();
    else
        receiver_.reset();
}

}  // namespace kivo::ui
