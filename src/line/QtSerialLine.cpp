#include "line/QtSerialLine.h"

#include "line/platform/SerialPlatform.h"

namespace kivo {

QtSerialLine::QtSerialLine(const QString& device, const Clock& clock, const LineSettings& settings,
                           QObject* parent)
    : IoDeviceLine(device, clock, settings, parent) {
    port_.setParent(this);  // a child: moved to another thread with the line, found by tests
    attach(port_);
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialLine::portError);
}

QtSerialLine::~QtSerialLine() { port_.close(); }

namespace {
// Errors after which the device cannot be used any more: it went away or the driver failed.
bool isLineLost(QSerialPort::SerialPortError error) {
    switch (error) {
        case QSerialPort::ResourceError:
        case QSerialPort::ReadError:
        case QSerialPort::WriteError:
        case QSerialPort::DeviceNotFoundError:
        case QSerialPort::PermissionError: return true;
        default: return false;
    }
}

// When another program holds the device, Qt says "Unknown error" (exclusive mode) or speaks of
// its lock file: the device is busy.
LineFailure openFailure(const QSerialPort& port) {
    QString text = port.errorString();
    if (port.error() == QSerialPort::NoError || text.isEmpty() ||
        text == QLatin1String("Unknown error") || text.contains(QLatin1String("locking")))
        return {LineFault::Busy};
    return systemFailure(text);
}

QSerialPort::Parity parityOf(LineSettings::Parity parity) {
    switch (parity) {
        case LineSettings::Parity::Even: return QSerialPort::EvenParity;
        case LineSettings::Parity::Odd: return QSerialPort::OddParity;
        case LineSettings::Parity::None: break;
    }
    return QSerialPort::NoParity;
}
}  // namespace

LineFailure QtSerialLine::lossReason(const QString& systemText) const {
    return platform::deviceState(port_.handle()).kind == platform::DeviceState::Kind::HungUp
               ? LineFailure{LineFault::HungUp}
               : systemFailure(systemText);
}

void QtSerialLine::portError(QSerialPort::SerialPortError error) {
    if (!port_.isOpen() || !isLineLost(error)) return;
    // A write that failed is the system's own answer to it.
    if (error == QSerialPort::WriteError) {
        lose(port_.errorString());
        return;
    }
    // Qt takes a read that found no bytes for a failed one and names whatever error this thread
    // was left with ("No such file or directory"). That read happens whenever input is discarded
    // between the poll that saw it and Qt's read of it: bytes nobody asked for, dropped while
    // they still arrive. Only the device tells whether it hung up or went away.
    using Kind = platform::DeviceState::Kind;
    const platform::DeviceState device = platform::deviceState(port_.handle());
    switch (device.kind) {
        case Kind::HungUp: lose(LineFailure{LineFault::HungUp}); return;
        case Kind::Failed: lose(systemFailure(device.systemText)); return;
        case Kind::CannotTell: lose(port_.errorString()); return;
        case Kind::Usable: break;
    }
    port_.clearError();
    // Qt stops reading after some of these; setting the read buffer's size starts it again.
    port_.setReadBufferSize(kReadBufferSize);
}

void QtSerialLine::closeDevice() {
    if (port_.isOpen()) port_.close();
}

bool QtSerialLine::open() {
    if (isOpen()) return true;
    closeDevice();  // lost, its closing still queued: start afresh
    port_.setPortName(name());
    port_.setReadBufferSize(kReadBufferSize);
    port_.setBaudRate(settings_.baudRate);
    port_.setDataBits(static_cast<QSerialPort::DataBits>(settings_.dataBits));
    port_.setParity(parityOf(settings_.parity));
    port_.setStopBits(settings_.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadWrite)) return openFailed(openFailure(port_));
    if (settings_.raiseDtrRts) {
        // A pseudo-terminal has no modem lines: failing to raise them must not close the port.
        port_.setDataTerminalReady(true);
        port_.setRequestToSend(true);
    }
    port_.clearError();
    OpenNote note;
    if (!latencyTried_) {
        latencyTried_ = true;
        note = platform::requestLowLatency(port_.handle(), name());
    }
    opened(note);
    return true;
}

}  // namespace kivo
