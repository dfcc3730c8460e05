#pragma once
#include <QString>
#include <QtGlobal>

#include "line/LineFailure.h"

namespace kivo::platform {

// Asks the driver to pass received bytes on at once (USB adapters hold them up to their latency
// timer otherwise). Returns what could not be done, in the system's words; empty when all was.
OpenNote requestLowLatency(qintptr handle, const QString& device);

// What the device behind an open handle says of itself, asked after Qt reported a failure.
struct DeviceState {
    enum class Kind {
        Usable,      // open and answering: whatever was reported, the line is still there
        HungUp,      // the other end closed, or the device went away
        Failed,      // the device refuses to be asked; systemText says why
        CannotTell,  // this system gives no way to ask: the reported failure stands
    };
    Kind kind = Kind::CannotTell;
    QString systemText;
};
DeviceState deviceState(qintptr handle);

}  // namespace kivo::platform
