#pragma once
#include <QList>
#include <QSerialPortInfo>
#include <QString>
#include <functional>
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

// Where the adapters plugged in are read from (the system's, or a test's list).
using AdapterSource = std::function<QList<AdapterInfo>()>;

// The line for a port name, opened with `settings`. A "usb:" name is resolved at each open of
// the closed line, against the adapters plugged in then: an adapter unplugged and plugged in
// again, under the same or another device, is found by the next open.
std::unique_ptr<Line> makeLine(const QString& name, const Clock& clock,
                               const LineSettings& settings = {},
                               const AdapterSource& adapters = systemAdapters);

}  // namespace kivo
