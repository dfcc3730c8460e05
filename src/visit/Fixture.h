#pragma once
#include <QString>
#include <functional>

#include "line/StopToken.h"
#include "station/Station.h"

namespace kivo::visit {

// A fixture watched for units, on one station's selected port: the acceptor search's status
// request goes out once a second, each waiting no longer than the next; nothing else is sent and
// the port stays open. An empty fixture is a silent port; a unit put on it answers.
constexpr double kUnitCheckEvery = 1.0;  // s from one check to the next
constexpr double kUnitGoneAfter = 2.0;   // s of a port silent to every check: the unit is off
constexpr double kPortRetryEvery = 3.0;  // s before a port that failed is tried again

struct FixtureHooks {
    // Why the port cannot be used (it cannot be opened, or the line was lost), after each try
    // that failed; it is tried again kPortRetryEvery after. Empty once it is open again.
    std::function<void(const QString& reason)> portProblem;
};

enum class FixtureWait { Done, Stopped };

// Waits until an acceptor answers the check (its whole status reply). Done: the station is as
// the acceptor search leaves it when it finds one on the selected port (open, linkOpen 1, the
// status reply in the working state): a visit's steps may follow at once. Stopped: the stop was
// requested first.
FixtureWait waitForUnit(Station& station, const StopToken& stop, const FixtureHooks& hooks = {});

// Waits until the port has been silent to the check for kUnitGoneAfter running: the unit was
// taken off. Only an open port that answers nothing is silent; a port that cannot be used tells
// nothing of the unit, and its silence starts again once it is back.
FixtureWait waitForUnitRemoved(Station& station, const StopToken& stop,
                               const FixtureHooks& hooks = {});

}  // namespace kivo::visit
