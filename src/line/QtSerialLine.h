#pragma once
#include <QSerialPort>
#include <QString>
#include <utility>

#include "line/EventWait.h"
#include "line/SerialPort.h"

namespace kivo {

// A real serial device through QSerialPort: 19200 baud, 8 data bits, no parity, 1 stop bit,
// no flow control, DTR and RTS raised, bytes delivered unchanged (zero bytes included).
class QtSerialLine final : public QObject, public Line {
    Q_OBJECT
  public:
    QtSerialLine(const QString& device, const Clock& clock, QObject* parent = nullptr);
    ~QtSerialLine() override;

    // Enough for any reply and a whole note; a chattering line cannot grow memory beyond it.
    static constexpr qint64 kReadBufferSize = 64 * 1024;
    // The longest a close waits for bytes still to go out (a packet takes 70 ms on the line).
    static constexpr int kDrainWait = 500;  // ms

    QString device() const { return device_; }

    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool write(const Bytes& bytes) override;
    int bytesWaiting() override;
    Bytes readAll() override;
    void discardInput() override;
    bool waitForInput(double deadline) override;
    void setReceiveNotification(std::function<void()> notify) override;
    QString name() const override { return device_; }
    QString failure() const override { return failure_; }
    void setLostNotification(std::function<void()> notify) override { lost_ = std::move(notify); }
    void wake() override { waiter_.wake(); }
    QString takeOpenNote() override { return std::exchange(openNote_, QString()); }

  private:
    void portError(QSerialPort::SerialPortError error);

    QString device_;
    QSerialPort port_;
    EventWaiter waiter_;
    std::function<void()> notify_;
    std::function<void()> lost_;
    QString failure_;
    QString openNote_;
    bool latencyTried_ = false;  // asked once per line: the answer does not change
    bool lostLine_ = false;      // hung up or failed: closed as far as anyone asks, closing queued
};

}  // namespace kivo
