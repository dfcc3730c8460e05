#pragma once
#include <QString>
#include <QTcpSocket>

#include "line/EventWait.h"
#include "line/SerialPort.h"

namespace kivo {

// A serial line carried over TCP, as a serial server's raw mode does ("socket://HOST:PORT"):
// the bytes pass unchanged and the serial settings belong to the server. Connecting waits at
// most 2 s; a refused or lost connection is a failure with the system's reason, like a device
// that cannot be opened or that went away.
class TcpLine final : public QObject, public Line {
    Q_OBJECT
  public:
    static constexpr double kConnectWait = 2.0;
    static inline const QString kScheme = QStringLiteral("socket://");

    TcpLine(const QString& name, const Clock& clock, QObject* parent = nullptr);
    ~TcpLine() override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool write(const Bytes& bytes) override;
    int bytesWaiting() override;
    Bytes readAll() override;
    void discardInput() override;
    bool waitForInput(double deadline) override;
    void setReceiveNotification(std::function<void()> notify) override {
        notify_ = std::move(notify);
    }
    QString name() const override { return name_; }
    QString failure() const override { return failure_; }
    void setLostNotification(std::function<void()> notify) override { lost_ = std::move(notify); }
    void wake() override { waiter_.wake(); }

  private:
    void lose();

    QString name_;
    QString host_;
    quint16 port_ = 0;
    const Clock& clock_;
    QTcpSocket socket_;
    EventWaiter waiter_;
    std::function<void()> notify_;
    std::function<void()> lost_;
    QString failure_;
    bool open_ = false;
};

}  // namespace kivo
