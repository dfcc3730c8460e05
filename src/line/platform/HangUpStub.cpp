#include "line/platform/SerialPlatform.h"

namespace kivo::platform {

// No way to ask here: the system's own error text stands.
DeviceState deviceState(qintptr) { return {}; }

}  // namespace kivo::platform
