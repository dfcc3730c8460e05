#include "line/QtSerialLine.h"

#include <QMetaObject>
#ifdef Q_OS_UNIX
#include <poll.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#endif

namespace kivo {

QtSerialLine::QtSerialLine(const QString& device, const Clock& clock, QObject* parent)
    : QObject(parent), device_(device), waiter_(clock) {
    connect(&port_, &QSerialPort::readyRead, this, [this] {
        waiter_.wake();
        // Notify from a fresh event, never from inside readyRead: a handler that waits on the
        // port would otherwise block QSerialPort's own readyRead delivery.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (notify_ && isOpen() && port_.bytesAvailable() > 0) notify_();
            },
            Qt::QueuedConnection);
    });
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialLine::portError);
}

namespace {
// Errors after which the device cannot be used any more: it went away or the driver failed.
bool isLineLost(QSerialPort::SerialPortError error) {
    switch (error) {
        case QSerialPort::ResourceError:
        case QSerialPort::ReadError:
        case QSerialPort::WriteError:
        case QSerialPort::DeviceNotFoundError:
        case QSerialPort::PermissionError: return true;
        default: return false;
    }
}

// Qt reports a hang-up as a failed read with whatever errno was left over; ask the device.
bool hungUp([[maybe_unused]] qintptr handle) {
#ifdef Q_OS_UNIX
    if (handle < 0) return false;
    pollfd p{static_cast<int>(handle), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    return false;
#endif
}

// When another program holds the device, Qt says "Unknown error" (exclusive mode) or speaks of
// its lock file; say what it means.
QString openFailure(const QSerialPort& port) {
    QString text = port.errorString();
    if (port.error() == QSerialPort::NoError || text.isEmpty() ||
        text == QLatin1String("Unknown error") || text.contains(QLatin1String("locking")))
        return QStringLiteral("Device or resource busy (held by another program)");
    return text;
}
}  // namespace

void QtSerialLine::portError(QSerialPort::SerialPortError error) {
    if (!port_.isOpen() || lostLine_ || !isLineLost(error)) return;
    lostLine_ = true;
    failure_ = hungUp(port_.handle()) ? QStringLiteral("the device hung up") : port_.errorString();
    waiter_.wake();
    // Closing from inside QSerialPort's own notifier is not safe: close from a fresh event.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!lostLine_) return;  // reopened meanwhile
            port_.close();
            if (lost_) lost_();
        },
        Qt::QueuedConnection);
}

namespace {
// USB adapters hold received bytes up to their latency timer (16 ms on FTDI) before passing them
// on; a flash run waits for 482 one-byte answers. Ask the driver for low latency and set an FTDI
// latency timer to 1 ms. What cannot be done is said, never fatal.
QString requestLowLatency([[maybe_unused]] qintptr handle, [[maybe_unused]] const QString& device) {
#ifdef Q_OS_LINUX
    QStringList notes;
    serial_struct serial{};
    const int fd = static_cast<int>(handle);
    const bool known = ::ioctl(fd, TIOCGSERIAL, &serial) == 0;
    if (known && !(serial.flags & ASYNC_LOW_LATENCY)) serial.flags |= ASYNC_LOW_LATENCY;
    if (!known || ::ioctl(fd, TIOCSSERIAL, &serial) != 0)
        notes << QStringLiteral("low latency not set: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
    const QString timer = QStringLiteral("/sys/bus/usb-serial/devices/%1/latency_timer")
                              .arg(QFileInfo(QFileInfo(device).canonicalFilePath()).fileName());
    if (QFile::exists(timer)) {
        QFile f(timer);
        if (!f.open(QIODevice::WriteOnly) || f.write("1") != 1)
            notes << QStringLiteral("latency timer %1 not set: %2").arg(timer, f.errorString());
    }
    return notes.join(QStringLiteral("; "));
#else
    return {};
#endif
}
}  // namespace

QtSerialLine::~QtSerialLine() { close(); }

bool QtSerialLine::open() {
    if (port_.isOpen()) {
        if (!lostLine_) return true;
        port_.close();  // lost, its closing still queued: start afresh
    }
    port_.setPortName(device_);
    port_.setReadBufferSize(kReadBufferSize);
    port_.setBaudRate(QSerialPort::Baud19200);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    lostLine_ = false;
    if (!port_.open(QIODevice::ReadWrite)) {
        failure_ = openFailure(port_);
        return false;
    }
    // A pseudo-terminal has no modem lines: failing to raise them must not close the port.
    port_.setDataTerminalReady(true);
    port_.setRequestToSend(true);
    port_.clearError();
    failure_.clear();
    if (!latencyTried_) {
        latencyTried_ = true;
        openNote_ = requestLowLatency(port_.handle(), device_);
    }
    return true;
}

void QtSerialLine::close() {
    if (!port_.isOpen()) return;
    // A frame handed over but not yet out is finished first: a torn frame confuses the acceptor.
    if (!lostLine_ && port_.bytesToWrite() > 0) port_.waitForBytesWritten(kDrainWait);
    port_.close();
}

bool QtSerialLine::isOpen() const { return port_.isOpen() && !lostLine_; }

bool QtSerialLine::write(const Bytes& bytes) {
    if (!isOpen()) return false;
    const auto n =
        port_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    port_.flush();  // hand it to the driver now rather than on the next event loop pass
    if (n == static_cast<qint64>(bytes.size())) return true;
    if (failure_.isEmpty()) failure_ = port_.errorString();
    return false;
}

int QtSerialLine::bytesWaiting() { return isOpen() ? static_cast<int>(port_.bytesAvailable()) : 0; }

Bytes QtSerialLine::readAll() {
    if (!isOpen()) return {};
    const QByteArray data = port_.readAll();
    return Bytes(data.begin(), data.end());
}

void QtSerialLine::discardInput() {
    if (!isOpen()) return;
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
