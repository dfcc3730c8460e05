/*
 * Connects to the host and port in the line's name and waits in the event loop, bounded by
 * kConnectWait. The socket's connected, error and disconnected signals wake the waiter. While
 * connecting_ is set, they also store the failure that ends the open. Once connected, setUp gets
 * the rest of the same deadline before opened() is called.
 */
#include "line/TcpLine.h"

#include <QUrl>

namespace kivo {

TcpLine::TcpLine(const QString& name, const Clock& clock, const LineSettings& settings,
                 QObject* parent)
    : IoDeviceLine(name, clock, settings, parent) {
    attach(socket_);
    connect(&socket_, &QTcpSocket::connected, &waiter_, &EventWaiter::wake);
    // During an open the error also becomes the failure that ends the wait; in every case the line
    // is reported lost.
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this] {
        if (connecting_) {
            failure_ = systemFailure(socket_.errorString());
            waiter_.wake();
        }
        lose(socket_.errorString());
    });
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        if (connecting_) {
            // An error that came first keeps its reason; a close with none reads as the server
            // closing.
            if (!failure_.failed()) failure_ = {LineFault::ServerClosed};
            waiter_.wake();
        }
        lose(LineFailure{LineFault::ServerClosed});
    });
}

TcpLine::~TcpLine() { socket_.abort(); }

bool TcpLine::open() {
    if (isOpen()) return true;
    failure_ = {};
    const QUrl url(name());
    const QString host = url.host();
    // url.port(0) gives 0 when the name carries no port, so a name without one fails below as not
    // an address.
    const auto port = static_cast<quint16>(url.port(0));
    if (host.isEmpty() || port == 0)
        return openFailed({.kind = LineFault::NotAnAddress, .subject = scheme()});
    socket_.abort();
    socket_.setReadBufferSize(kReadBufferSize);  // a chattering peer cannot grow memory
    connecting_ = true;
    socket_.connectToHost(host, port);
    // Wait in the event loop, bounded: a missing server must not hold the search.
    const double deadline = clock_.now() + kConnectWait;
    while (socket_.state() != QAbstractSocket::ConnectedState && !failure_.failed() &&
           clock_.now() < deadline)
        waiter_.waitUntil(deadline);
    if (socket_.state() != QAbstractSocket::ConnectedState) {
        connecting_ = false;
        return openFailed(failure_.failed()
                              ? failure_
                              : LineFailure{.kind = LineFault::NoConnection,
                                            .wanted = static_cast<qint64>(kConnectWait)});
    }
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);  // one byte answers go at once
    const bool ready = setUp(deadline);
    connecting_ = false;
    if (!ready) return openFailed(failure_);
    opened();
    return true;
}

}  // namespace kivo
