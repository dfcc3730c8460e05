#pragma once
#include <QString>
#include <functional>

#include "cli/Command.h"
#include "cli/Io.h"

namespace kivo::cli {

// One port's run: its host (clock, line, trace, Station), the search, the command; on the
// calling thread, which waits in its own event loop.
struct PortJob {
    QString device;
    bool simulated = false;
    const Command* command = nullptr;
    const Args* args = nullptr;
    QString tracePath;   // empty: none
    QString outputPath;  // this port's output file (watch's CSV, a saved profile)
    PortProgress* progress = nullptr;
    Interrupt* interrupt = nullptr;
    std::function<void(const QString& device, StationSetup& setup)> setUp;
    std::function<void(const QString& device, StationHost& host)> built;
    std::function<void(const QString& device, StationHost& host)> finished;
    // An output besides the result that failed (said once, makes the exit status at least 1).
    std::function<void(const QString& what, const QString& reason)> outputFailed;
    // Each result as it is made, on the port's thread: the port's one, or one per unit when the
    // command waits for units.
    std::function<void(const Result& result)> resultReady;
    // Waiting for units: why the port cannot be used, after each try that failed (it is tried
    // again a few seconds later); empty once it is open again.
    std::function<void(const QString& reason)> portProblem;
};

enum class PortEnd {
    Done,            // the command ran, or could not begin; its results were given
    StoppedWaiting,  // waiting for units: the stop came while no unit's run was under way
};

PortEnd runOnPort(const PortJob& job);

}  // namespace kivo::cli
