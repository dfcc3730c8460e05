#include "station/StationThread.h"

#include <QMetaObject>

namespace kivo {

StationThread::StationThread(const StationSetup& setup) {
    thread_.setObjectName(QStringLiteral("station"));
    thread_.start();
    context_ = new QObject;
    context_->moveToThread(&thread_);
    call([this, &setup] {
        host_ = std::make_unique<StationHost>(setup);
        (void)host_->station();  // made on this thread, where it waits and is notified
    });
}

StationThread::~StationThread() {
    call([this] {
        host_.reset();
        delete context_;
    });
    thread_.quit();
    thread_.wait();
}

void StationThread::post(std::function<void()> work) {
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

void StationThread::call(const std::function<void()>& work) {
    if (QThread::currentThread() == &thread_) {
        work();
        return;
    }
    QMetaObject::invokeMethod(context_, work, Qt::BlockingQueuedConnection);
}

}  // namespace kivo
