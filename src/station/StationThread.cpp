/*
 * Runs a StationHost on a QThread of its own. The context object moved onto that thread is where
 * onThread's blocking queued calls run, so the constructor returns only once the host and its
 * Station exist there. The destructor requests the stop, waits for the running handler, destroys
 * the host and the context on that thread, and only then ends the thread.
 */
#include "station/StationThread.h"

#include <QMetaObject>

#include "line/HandOver.h"

namespace kivo {

StationThread::StationThread(const StationSetup& setup) {
    thread_.setObjectName(QStringLiteral("station"));
    thread_.start();
    context_ = new QObject;
    context_->moveToThread(&thread_);
    onThread([this, &setup] {
        host_ = std::make_unique<StationHost>(setup);
        (void)host_->station();  // made on this thread, where it waits and is notified
    });
}

StationThread::~StationThread() {
    host_->stopToken().request();
    call([] {});  // the running handler has ended
    onThread([this] {
        host_.reset();
        delete context_;
    });
    thread_.quit();
    thread_.wait();
}

void StationThread::onThread(const std::function<void()>& work) {
    QMetaObject::invokeMethod(context_, handOver([&work] {
                                  work();
                                  handedOver(&work);
                              }),
                              Qt::BlockingQueuedConnection);
    takenOver(&work);
}

void StationThread::post(std::function<void()> work) { station().postWhenIdle(std::move(work)); }

void StationThread::call(const std::function<void()>& work) { station().callWhenIdle(work); }

}  // namespace kivo
