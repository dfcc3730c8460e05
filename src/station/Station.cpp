#include "station/Station.h"

#include <QMetaObject>

namespace kivo {

Station::Station(SerialPort& port, const Clock& clock, QObject* parent)
    : QObject(parent),
      port_(port),
      clock_(clock),
      session_{state_, port_, clock_, *this},
      capture_(session_, *this) {
    port_.setReceiveNotification([this] { receiveNotification(); });
    port_.setLostNotification([this] {
        const QString reason = port_.failure();
        lostText_ = portLabel(port_.portNumber(), port_.deviceName()) + QStringLiteral(" lost") +
                    (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason) +
                    QStringLiteral(" — Reconnect searches again");
        if (depth_ == 0) reportLoss();
    });
}

Station::~Station() {
    port_.setReceiveNotification(nullptr);
    port_.setLostNotification(nullptr);
}

void Station::run(const std::function<void()>& handler) {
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

void Station::afterHandlers() {
    if (afterRun_) afterRun_();
    reportLoss();
    if (!idleActions_.empty()) {
        std::vector<std::function<void()>> actions;
        actions.swap(idleActions_);
        for (const auto& action : actions) action();
    }
    if (pendingReceive_) {
        pendingReceive_ = false;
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
        pendingReceive_ = true;
        return;
    }
    run([this] { capture_.receiveHandler(); });
}

void Station::reportLoss() {
    if (lostText_.isEmpty()) return;
    const QString text = lostText_;
    lostText_.clear();
    emit lineLost(text);
}

SearchOutcome Station::search() {
    SearchOutcome outcome;
    lostText_.clear();
    run([&] {
        outcome = acceptorSearch(session_);
        lostText_.clear();  // a port lost during the search is in its outcome
    });
    return outcome;
}

void Station::setStatus(const QString& text) {
    if (view_) view_->setStatus(text);
}
QString Station::status() const { return view_ ? view_->status() : QString(); }
void Station::setStatusDetail(const QString& detail, bool failed) {
    if (view_) view_->setStatusDetail(detail, failed);
}
void Station::clearStatus(const QString& text) {
    if (view_) view_->clearStatus(text);
}
void Station::setCommandLine(const QString& text) {
    if (view_) view_->setCommandLine(text);
}
QString Station::commandLine() const { return view_ ? view_->commandLine() : QString(); }
void Station::resetCommandLine() {
    if (view_) view_->resetCommandLine();
}
void Station::setSearchProgress(int value) {
    if (view_) view_->setSearchProgress(value);
}
void Station::showSearchProgress(bool visible) {
    if (view_) view_->showSearchProgress(visible);
}
void Station::setBusyPointer(bool busy) {
    if (view_) view_->setBusyPointer(busy);
}
void Station::beep() {
    if (view_) view_->beep();
}

bool Station::markerShown(int svv) const { return sink_ && sink_->markerShown(svv); }
void Station::drawNoteCurve(int svv, dataview::Rgb colour) {
    if (sink_) sink_->drawNoteCurve(svv, colour);
}
void Station::noteProcessed() {
    if (sink_) sink_->noteProcessed();
}

}  // namespace kivo
