#include "line/platform/SerialPlatform.h"

namespace kivo::platform {

// No low latency request on this system yet: the driver's own timing applies.
OpenNote requestLowLatency(qintptr, const QString&) { return {}; }

}  // namespace kivo::platform
