/*
 * Runs handlers on one serial line one at a time, using a depth counter. When the outermost run
 * ends, afterHandlers calls the after-run hook, reports a stored line loss, runs the queued idle
 * actions and then handles a receive that arrived meanwhile. The port feeds in two notifications:
 * a receive during a handler is deferred through pendingReceive_, and a loss is kept in lost_ and
 * emitted as lineLost only at depth zero. postWhenIdle and callWhenIdle let other threads queue
 * work onto the station's thread through its event loop, and relayTo forwards the exchange signals
 * to a listener in a context's thread.
 */
#include "station/Station.h"

#include <QMetaObject>
#include <QSemaphore>
#include <QThread>

#include "line/HandOver.h"
#include "words/LineWords.h"

namespace kivo {

Station::Station(SerialPort& port, const Clock& clock, QObject* parent)
    : QObject(parent),
      port_(port),
      clock_(clock),
      session_{state_, port_, clock_, relay_},
      capture_(session_, [this] { emit noteCaptured(capture_.samples()); }) {
    port_.setReceiveNotification([this] { receiveNotification(); });
    port_.setLostNotification([this] {
        // A second loss before the report overwrites the first one.
        lost_ = LineLoss{port_.portNumber(), port_.deviceName(), lineFailureText(port_.failure())};
        // At depth zero the loss is reported at once; otherwise afterHandlers reports it once the
        // outermost handler ends.
        if (depth_ == 0) reportLoss();
    });
}

Station::~Station() {
    // Clearing the callbacks means the port no longer calls into this station after it is gone.
    port_.setReceiveNotification(nullptr);
    port_.setLostNotification(nullptr);
}

void Station::run(const std::function<void()>& handler) {
    // depth_ counts nested runs, and only the run that brings it back to zero calls afterHandlers.
    ++depth_;
    handler();
    --depth_;
    if (depth_ == 0) afterHandlers();
}

void Station::whenIdle(std::function<void()> action) {
    if (depth_ == 0) {
        action();
        return;
    }
    idleActions_.push_back(std::move(action));
}

void Station::postWhenIdle(std::function<void()> action) {
    // The call is queued to this object's thread; once there, whenIdle runs the action at once or
    // defers it until the running handler ends.
    QMetaObject::invokeMethod(this, handOver([this, action = std::move(action)]() mutable {
                                  whenIdle(std::move(action));
                              }),
                              Qt::QueuedConnection);
}

void Station::callWhenIdle(const std::function<void()>& action) {
    // On the station's own thread the action runs directly, because posting and then blocking this
    // thread would keep the queued call from ever running.
    if (QThread::currentThread() == thread()) {
        action();
        return;
    }
    QSemaphore done;
    // The action is captured by reference, and it stays alive because this call blocks on the
    // semaphore until it has run.
    postWhenIdle([&] {
        action();
        handedOver(&done);
        done.release();
    });
    done.acquire();
    takenOver(&done);
}

void Station::afterHandlers() {
    // The order is the after-run hook, then the loss report, then the idle actions, then the
    // deferred receive.
    if (afterRun_) afterRun_();
    reportLoss();
    if (!idleActions_.empty()) {
        std::vector<std::function<void()>> actions;
        // Swapping empties the member before any action runs, so an action that calls run (and so
        // afterHandlers again) does not rerun the same list.
        actions.swap(idleActions_);
        for (const auto& action : actions) action();
    }
    if (pendingReceive_) {
        pendingReceive_ = false;
        // afterReceive_ marks a receive run made from here. If input was held during that run, the
        // nested afterHandlers queues it through the event loop instead of recursing.
        if (afterReceive_) {
            // A line that keeps chattering must not hold the station in this loop: the next run
            // waits its turn in the event queue, behind whatever input was held.
            QMetaObject::invokeMethod(
                this, [this] { receiveNotification(); }, Qt::QueuedConnection);
            return;
        }
        afterReceive_ = true;
        run([this] { capture_.receiveHandler(); });
        afterReceive_ = false;
    }
}

void Station::receiveNotification() {
    if (depth_ > 0) {
        // A single flag is used, so several notifications during one handler lead to one receive
        // run.
        pendingReceive_ = true;
        return;
    }
    run([this] { capture_.receiveHandler(); });
}

void Station::reportLoss() {
    if (!lost_) return;
    const LineLoss loss = *lost_;
    lost_.reset();
    emit lineLost(loss);
}

SearchOutcome Station::search() {
    SearchOutcome outcome;
    // A port lost during the search is in its outcome.
    runReportingLossItself([&] { outcome = acceptorSearch(session_); });
    return outcome;
}

void Station::runReportingLossItself(const std::function<void()>& handler) {
    // A loss stored before the handler is dropped here, and one stored during it is dropped inside
    // the run, before afterHandlers can report it.
    lost_.reset();
    run([&] {
        handler();
        lost_.reset();
    });
}

void Station::relayTo(ExchangeEvents& listener, QObject* context) {
    ExchangeEvents* l = &listener;
    // The arguments are taken as Qt delivers them (the context may live on another thread).
    connect(this, &Station::exchangeStarted, context,
            [l](const Exchange& k) { l->exchangeStarted(deliveredArgument(k)); });
    connect(this, &Station::noticeDue, context,
            [l](const Exchange& k) { l->noticeDue(deliveredArgument(k)); });
    connect(this, &Station::exchangeEnded, context,
            [l](const Exchange& k, const ExchangeOutcome& o) {
                l->exchangeEnded(deliveredArgument(k), deliveredArgument(o));
            });
    // Each connection is removed when context is destroyed, but the listener is held as a raw
    // pointer and must outlive context.
    connect(this, &Station::codeUnsendable, context, [l] { l->codeUnsendable(); });
    connect(this, &Station::searchProgress, context,
            [l](const int& p) { l->searchProgress(deliveredArgument(p)); });
    connect(this, &Station::searchEnded, context,
            [l](const SearchOutcome& o) { l->searchEnded(deliveredArgument(o)); });
    connect(this, &Station::busyChanged, context,
            [l](const bool& on) { l->busy(deliveredArgument(on)); });
    connect(this, &Station::beepDue, context, [l] { l->beep(); });
    connect(this, &Station::commandLineDone, context, [l] { l->commandLineDone(); });
}

}  // namespace kivo
