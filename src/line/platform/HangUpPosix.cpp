#include <poll.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

#include "line/platform/SerialPlatform.h"

namespace kivo::platform {

// Qt reports a hang-up as a failed read or write with whatever errno was left over, and a read
// that found no bytes as a failure too: ask the device itself. A hung-up terminal polls as such
// (and refuses every request after); one that still tells its settings is there.
DeviceState deviceState(qintptr handle) {
    if (handle < 0) return {};
    const int fd = static_cast<int>(handle);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return {DeviceState::Kind::HungUp, {}};
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return {DeviceState::Kind::Failed, QString::fromLocal8Bit(std::strerror(errno))};
    return {DeviceState::Kind::Usable, {}};
}

}  // namespace kivo::platform
