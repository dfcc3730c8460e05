#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>

namespace kivo::test {

// A "server" that takes TCP connections and never answers: the system completes each
// connection on the listening socket, and nobody ever reads or writes. A history pointed at it
// waits until its own bounds end the wait.
class SilentServer {
  public:
    SilentServer() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(socket_, 64) == 0 &&
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(socket_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return port_; }
    // The history address of a database on it.
    QString address() const {
        return QStringLiteral("postgresql://kivo@127.0.0.1:%1/kivo").arg(port_);
    }

  private:
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace kivo::test
