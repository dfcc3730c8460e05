#include "line/platform/SerialPlatform.h"

namespace kivo::platform {

// No way to ask here: the system's own error text stands.
bool hungUp(qintptr) { return false; }

}  // namespace kivo::platform
