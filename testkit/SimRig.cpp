/*
 * Builds the station host for a SimRig on the virtual clock and binds the rig's clock, model and
 * port references to that host.
 */
#include "SimRig.h"

namespace kivo::sim {

namespace {
StationSetup rigSetup(int acceptorPort, int ports, const QString& tracePath) {
    StationSetup setup;
    setup.clock = StationSetup::ClockKind::Virtual;
    // Acceptor 7 with 6 ports gives 0, meaning no simulated acceptor.
    setup.simulatedPort = acceptorPort <= ports ? acceptorPort : 0;
    setup.silentPorts = ports;
    setup.tracePath = tracePath;
    return setup;
}
}  // namespace

SimRig::SimRig(int acceptor, int ports, const QString& tracePath)
    : host(rigSetup(acceptor, ports, tracePath)),
      clock(*host.virtualClock()),
      model(host.model()),
      port(host.port()),
      acceptorPort(acceptor >= 1 && acceptor <= ports ? acceptor : 1) {}

}  // namespace kivo::sim
