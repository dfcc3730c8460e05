#pragma once
#include <QString>

#include "AcceptorModel.h"
#include "SimLine.h"
#include "station/StationHost.h"

namespace kivo::sim {

// A virtual-clock bench for tests: ports 1 to `ports`, the acceptor on `acceptorPort` (0: none),
// the others present but silent; every byte in a trace file when `tracePath` is given.
struct SimRig {
    explicit SimRig(int acceptorPort = 1, int ports = 6, const QString& tracePath = {});

    StationHost host;
    VirtualClock& clock;
    AcceptorModel& model;
    PortTable& port;

    SimLine& line(int number) const { return *host.simLine(number); }
    SimLine& acceptorLine() const { return line(acceptorPort); }
    // Let idle time pass on the acceptor's line, delivering bytes as they come.
    void idle(double seconds) {
        if (host.simLine(acceptorPort))
            acceptorLine().advanceTo(clock.now() + seconds);
        else
            clock.advance(seconds);
    }

    int acceptorPort;
};

}  // namespace kivo::sim
