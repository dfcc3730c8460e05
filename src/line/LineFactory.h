#pragma once
#include <QList>
#include <QSerialPortInfo>
#include <QString>
#include <memory>

#include "line/Clock.h"
#include "line/Line.h"
#include "line/LineSettings.h"

namespace kivo {

// A port name as the user writes it: a device ("/dev/ttyUSB0", "COM3"), "socket://HOST:PORT"
// (a serial server's raw TCP port), "rfc2217://HOST:PORT" (its telnet port with RFC 2217) or
// "usb:SERIAL" (the USB adapter with that serial number).
struct AdapterInfo {
    QString device;
    QString serialNumber;
};
QList<AdapterInfo> systemAdapters();

// The device of the adapter with this serial number, or why there is none.
struct Resolved {
    QString device;       // empty: not resolved
    LineFailure failure;  // why not
};
Resolved resolveUsb(const QString& name, const QList<AdapterInfo>& adapters);

// The line for a port name, opened with `settings`; a "usb:" name is resolved now, against the
// adapters plugged in.
std::unique_ptr<Line> makeLine(const QString& name, const Clock& clock,
                               const LineSettings& settings = {},
                               const QList<AdapterInfo>& adapters = systemAdapters());

}  // namespace kivo
