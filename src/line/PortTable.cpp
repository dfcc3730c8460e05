#include "line/PortTable.h"

namespace kivo {

void PortTable::setLine(int number, std::unique_ptr<Line> line) {
    if (number < 1 || number > kPorts) return;
    lines_[number - 1] = std::move(line);
    if (lines_[number - 1]) {
        lines_[number - 1]->setReceiveNotification([this, number] {
            // Only the selected, open port notifies the window.
            if (number == number_ && notify_ && isOpen()) notify_();
        });
        lines_[number - 1]->setLostNotification([this, number] { lineLost(number); });
    }
}

void PortTable::lineLost(int number) {
    const Line* l = line(number);
    if (!l || number != number_) return;
    failure_ = l->failure();
    if (lost_) lost_();
}

LineFailure PortTable::failure() const {
    if (interrupted_) return {LineFault::Interrupted};
    // A line that failed tells at once; the table hears of a loss only from the event loop.
    if (!failure_.failed())
        if (const Line* l = current(); l && !l->isOpen()) return l->failure();
    return failure_;
}

QString PortTable::name() const {
    const Line* l = current();
    return l ? l->name() : QString();
}

Line* PortTable::line(int number) const {
    return number >= 1 && number <= kPorts ? lines_[number - 1].get() : nullptr;
}

void PortTable::setPortNumber(int number) {
    if (isOpen() || number == number_) return;
    number_ = number;
    failure_ = {};
}

Line* PortTable::openLine() const {
    Line* l = current();
    return l && l->isOpen() ? l : nullptr;
}

void PortTable::interrupt() {
    interrupted_ = true;
    close();
    if (Line* l = current()) l->wake();
}

bool PortTable::stopHeard() {
    if (!interrupted_ && stop_ && stop_->requested()) interrupt();
    return interrupted_;
}

bool PortTable::open() {
    if (stopHeard()) return false;
    Line* l = current();
    if (!l) {
        failure_ = {LineFault::NoDevice};
        return false;
    }
    if (l->isOpen()) return true;
    const bool ok = l->open();
    failure_ = ok ? LineFailure{} : l->failure();
    return ok;
}

void PortTable::close() {
    if (Line* l = openLine()) l->close();
}

bool PortTable::isOpen() const { return openLine() != nullptr; }

bool PortTable::write(const Bytes& bytes) {
    // A closed line still hears of the write: a tracing line records it as lost.
    Line* l = current();
    return l && l->write(bytes);
}

int PortTable::bytesWaiting() {
    Line* l = openLine();
    return l ? l->bytesWaiting() : 0;
}

Bytes PortTable::readAll() {
    Line* l = openLine();
    return l ? l->readAll() : Bytes();
}

void PortTable::discardInput() {
    if (Line* l = openLine()) l->discardInput();
}

bool PortTable::waitForInput(double deadline) {
    // A stop ends the wait before it begins; the exchange finds the port closed.
    if (stopHeard()) return false;
    if (Line* l = openLine()) return l->waitForInput(deadline);
    // No open line: nothing can arrive; still let the time pass without spinning.
    if (idleWait_) idleWait_(deadline);
    return false;
}

void PortTable::setReceiveNotification(std::function<void()> notify) {
    notify_ = std::move(notify);
}

OpenNote PortTable::takeOpenNote() {
    Line* l = current();
    return l ? l->takeOpenNote() : OpenNote();
}

}  // namespace kivo
