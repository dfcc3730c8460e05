#pragma once
#include <QString>
#include <functional>

#include "station/Station.h"
#include "status/StatusReport.h"
#include "visit/Visit.h"

namespace kivo::visit {

// What a front end hears of a visit run on a station, and how it stops one.
struct StationHooks {
    // A fault in other words than the vocabulary's; empty: faultWords, as every front end.
    std::function<QString(const Fault&)> faultWords;
    // Asked between frames (before each step, between flash packets): true stops the visit
    // there as interrupted. May be asked from the station's thread while another sets it.
    std::function<bool()> stopRequested;
    // Steps as they go (see StepExecutors).
    std::function<void(int index, const Step&)> stepStarted;
    std::function<void(int index, const StepResult&)> stepEnded;
    // A flash packet acknowledged: `done` of `total` packets, and the seconds left at the pace
    // so far (negative until there is a pace).
    std::function<void(int done, int total, double secondsLeft)> flashProgress;
};

// The commands of a visit's steps on `station`, each run as one of its handlers: the status
// report, a programming run, a configuration send and read, the code store, the sensor check.
// Each returns its
// verdict, its reason in plain words and what the command's JSON adds (status: model, firmware,
// faults; flash: packets, resends, seconds, image_sha256, packet; config: the settings read
// back; code: code; sensor-check: deviation, worst, tolerance, notes). The station must have
// found its acceptor (findAcceptor).
StepExecutors stationSteps(Station& station, const StationHooks& hooks = {});

// The acceptor search on `station`, as a step would report it: ok, or why none was found.
StepRun findAcceptor(Station& station);

// Whether a visit begins with the acceptor search, or on an acceptor already found (by the
// command line's search, or by a fixture's wait for a unit).
enum class AcceptorFound { SearchFirst, Already };

// One visit on `station`, as every front end runs it: the search when asked (none found ends
// the visit with the search's verdict and reason, no step run), then the procedure's steps. A
// stop (hooks.stopRequested) that ended it is marked where it came (markStopped). Seconds on the
// station's clock.
VisitResult visitOnStation(Station& station, const Procedure& procedure, const VisitSetup& setup,
                           const StationHooks& hooks, AcceptorFound found);

// A visit that could not begin: no acceptor answered (the search's verdict and reason).
VisitResult visitNotBegun(const Procedure& procedure, const VisitSetup& setup, Verdict verdict,
                          const QString& reason, double seconds = 0);

}  // namespace kivo::visit
