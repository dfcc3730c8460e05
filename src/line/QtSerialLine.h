#pragma once
#include <QSerialPort>
#include <QString>

#include "line/IoDeviceLine.h"

namespace kivo {

// A serial device through QSerialPort with the factory's settings (19200 8N1 for the acceptor),
// no flow control, DTR and RTS raised, bytes delivered unchanged (zero bytes included).
class QtSerialLine final : public IoDeviceLine {
    Q_OBJECT
  public:
    QtSerialLine(const QString& device, const Clock& clock, const LineSettings& settings = {},
                 QObject* parent = nullptr);
    ~QtSerialLine() override;

    bool open() override;

  protected:
    LineFailure lossReason(const QString& systemText) const override;
    void closeDevice() override;
    void flushDevice() override { port_.flush(); }
    void discardDeviceInput() override { port_.clear(QSerialPort::Input); }

  private:
    void portError(QSerialPort::SerialPortError error);

    QSerialPort port_;
    bool latencyTried_ = false;  // asked once per line: the answer does not change
};

}  // namespace kivo
