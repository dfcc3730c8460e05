#include "link/QtSerialLine.h"

#include <QMetaObject>

namespace kivo {

QtSerialLine::QtSerialLine(const QString& device, const Clock& clock, QObject* parent)
    : QObject(parent), device_(device), waiter_(clock) {
    connect(&port_, &QSerialPort::readyRead, this, [this] {
        waiter_.wake();
        // Notify from a fresh event, never from inside readyRead: a handler that waits on the
        // port would otherwise block QSerialPort's own readyRead delivery.
        QMetaObject::invokeMethod(
            this, [this] {
                if (notify_ && port_.isOpen() && port_.bytesAvailable() > 0) notify_();
            },
            Qt::QueuedConnection);
    });
}

QtSerialLine::~QtSerialLine() { close(); }

bool QtSerialLine::open() {
    if (port_.isOpen()) return true;
    port_.setPortName(device_);
    port_.setBaudRate(QSerialPort::Baud19200);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadWrite)) {
        lastError_ = port_.errorString();
        return false;
    }
    // A pseudo-terminal has no modem lines: failing to raise them must not close the port.
    port_.setDataTerminalReady(true);
    port_.setRequestToSend(true);
    port_.clearError();
    return true;
}

void QtSerialLine::close() {
    if (port_.isOpen()) port_.close();
}

bool QtSerialLine::isOpen() const { return port_.isOpen(); }

bool QtSerialLine::write(const Bytes& bytes) {
    if (!port_.isOpen()) return false;
    const auto n = port_.write(reinterpret_cast<const char*>(bytes.data()),
                               static_cast<qint64>(bytes.size()));
    port_.flush();  // hand it to the driver now rather than on the next event loop pass
    return n == static_cast<qint64>(bytes.size());
}

int QtSerialLine::bytesWaiting() {
    return port_.isOpen() ? static_cast<int>(port_.bytesAvailable()) : 0;
}

Bytes QtSerialLine::readAll() {
    if (!port_.isOpen()) return {};
    const QByteArray data = port_.readAll();
    return Bytes(data.begin(), data.end());
}

void QtSerialLine::discardInput() {
    if (!port_.isOpen()) return;
    port_.readAll();
    port_.clear(QSerialPort::Input);
}

bool QtSerialLine::waitForInput(double deadline) {
    if (bytesWaiting() > 0) return true;
    waiter_.waitUntil(deadline);
    return bytesWaiting() > 0;
}

void QtSerialLine::setReceiveNotification(std::function<void()> notify) {
    notify_ = std::move(notify);
}

}  // namespace kivo
