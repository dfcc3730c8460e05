/*
 * Builds lists of serial device names from an option, else an environment variable, else the
 * system. Entries are split on commas and trimmed, and the list is cut to a limit: six for ports,
 * a very large limit when every entry is wanted.
 */
#include "line/PortList.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>

namespace kivo {

// Example: " a, ,b ,c" with limit 2: the blank entry is dropped and the list is cut to "a", "b".
QStringList splitPortList(const QString& list, int limit) {
    QStringList out;
    for (const QString& part : list.split(',', Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!name.isEmpty()) out << name;
    }
    return out.mid(0, limit);
}

bool samePort(const QString& a, const QString& b) {
    if (a == b) return true;
    // Remote and usb: names are not files; a device that does not exist is only its name.
    const QString realA = QFileInfo(a).canonicalFilePath();
    // canonicalFilePath is empty for a name that is not an existing file, so two such names match
    // only when their strings are equal.
    return !realA.isEmpty() && realA == QFileInfo(b).canonicalFilePath();
}

QStringList systemPorts(int limit) {
#ifdef Q_OS_WIN
    QStringList out;
    // On Windows the names are not probed: COM1 up to COM6, fewer if the limit is smaller.
    for (int i = 1; i <= std::min(limit, 6); ++i) out << QStringLiteral("COM%1").arg(i);
    return out;
#else
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << info.systemLocation();
    auto adapter = [](const QString& n) { return n.contains("USB") || n.contains("ACM"); };
    // Adapters come first, then the rest by name; ttyS0, ttyUSB1, ttyACM0 become ttyACM0, ttyUSB1,
    // ttyS0.
    std::stable_sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        if (adapter(a) != adapter(b)) return adapter(a);
        return a < b;
    });
    return names.mid(0, limit);
#endif
}

QStringList portDevices(const std::optional<QString>& option,
                        const std::optional<QString>& environment) {
    // An option set to an empty string gives an empty list, not the system's ports.
    if (option) return splitPortList(*option);
    if (environment) return splitPortList(*environment);
    return systemPorts();
}

QStringList lineDevices(const std::optional<QString>& option,
                        const std::optional<QString>& environment) {
    constexpr int kEvery = 1 << 20;
    if (option) return splitPortList(*option, kEvery);
    if (environment) return splitPortList(*environment, kEvery);
    return systemPorts(kEvery);
}

}  // namespace kivo
