/*
 * Keeps up to kPorts lines, numbered from 1, with one number selected, and sends every call to the
 * selected line, but only while it is open. Each line's receive and loss notifications are
 * wrapped, so only the selected, open port notifies the window, and only a loss on the selected
 * port changes failure_ and calls lost_. When a trace is set, it gets a note for each open, close
 * and loss, and a record of bytes sent, received or discarded. The selection cannot change while a
 * port is open, and changing it clears the old port's failure text.
 */
#include "line/NumberedPort.h"

#include <string>

#include "line/Hint.h"

namespace kivo {

// A number outside 1..kPorts is ignored, and a null line empties its slot without notifications;
// the lambdas capture the number, so they compare it with the selection at the moment they fire.
void NumberedPort::setLine(int number, std::unique_ptr<Line> line) {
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

// Every loss is traced, whichever port it is on; only a loss on the selected port becomes failure_
// and reaches lost_.
void NumberedPort::lineLost(int number) {
    Line* l = line(number);
    if (!l) return;
    if (trace_)
        trace_->note("port " + std::to_string(number) + " (" + l->name().toStdString() +
                     ") lost: " + l->failure().toStdString());
    if (number != number_) return;
    failure_ = l->failure();
    if (lost_) lost_();
}

std::string NumberedPort::portText() const {
    std::string text = "port " + std::to_string(number_);
    if (const Line* l = current(); l && !l->name().isEmpty())
        text += " (" + l->name().toStdString() + ")";
    return text;
}

// failure_, set by the last open or loss, wins over the line's own text.
QString NumberedPort::failure() const {
    // A line that failed tells at once; the port hears of a loss only from the event loop.
    if (failure_.isEmpty())
        if (const Line* l = current(); l && !l->isOpen()) return l->failure();
    return failure_;
}

QString NumberedPort::deviceName() const {
    const Line* l = current();
    return l ? l->name() : QString();
}

Line* NumberedPort::line(int number) const {
    return number >= 1 && number <= kPorts ? lines_[number - 1].get() : nullptr;
}

// Refused while open, so that calls keep reaching the line that was opened; the old text belonged
// to another port and is dropped.
void NumberedPort::setPortNumber(int number) {
    if (isOpen() || number == number_) return;
    number_ = number;
    failure_.clear();
}

Line* NumberedPort::current() const { return line(number_); }

// The gate for every read, write and wait below: a missing or closed line counts as none.
Line* NumberedPort::openLine() const {
    Line* l = current();
    return l && l->isOpen() ? l : nullptr;
}

// A missing slot fails with kNoDeviceText; an already open line returns true and leaves failure_
// as it was.
bool NumberedPort::open() {
    Line* l = current();
    if (!l) {
        failure_ = kNoDeviceText;
        if (trace_) trace_->note("port " + std::to_string(number_) + " does not exist");
        return false;
    }
    if (l->isOpen()) return true;
    const bool ok = l->open();
    failure_ = ok ? QString() : l->failure();
    if (trace_) {
        trace_->note("open " + portText() +
                     (ok ? "" : " failed: " + withHint(failure_).toStdString()));
        // The open note is taken only after a successful open, and only when there is a trace to
        // receive it.
        if (const QString note = ok ? l->takeOpenNote() : QString(); !note.isEmpty())
            trace_->note(portText() + ": " + note.toStdString());
    }
    return ok;
}

void NumberedPort::close() {
    if (Line* l = openLine()) {
        l->close();
        if (trace_) trace_->note("close " + portText());
    }
}

bool NumberedPort::isOpen() const { return openLine() != nullptr; }

// A write to a closed port returns false but is still recorded as TX(closed), so the trace shows
// the bytes that never went out.
bool NumberedPort::write(const Bytes& bytes) {
    Line* l = openLine();
    const bool ok = l && l->write(bytes);
    if (trace_) {
        if (!l)
            trace_->record("TX(closed)", bytes);
        else if (ok)
            trace_->record("TX", bytes);
        else
            trace_->record(("TX(failed: " + l->failure().toStdString() + ")").c_str(), bytes);
    }
    return ok;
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
        // The trace has already drained the waiting bytes; discardInput still runs for whatever
        // arrived after that read.
        l->discardInput();
    }
}

bool NumberedPort::waitForInput(double deadline) {
    if (Line* l = openLine()) return l->waitForInput(deadline);
    // No open line: nothing can arrive; still let the time pass without spinning.
    if (idleWait_) idleWait_(deadline);
    return false;
}

void NumberedPort::setReceiveNotification(std::function<void()> notify) {
    notify_ = std::move(notify);
}

}  // namespace kivo
