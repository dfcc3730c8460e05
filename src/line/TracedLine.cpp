/*
 * Forwards each line operation to the inner line and writes what happened to the shared WireTrace:
 * opens, closes and losses as notes, bytes as TX or RX records. Failures are worded through the
 * TraceWords functions. With a null inner line, open notes that the port does not exist and the
 * other operations act as on a closed line.
 */
#include "line/TracedLine.h"

namespace kivo {

TracedLine::TracedLine(int number, std::unique_ptr<Line> inner, WireTrace& trace, TraceWords words)
    : number_(number), inner_(std::move(inner)), trace_(trace), words_(std::move(words)) {
    if (!inner_) return;
    // The loss notification is taken over here, so the loss reaches the trace before the caller's
    // own handler in lost_ runs.
    inner_->setLostNotification([this] {
        trace_.note("port " + std::to_string(number_) + " (" + inner_->name().toStdString() +
                    ") lost: " + words_.failure(inner_->failure()).toStdString());
        if (lost_) lost_();
    });
}

std::string TracedLine::portText() const {
    std::string text = "port " + std::to_string(number_);
    if (!name().isEmpty()) text += " (" + name().toStdString() + ")";
    return text;
}

bool TracedLine::open() {
    if (!inner_) {
        trace_.note("port " + std::to_string(number_) + " does not exist");
        return false;
    }
    // An already open line is left alone, so no second open note is written.
    if (inner_->isOpen()) return true;
    const bool ok = inner_->open();
    trace_.note("open " + portText() +
                (ok ? "" : " failed: " + words_.openFailure(inner_->failure()).toStdString()));
    // The note is taken only after a successful open, and written only when it has something to
    // say.
    if (const OpenNote note = ok ? inner_->takeOpenNote() : OpenNote(); !note.empty())
        trace_.note(portText() + ": " + words_.openNote(note).toStdString());
    return ok;
}

void TracedLine::close() {
    if (!isOpen()) return;
    inner_->close();
    trace_.note("close " + portText());
}

bool TracedLine::write(const Bytes& bytes) {
    if (!isOpen()) {
        // A write on a closed line is still recorded, so bytes that were never sent show in the
        // trace.
        trace_.record("TX(closed)", bytes);
        return false;
    }
    const bool ok = inner_->write(bytes);
    if (ok)
        trace_.record("TX", bytes);
    else
        trace_.record(
            ("TX(failed: " + words_.failure(inner_->failure()).toStdString() + ")").c_str(), bytes);
    return ok;
}

Bytes TracedLine::readAll() {
    if (!isOpen()) return {};
    Bytes bytes = inner_->readAll();
    if (!bytes.empty()) trace_.record("RX", bytes);
    return bytes;
}

void TracedLine::discardInput() {
    if (!isOpen()) return;
    // Dropped bytes belong in the trace too: they are often the clue.
    if (inner_->bytesWaiting() > 0) trace_.record("RX(discarded)", inner_->readAll());
    inner_->discardInput();
}

bool TracedLine::waitForInput(double deadline) {
    return isOpen() && inner_->waitForInput(deadline);
}

void TracedLine::setReceiveNotification(std::function<void()> notify) {
    if (inner_) inner_->setReceiveNotification(std::move(notify));
}

}  // namespace kivo
