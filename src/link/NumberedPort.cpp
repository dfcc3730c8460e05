/*
 * Holds up to kPorts lines, indexed by port number minus one, and forwards each port operation to
 * the selected line only while it is open. Each line's receive notification is wrapped so only the
 * selected open port reaches notify_. When trace_ is set, opens, closes and bytes are written to
 * it. A waitForInput with no open line hands the time to idleWait_.
 */
#include "link/NumberedPort.h"

#include <string>

namespace kivo {

void NumberedPort::setLine(int number, std::unique_ptr<Line> line) {
    // Numbers outside 1 to kPorts are ignored; setting a null line removes that port.
    if (number < 1 || number > kPorts) return;
    lines_[number - 1] = std::move(line);
    if (lines_[number - 1]) {
        lines_[number - 1]->setReceiveNotification([this, number] {
            // Only the selected, open port notifies the window.
            if (number == number_ && notify_ && isOpen()) notify_();
        });
    }
}

Line* NumberedPort::line(int number) const {
    return number >= 1 && number <= kPorts ? lines_[number - 1].get() : nullptr;
}

void NumberedPort::setPortNumber(int number) {
    // The selection cannot change under an open port, so callers must close it first.
    if (!isOpen()) number_ = number;
}

Line* NumberedPort::current() const { return line(number_); }

Line* NumberedPort::openLine() const {
    Line* l = current();
    return l && l->isOpen() ? l : nullptr;
}

bool NumberedPort::open() {
    Line* l = current();
    if (!l) {
        if (trace_) trace_->note("port " + std::to_string(number_) + " does not exist");
        return false;
    }
    // Opening the selected port again while it is open writes no trace note.
    if (l->isOpen()) return true;
    const bool ok = l->open();
    if (trace_) trace_->note("open port " + std::to_string(number_) + (ok ? "" : " failed"));
    return ok;
}

void NumberedPort::close() {
    if (Line* l = openLine()) {
        l->close();
        if (trace_) trace_->note("close port " + std::to_string(number_));
    }
}

bool NumberedPort::isOpen() const { return openLine() != nullptr; }

bool NumberedPort::write(const Bytes& bytes) {
    Line* l = openLine();
    // A write with no open line is still traced, as TX(closed), and returns false.
    if (trace_) trace_->record(l ? "TX" : "TX(closed)", bytes);
    return l && l->write(bytes);
}

int NumberedPort::bytesWaiting() {
    Line* l = openLine();
    return l ? l->bytesWaiting() : 0;
}

Bytes NumberedPort::readAll() {
    Line* l = openLine();
    if (!l) return {};
    Bytes bytes = l->readAll();
    if (trace_ && !bytes.empty()) trace_->record("RX", bytes);
    return bytes;
}

void NumberedPort::discardInput() {
    if (Line* l = openLine()) {
        if (trace_) {
            // Dropped bytes belong in the trace too: they are often the clue.
            if (l->bytesWaiting() > 0) trace_->record("RX(discarded)", l->readAll());
        }
        l->discardInput();
    }
}

bool NumberedPort::waitForInput(double deadline) {
    if (Line* l = openLine()) return l->waitForInput(deadline);
    // No open line: nothing can arrive; still let the time pass without spinning.
    if (idleWait_) idleWait_(deadline);
    return false;
}

void NumberedPort::setReceiveNotification(std::function<void()> notify) { notify_ = std::move(notify); }

}  // namespace kivo
