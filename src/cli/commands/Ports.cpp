/*
 * Lists the serial ports the system reports, as the "ports" command, which takes no words and
 * opens no port. listPorts turns each port into a Result named by its device location and carrying
 * the port's description, USB identifiers and serial number. listAlone hands each Result to the
 * context, and describe joins the same three fields into one line.
 */
#include <QSerialPortInfo>

#include "cli/commands/Commands.h"

namespace kivo::cli {

namespace {
std::vector<Result> listPorts() {
    std::vector<Result> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        Result r;
        r.port = info.systemLocation();
        r.command = QStringLiteral("ports");
        r.data[QStringLiteral("description")] = info.description();
        // The USB field needs both identifiers. Each is written as four zero-padded lowercase hex
        // digits, so vendor 0x403 with product 0x6001 gives "0403:6001". Without both identifiers
        // the field is an empty string.
        r.data[QStringLiteral("usb")] =
            info.hasVendorIdentifier() && info.hasProductIdentifier()
                ? QStringLiteral("%1:%2")
                      .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                      .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'))
                : QString();
        r.data[QStringLiteral("serial")] = info.serialNumber();
        out.push_back(r);
    }
    return out;
}

int listAlone(const ReportContext& c, const Args&) {
    // Returns 0 even when no port is present: an empty list gives no results, not a failure.
    for (const Result& r : listPorts()) c.result(r);
    return 0;
}

QString describe(const Result& r) {
    return QStringLiteral("%1  %2  %3")
        .arg(r.data[QStringLiteral("description")].toString(),
             r.data[QStringLiteral("usb")].toString(), r.data[QStringLiteral("serial")].toString());
}
}  // namespace

Command portsCommand() {
    return {
        .name = "ports",
        .usage = "",
        .help = "list the serial ports: device, description, USB vendor:product, serial number",
        .parse = [](const QStringList& w, ParsedArgs& a) { return parseNothing("ports", w, a); },
        .runAlone = listAlone,
        .describe = describe};
}

}  // namespace kivo::cli
