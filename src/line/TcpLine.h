#pragma once
#include <QString>
#include <QTcpSocket>

#include "line/IoDeviceLine.h"

namespace kivo {

// A serial line carried over TCP, as a serial server's raw mode does ("socket://HOST:PORT"):
// the bytes pass unchanged and the serial settings belong to the server. Connecting waits at
// most 2 s; a refused or lost connection is a failure with the system's reason, like a device
// that cannot be opened or that went away.
class TcpLine : public IoDeviceLine {
    Q_OBJECT
  public:
    static constexpr double kConnectWait = 2.0;
    static inline const QString kScheme = QStringLiteral("socket://");

    TcpLine(const QString& name, const Clock& clock, const LineSettings& settings = {},
            QObject* parent = nullptr);
    ~TcpLine() override;

    bool open() override;

  protected:
    // What the connection needs once it is made, before the line is usable, within `deadline`
    // (a telnet line negotiates the serial settings); fails with a reason.
    virtual bool setUp(double deadline) {
        (void)deadline;
        return true;
    }
    // The scheme this line's names start with, for the message about a malformed one.
    virtual QString scheme() const { return kScheme; }
    void closeDevice() override { socket_.abort(); }
    void flushDevice() override { socket_.flush(); }

    QTcpSocket socket_;
    bool connecting_ = false;  // failures during the connect and set-up end the open
};

}  // namespace kivo
