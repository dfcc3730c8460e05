/*
 * Builds everything a Station needs from a StationSetup: a clock, which is virtual for tests or
 * steady, an optional wire trace, and a line for each port number in the port table. The Station
 * itself is made lazily. Ports are filled in number order: the simulated port gets a SimLine
 * backed by the model, the given devices take the other ports in turn, and the ports up to
 * silentPorts after the devices run out get SimLines without a model. A stop token interrupts the
 * port's waits, and the idle waits either move the virtual clock forward or block on an
 * EventWaiter.
 */
#include "station/StationHost.h"

#include <cmath>

#include "line/LineFactory.h"
#include "line/TracedLine.h"
#include "words/LineWords.h"

namespace kivo {

StationHost::StationHost(const StationSetup& setup) {
    if (setup.clock == StationSetup::ClockKind::Virtual) {
        auto v = std::make_unique<VirtualClock>();
        // virtual_ stays null with a steady clock, and the code tests it to choose the
        // virtual-time paths.
        virtual_ = v.get();
        clock_ = std::move(v);
    } else {
        clock_ = std::make_unique<SteadyClock>();
    }
    wantsTrace_ = !setup.tracePath.isEmpty();
    if (wantsTrace_) {
        trace_ = std::make_unique<WireTrace>(setup.tracePath.toStdString(), *clock_);
        // A trace that fails to open is dropped, so the lines go untraced while wantsTrace_ still
        // records that one was asked for.
        if (!trace_->ok()) trace_.reset();
    }
    // Tests look at what the acceptor was sent; a real session may run for hours.
    model_.keepRecords = virtual_ != nullptr;

    // A number out of range gives 0, meaning no simulated port.
    const bool simulated = setup.simulatedPort >= 1 && setup.simulatedPort <= PortTable::kPorts;
    simulatedPort_ = simulated ? setup.simulatedPort : 0;
    int next = 0;
    for (int n = 1; n <= PortTable::kPorts; ++n) {
        std::unique_ptr<Line> line;
        // With simulatedPort 2, two devices and silentPorts 5: port 1 takes device 0, port 2 is
        // the model's sim, port 3 takes device 1, ports 4 and 5 are silent sims, and later ports
        // get no line.
        if (n == simulatedPort_ || (next >= setup.devices.size() && n <= setup.silentPorts)) {
            auto sim = std::make_unique<sim::SimLine>(n == simulatedPort_ ? &model_ : nullptr,
                                                      *clock_, virtual_);
            sim->keepWrites = virtual_ != nullptr;
            simLines_[n - 1] = sim.get();
            line = std::move(sim);
        } else if (next < setup.devices.size()) {
            line = makeLine(setup.devices[next++], *clock_, setup.settings);
        }
        lines_[n - 1] = line.get();
        // With a trace every port gets a TracedLine, even around an empty line; without one, empty
        // ports are left unset.
        if (trace_)
            port_.setLine(
                n, std::make_unique<TracedLine>(n, std::move(line), *trace_, lineTraceWords()));
        else if (line)
            port_.setLine(n, std::move(line));
    }

    // A stop wakes the port's running wait on this thread; a wait that begins later finds it.
    stop_ = setup.stop ? setup.stop : &ownStop_;
    // The setup's stop token is used when given, else the host's own.
    port_.setStopToken(stop_);
    stopSubscription_ = stop_->subscribe(&wakeContext_, [this] {
        port_.interrupt();
        if (idle_) idle_->wake();  // a wait with no line open (a port retried later) ends too
    });

    if (virtual_) {
        port_.setIdleWait([this](double deadline) {
            // An idle wait jumps the virtual clock to the deadline, and at least one tick forward,
            // so every wait moves time.
            virtual_->set(std::max(deadline, virtual_->now() + VirtualClock::kTick));
        });
    } else {
        idle_ = std::make_unique<EventWaiter>(*clock_);
        port_.setIdleWait([this](double deadline) { idle_->waitUntil(deadline); });
    }

    // Periodic notes run only for a simulated port on a real clock with a positive interval.
    if (simulatedPort_ && !virtual_ && setup.noteEvery > 0) {
        QObject::connect(&notes_, &QTimer::timeout, [this] {
            // A note is inserted only while the model is viewing, and pull then hands it to the
            // simulated line.
            if (!model_.viewing) return;
            model_.insertNote(clock_->now());
            simLines_[simulatedPort_ - 1]->pull();
        });
        // Seconds become milliseconds, so 0.5 gives a 500 ms timer.
        notes_.start(static_cast<int>(std::lround(setup.noteEvery * 1000)));
    }
}

// Unsubscribing keeps a later stop from calling into a destroyed host.
StationHost::~StationHost() { stop_->unsubscribe(stopSubscription_); }

Station& StationHost::station() {
    // The Station is made on the first call, over the host's port and clock.
    if (!station_) station_ = std::make_unique<Station>(port_, *clock_);
    return *station_;
}

Line* StationHost::line(int number) const {
    // Numbers are 1-based; out of range gives nullptr, as does a port that got no line.
    return number >= 1 && number <= PortTable::kPorts ? lines_[number - 1] : nullptr;
}

sim::SimLine* StationHost::simLine(int number) const {
    return number >= 1 && number <= PortTable::kPorts ? simLines_[number - 1] : nullptr;
}

void StationHost::idle(double seconds) {
    if (!virtual_) {
        idle_->waitUntil(clock_->now() + seconds);
        return;
    }
    // On virtual time with a simulated acceptor, the time is advanced through its line; simLine(0)
    // is null when there is none, and then only the clock moves.
    if (sim::SimLine* acceptor = simLine(simulatedPort_))
        acceptor->advanceTo(virtual_->now() + seconds);
    else
        virtual_->advance(seconds);
}

}  // namespace kivo
