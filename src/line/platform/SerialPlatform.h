#pragma once
#include <QString>
#include <QtGlobal>

#include "line/LineFailure.h"

namespace kivo::platform {

// Asks the driver to pass received bytes on at once (USB adapters hold them up to their latency
// timer otherwise). Returns what could not be done, in the system's words; empty when all was.
OpenNote requestLowLatency(qintptr handle, const QString& device);

// Whether the device behind this open handle has hung up (the other end closed or went away).
bool hungUp(qintptr handle);

}  // namespace kivo::platform
