#pragma once
#include <QString>
#include <QStringList>

#include "ChildProcess.h"
#include "line/Bytes.h"

namespace kivo::sim {

// kivo-sim as a child process: starts it, learns the pseudo-terminal's name, stops it. The
// simulator ends with this object, with a start that failed, and with the test process itself
// however it ends (kivo-sim ends when its stdin pipe closes or its parent dies).
class SimProcess {
  public:
    // `program` empty: $KIVO_SIM.
    explicit SimProcess(const QStringList& arguments = {}, QString program = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    bool ok() const { return !device_.isEmpty(); }
    QString device() const { return device_; }
    // With --tcp: "socket://127.0.0.1:PORT".
    QString tcpAddress() const { return tcp_; }
    // With --rfc2217: "rfc2217://127.0.0.1:PORT".
    QString rfc2217Address() const { return rfc2217_; }
    // A note inserted `after` seconds from now.
    void insertNote(double after = 0);
    // Puts `bytes` on the line `after` seconds from now, asked for by no one (a chattering line).
    void send(double after, const Bytes& bytes);
    // A unit taken off the fixture (true: the acceptor answers nothing) or put on it again.
    void setSilent(bool silent);
    // Ends the simulator at once, as an unplugged acceptor: the device hangs up.
    void kill();
    QString error() const { return error_; }
    qint64 processId() const { return process_.pid(); }

  private:
    void readAddresses(const QString& program, const QStringList& arguments);

    test::ChildProcess process_;
    QString device_;
    QString tcp_;
    QString rfc2217_;
    QString error_;
};

}  // namespace kivo::sim
