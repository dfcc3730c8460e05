#pragma once
#include <QSerialPort>
#include <QString>

#include "link/EventWait.h"
#include "link/SerialPort.h"

namespace kivo {

// A real serial device through QSerialPort: 19200 baud, 8 data bits, no parity, 1 stop bit,
// no flow control, DTR and RTS raised, bytes delivered unchanged (zero bytes included).
class QtSerialLine final : public QObject, public Line {
    Q_OBJECT
public:
    QtSerialLine(const QString& device, const Clock& clock, QObject* parent = nullptr);
    ~QtSerialLine() override;

    QString device() const { return device_; }
    QString lastError() const { return lastError_; }

    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool write(const Bytes& bytes) override;
    int bytesWaiting() override;
    Bytes readAll() override;
    void discardInput() override;
    bool waitForInput(double deadline) override;
    void setReceiveNotification(std::function<void()> notify) override;

private:
    QString device_;
    QSerialPort port_;
    EventWaiter waiter_;
    std::function<void()> notify_;
    QString lastError_;
};

}  // namespace kivo
