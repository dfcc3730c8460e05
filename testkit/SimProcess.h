#pragma once
#include <QString>
#include <QStringList>

#include "ChildProcess.h"

namespace kivo::sim {

// kivo-sim as a child process: starts it, learns the pseudo-terminal's name, stops it.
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
    void insertNote();
    // A unit taken off the fixture (true: the acceptor answers nothing) or put on it again.
    void setSilent(bool silent);
    // Ends the simulator at once, as an unplugged acceptor: the device hangs up.
    void kill();
    QString error() const { return error_; }

  private:
    test::ChildProcess process_;
    QString device_;
    QString tcp_;
    QString rfc2217_;
    QString error_;
};

}  // namespace kivo::sim
