// Serial link figures: CPU used by an unanswered acknowledged send on the real clock, and the round
// trip of a 134-byte frame answered by AA through kivo-sim on a pseudo-terminal.
#include <pty.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "SimProcess.h"
#include "TestFixture.h"
#include "protocol/Frames.h"
#include "protocol/PolledExchange.h"

using namespace kivo;

namespace {
// Members are built in the order they are declared: clock and port come from host, display from
// clock, and session from the four before it, so that order must be kept.
struct Rig {
    explicit Rig(const QString& device) : host({.devices = {device}}) {
        port.open();
        state.linkOpen = 1;
    }
    StationHost host;
    const Clock& clock{host.clock()};
    PortTable& port{host.port()};
    WorkingState state;
    sim::RecordingDisplay display{clock};
    Session session{state, port, clock, display.events()};
};

// Nothing reads the master side of the pseudo-terminal, so the send is never acknowledged and runs
// through all its waiting; the figure shows whether that wait costs CPU. If openpty fails, nothing
// is printed.
void acknowledgedSendCpu() {
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    Rig rig(name);
    const double wall0 = rig.clock.now(), cpu0 = bench::cpuSeconds();
    sendAcknowledged(rig.session, frames::view());
    const double wall = rig.clock.now() - wall0, cpu = bench::cpuSeconds() - cpu0;
    std::printf(
        "Acknowledged send unanswered (silent pty): wall %.3f s, CPU %.4f s = %.3f %% of wall\n",
        wall, cpu, 100.0 * cpu / wall);
    close(master);
    close(slave);
}

void roundTrip(bool paced) {
    sim::SimProcess acceptor(
        paced ? QStringList{"--paced", "--reply-delay", "0"} : QStringList{"--reply-delay", "0"},
        KIVO_SIM_PATH);
    if (!acceptor.ok()) {
        std::printf("kivo-sim: %s\n", qPrintable(acceptor.error()));
        return;
    }
    Rig rig(acceptor.device());
    std::vector<double> trips;
    // 130 payload bytes make a 134-byte frame, whose last byte is at index 133.
    Bytes packet = buildFrame(frames::kProgramPacket, Bytes(130, 0x5A));
    for (int i = 0; i < 480; ++i) {
        // Two frames share each value of byte 3, and byte 4 marks the second of them; for example
        // frame 5 gets 0x12 and 0x80, and frame 479 gets 0xFF.
        packet[3] = static_cast<std::uint8_t>(0x10 + i / 2);
        packet[4] = (i % 2) ? 0x80 : 0x00;
        // After bytes 3 and 4 change, the last byte is taken from a frame rebuilt over bytes 3 to
        // 132, so it matches the new contents.
        packet[133] =
            buildFrame(frames::kProgramPacket, Bytes(packet.begin() + 3, packet.end() - 1))[133];
        // Anything left over from the last frame is dropped so that it cannot end this frame's
        // timing early.
        rig.port.discardInput();
        const double t0 = rig.clock.now();
        rig.port.write(packet);
        while (rig.port.bytesWaiting() == 0) rig.port.waitForInput(t0 + 2.0);
        // The trip ends at the first byte of the answer; the rest is read and thrown away on the
        // next line.
        trips.push_back(rig.clock.now() - t0);
        rig.port.readAll();
    }
    std::sort(trips.begin(), trips.end());
    // The paced floor is 134 bytes out and one AA back: 135 / 1920 s, about 70.3 ms.
    const double floor = paced ? 135.0 / 1920.0 : 0.0;
    std::printf(
        "134-byte frame -> AA round trip, %s, 480 frames: median %.3f ms, worst %.3f ms"
        " (line floor %.3f ms)\n",
        paced ? "paced at 19200 baud" : "unpaced", trips[trips.size() / 2] * 1e3,
        trips.back() * 1e3, floor * 1e3);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    acknowledgedSendCpu();
    roundTrip(false);
    roundTrip(true);
    return 0;
}
