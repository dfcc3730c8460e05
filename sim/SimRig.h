#pragma once
#include <memory>

#include "AcceptorModel.h"
#include "SimLine.h"
#include "line/NumberedPort.h"

namespace kivo::sim {

// A virtual-clock bench for tests: ports 1 to `ports`, the acceptor on `acceptorPort` (0: none),
// the others present but silent.
struct SimRig {
    explicit SimRig(int acceptorPort = 1, int ports = 6);

    VirtualClock clock;
    AcceptorModel model;
    NumberedPort port;

    SimLine& line(int number) const { return *static_cast<SimLine*>(port.line(number)); }
    SimLine& acceptorLine() const { return line(acceptorPort); }
    // Let idle time pass on the acceptor's line, delivering bytes as they come.
    void idle(double seconds) {
        if (port.line(acceptorPort))
            acceptorLine().advanceTo(clock.now() + seconds);
        else
            clock.advance(seconds);
    }

    int acceptorPort;
};

}  // namespace kivo::sim
