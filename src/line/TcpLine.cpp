#include "line/TcpLine.h"

#include <QMetaObject>
#include <QUrl>

namespace kivo {

TcpLine::TcpLine(const QString& name, const Clock& clock, QObject* parent)
    : QObject(parent), name_(name), clock_(clock), waiter_(clock) {
    const QUrl url(name);
    host_ = url.host();
    port_ = static_cast<quint16>(url.port(0));
    socket_.setReadBufferSize(64 * 1024);  // as a serial line: a chattering peer cannot grow memory
    connect(&socket_, &QTcpSocket::connected, &waiter_, &EventWaiter::wake);
    connect(&socket_, &QTcpSocket::readyRead, this, [this] {
        waiter_.wake();
        // Notify from a fresh event, as the serial line does.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (notify_ && isOpen() && socket_.bytesAvailable() > 0) notify_();
            },
            Qt::QueuedConnection);
    });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this] {
        failure_ = socket_.errorString();
        waiter_.wake();
        if (open_) lose();
    });
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        if (!open_) return;
        if (failure_.isEmpty()) failure_ = QStringLiteral("the server closed the connection");
        lose();
    });
}

TcpLine::~TcpLine() { close(); }

void TcpLine::lose() {
    open_ = false;
    waiter_.wake();
    QMetaObject::invokeMethod(
        this,
        [this] {
            socket_.abort();
            if (lost_) lost_();
        },
        Qt::QueuedConnection);
}

bool TcpLine::open() {
    if (open_) return true;
    failure_.clear();
    if (host_.isEmpty() || port_ == 0) {
        failure_ = QStringLiteral("not a socket://HOST:PORT address");
        return false;
    }
    socket_.abort();
    socket_.connectToHost(host_, port_);
    // Wait in the event loop, bounded: a missing server must not hold the search.
    const double deadline = clock_.now() + kConnectWait;
    while (socket_.state() != QAbstractSocket::ConnectedState && failure_.isEmpty() &&
           clock_.now() < deadline)
        waiter_.waitUntil(deadline);
    if (socket_.state() != QAbstractSocket::ConnectedState) {
        if (failure_.isEmpty()) failure_ = QStringLiteral("no connection within 2 s");
        socket_.abort();
        return false;
    }
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);  // one byte answers go at once
    open_ = true;
    return true;
}

void TcpLine::close() {
    // A frame handed over but not yet out is finished first, as on a serial line.
    if (open_ && socket_.bytesToWrite() > 0) socket_.waitForBytesWritten(500);
    open_ = false;
    socket_.abort();
}

bool TcpLine::isOpen() const { return open_; }

bool TcpLine::write(const Bytes& bytes) {
    if (!open_) return false;
    const auto n = socket_.write(reinterpret_cast<const char*>(bytes.data()),
                                 static_cast<qint64>(bytes.size()));
    socket_.flush();
    if (n == static_cast<qint64>(bytes.size())) return true;
    failure_ = socket_.errorString();
    return false;
}

int TcpLine::bytesWaiting() { return open_ ? static_cast<int>(socket_.bytesAvailable()) : 0; }

Bytes TcpLine::readAll() {
    if (!open_) return {};
    const QByteArray data = socket_.readAll();
    return Bytes(data.begin(), data.end());
}

void TcpLine::discardInput() {
    if (open_) socket_.readAll();
}

bool TcpLine::waitForInput(double deadline) {
    if (bytesWaiting() > 0) return true;
    waiter_.waitUntil(deadline);
    return bytesWaiting() > 0;
}

}  // namespace kivo
