#include <linux/serial.h>
#include <sys/ioctl.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "line/platform/SerialPlatform.h"

namespace kivo::platform {

// USB adapters hold received bytes up to their latency timer (16 ms on FTDI) before passing them
// on; a flash run waits for 482 one-byte answers. Ask the driver for low latency and set an FTDI
// latency timer to 1 ms. What cannot be done is said, never fatal.
OpenNote requestLowLatency(qintptr handle, const QString& device) {
    OpenNote note;
    serial_struct serial{};
    const int fd = static_cast<int>(handle);
    const bool known = ::ioctl(fd, TIOCGSERIAL, &serial) == 0;
    if (known && !(serial.flags & ASYNC_LOW_LATENCY)) serial.flags |= ASYNC_LOW_LATENCY;
    if (!known || ::ioctl(fd, TIOCSSERIAL, &serial) != 0)
        note.lowLatencyRefused = QString::fromLocal8Bit(std::strerror(errno));
    const QString timer = QStringLiteral("/sys/bus/usb-serial/devices/%1/latency_timer")
                              .arg(QFileInfo(QFileInfo(device).canonicalFilePath()).fileName());
    if (QFile::exists(timer)) {
        QFile f(timer);
        if (!f.open(QIODevice::WriteOnly) || f.write("1") != 1) {
            note.latencyTimer = timer;
            note.latencyTimerRefused = f.errorString();
        }
    }
    return note;
}

}  // namespace kivo::platform
