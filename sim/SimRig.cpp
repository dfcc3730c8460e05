/*
 * Builds ports 1 to `ports` on one virtual clock, with only the acceptor's line holding the model;
 * an idle wait jumps the clock to its deadline.
 */
#include "SimRig.h"

namespace kivo::sim {

SimRig::SimRig(int acceptor, int ports) : acceptorPort(acceptor) {
    for (int n = 1; n <= ports && n <= NumberedPort::kPorts; ++n)
        port.setLine(n, std::make_unique<SimLine>(n == acceptor ? &model : nullptr, clock, &clock));
    port.setIdleWait([this](double deadline) {
        clock.set(std::max(deadline, clock.now() + VirtualClock::kTick));
    });
    if (acceptor < 1 || acceptor > ports) acceptorPort = 1;
}

}  // namespace kivo::sim
