/*
 * Watches one station's port by repeating the search's status check, until a unit answers or, when
 * awaiting removal, until checks have gone unanswered long enough. Both waits share one loop run
 * inside runReportingLossItself. Between checks the port rests and drops unasked input. A port
 * that fails is closed, reported through the hook and tried again kPortRetryEvery later.
 */
#include "visit/Fixture.h"

#include <optional>

#include "protocol/Search.h"

namespace kivo::visit {

namespace {

enum class Awaited { Unit, Removal };

// Lets time pass until `until`, sending nothing: what arrives meanwhile was asked for by no one
// and is dropped. The port's waits end at once on a stop.
void restUntil(SerialPort& port, const Clock& clock, const StopToken& stop, double until) {
    while (!stop.requested() && clock.now() < until) {
        port.waitForInput(until);
        port.discardInput();
    }
}

FixtureWait watch(Station& station, const StopToken& stop, const FixtureHooks& hooks,
                  Awaited awaited) {
    SerialPort& port = station.port();
    const Clock& clock = station.clock();
    FixtureWait end = FixtureWait::Stopped;
    station.runReportingLossItself([&] {
        bool troubled = false;
        std::optional<double> silentSince;  // the first check no byte answered, since the last
        double nextCheck = clock.now();
        while (true) {
            restUntil(port, clock, stop, nextCheck);
            if (stop.requested()) return;
            const double sent = clock.now();
            // The check's deadline is when the next check is due, so checks stay kUnitCheckEvery
            // apart whether or not they are answered.
            const PortAttempt attempt = askPortStatus(station.session(), sent + kUnitCheckEvery);
            if (stop.requested()) return;
            using Result = PortAttempt::Result;
            if (attempt.result == Result::CannotOpen || attempt.result == Result::Lost) {
                port.close();
                troubled = true;
                silentSince.reset();
                if (hooks.portProblem) hooks.portProblem(attempt.reason);
                nextCheck = clock.now() + kPortRetryEvery;
                continue;
            }
            // The first usable check after a port problem clears the hook once, with an empty
            // reason.
            if (troubled) {
                troubled = false;
                if (hooks.portProblem) hooks.portProblem({});
            }
            nextCheck = sent + kUnitCheckEvery;
            if (awaited == Awaited::Unit) {
                if (attempt.result != Result::Found) continue;
                end = FixtureWait::Done;
                return;
            }
            if (attempt.replyBytes > 0) {
                silentSince.reset();
                continue;
            }
            // silentSince keeps the send time of the first unanswered check until a byte comes or
            // the port fails. For example, if the first silent check was sent at 10, the wait ends
            // with the first check that finishes at 12 or later.
            const double silentFrom = silentSince.value_or(sent);
            silentSince = silentFrom;
            if (clock.now() - silentFrom >= kUnitGoneAfter) {
                end = FixtureWait::Done;
                return;
            }
        }
    });
    return end;
}

}  // namespace

FixtureWait waitForUnit(Station& station, const StopToken& stop, const FixtureHooks& hooks) {
    return watch(station, stop, hooks, Awaited::Unit);
}

FixtureWait waitForUnitRemoved(Station& station, const StopToken& stop, const FixtureHooks& hooks) {
    return watch(station, stop, hooks, Awaited::Removal);
}

}  // namespace kivo::visit
