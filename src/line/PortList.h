#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace kivo {

// Device names of ports 1 to 6, in order: from --ports, else $KIVO_PORTS, else the system's
// serial ports (USB and ACM adapters first, then by name; COM1 to COM6 on Windows).
// A list shorter than six leaves the missing numbers as ports that do not exist.
// An option or variable that is set but empty means: no ports at all.
QStringList portDevices(const std::optional<QString>& option,
                        const std::optional<QString>& environment);
// The production window's lines: every entry of the same sources, not only the first six.
QStringList lineDevices(const std::optional<QString>& option,
                        const std::optional<QString>& environment);
QStringList splitPortList(const QString& list, int limit = 6);
// Whether two port names are one port: the same name, or two names of one device (a symbolic
// link, "/dev/../dev/ttyS0"). Two lines on one port would race for its acceptor.
bool samePort(const QString& a, const QString& b);
QStringList systemPorts(int limit = 6);

}  // namespace kivo
