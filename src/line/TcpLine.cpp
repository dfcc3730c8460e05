#include "line/TcpLine.h"

#include <QUrl>

namespace kivo {

TcpLine::TcpLine(const QString& name, const Clock& clock, const LineSettings& settings,
                 QObject* parent)
    : IoDeviceLine(name, clock, settings, parent) {
    attach(socket_);
    connect(&socket_, &QTcpSocket::connected, &waiter_, &EventWaiter::wake);
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this] {
        if (connecting_) {
            failure_ = socket_.errorString();
            waiter_.wake();
        }
        lose(socket_.errorString());
    });
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        if (connecting_) {
            if (failure_.isEmpty()) failure_ = QStringLiteral("the server closed the connection");
            waiter_.wake();
        }
        lose(QStringLiteral("the server closed the connection"));
    });
}

TcpLine::~TcpLine() { socket_.abort(); }

bool TcpLine::open() {
    if (isOpen()) return true;
    failure_.clear();
    const QUrl url(name());
    const QString host = url.host();
    const auto port = static_cast<quint16>(url.port(0));
    if (host.isEmpty() || port == 0)
        return openFailed(QStringLiteral("not a %1HOST:PORT address").arg(scheme()));
    socket_.abort();
    socket_.setReadBufferSize(kReadBufferSize);  // a chattering peer cannot grow memory
    connecting_ = true;
    socket_.connectToHost(host, port);
    // Wait in the event loop, bounded: a missing server must not hold the search.
    const double deadline = clock_.now() + kConnectWait;
    while (socket_.state() != QAbstractSocket::ConnectedState && failure_.isEmpty() &&
           clock_.now() < deadline)
        waiter_.waitUntil(deadline);
    if (socket_.state() != QAbstractSocket::ConnectedState) {
        connecting_ = false;
        return openFailed(failure_.isEmpty() ? QStringLiteral("no connection within 2 s")
                                             : failure_);
    }
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);  // one byte answers go at once
    const bool ready = setUp(deadline);
    connecting_ = false;
    if (!ready) return openFailed(failure_);
    opened();
    return true;
}

}  // namespace kivo
