#include <poll.h>

#include "line/platform/SerialPlatform.h"

namespace kivo::platform {

// Qt reports a hang-up as a failed read or write with whatever errno was left over; ask the
// device itself.
bool hungUp(qintptr handle) {
    if (handle < 0) return false;
    pollfd p{static_cast<int>(handle), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace kivo::platform
