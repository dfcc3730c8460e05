#include "line/platform/SerialPlatform.h"

namespace kivo::platform {

// No low latency request on this system yet: the driver's own timing applies.
QString requestLowLatency(qintptr, const QString&) { return {}; }

// No way to ask here: the system's own error text stands.
bool hungUp(qintptr) { return false; }

}  // namespace kivo::platform
