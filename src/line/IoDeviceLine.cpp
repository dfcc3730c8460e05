#include "line/IoDeviceLine.h"

#include <QMetaObject>

namespace kivo {

IoDeviceLine::IoDeviceLine(QString name, const Clock& clock, const LineSettings& settings,
                           QObject* parent)
    : QObject(parent), clock_(clock), settings_(settings), waiter_(clock), name_(std::move(name)) {}

IoDeviceLine::~IoDeviceLine() = default;

void IoDeviceLine::attach(QIODevice& device) {
    device_ = &device;
    connect(device_, &QIODevice::readyRead, this, [this] {
        waiter_.wake();
        // Notify from a fresh event, never from inside readyRead: a handler that waits on the
        // line would otherwise block the device's own readyRead delivery.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (notify_ && open_ && bytesWaiting() > 0) notify_();
            },
            Qt::QueuedConnection);
    });
}

void IoDeviceLine::opened(OpenNote note) {
    input_.clear();
    failure_ = {};
    openNote_ = std::move(note);
    open_ = true;
    ++opening_;
}

bool IoDeviceLine::openFailed(LineFailure reason) {
    failure_ = std::move(reason);
    open_ = false;
    closeDevice();
    return false;
}

void IoDeviceLine::close() {
    // A frame handed over but not yet out is finished first: a torn frame confuses the acceptor.
    if (open_ && device_ && device_->bytesToWrite() > 0) device_->waitForBytesWritten(kDrainWait);
    open_ = false;
    ++opening_;
    input_.clear();
    closeDevice();
}

void IoDeviceLine::lose(const QString& systemText) {
    if (open_) lose(lossReason(systemText));
}

void IoDeviceLine::lose(LineFailure failure) {
    if (!open_) return;
    open_ = false;
    failure_ = std::move(failure);
    waiter_.wake();
    // Closing from inside the device's own notifier is not safe: close from a fresh event.
    QMetaObject::invokeMethod(
        this,
        [this, opening = opening_] {
            if (opening != opening_) return;  // closed or reopened meanwhile
            closeDevice();
            if (lost_) lost_();
        },
        Qt::QueuedConnection);
}

bool IoDeviceLine::write(const Bytes& bytes) {
    if (!open_) return false;
    const QByteArray data = encode(bytes);
    const qint64 n = device_->write(data);
    flushDevice();  // hand it to the driver now rather than on the next event loop pass
    if (n == data.size() && open_) return true;
    // A failed write may be the first sign of a hang-up.
    if (open_) failure_ = lossReason(device_->errorString());
    return false;
}

void IoDeviceLine::pull() {
    if (!open_ || static_cast<qint64>(input_.size()) >= kReadBufferSize) return;
    if (device_->bytesAvailable() <= 0) return;
    const Bytes data = decode(device_->read(kReadBufferSize - static_cast<qint64>(input_.size())));
    input_.insert(input_.end(), data.begin(), data.end());
}

int IoDeviceLine::bytesWaiting() {
    pull();
    return open_ ? static_cast<int>(input_.size()) : 0;
}

Bytes IoDeviceLine::readAll() {
    if (!open_) return {};
    pull();
    return std::exchange(input_, Bytes());
}

void IoDeviceLine::discardInput() {
    if (!open_) return;
    // Through the decoder all the same: a telnet command may have begun in what is dropped.
    if (device_->bytesAvailable() > 0) (void)decode(device_->readAll());
    input_.clear();
    discardDeviceInput();
}

bool IoDeviceLine::waitForInput(double deadline) {
    if (bytesWaiting() > 0) return true;
    waiter_.waitUntil(deadline);
    return bytesWaiting() > 0;
}

}  // namespace kivo
