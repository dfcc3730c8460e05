#pragma once
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <memory>

#include "AcceptorModel.h"
#include "SimLine.h"
#include "line/Clock.h"
#include "line/EventWait.h"
#include "line/LineSettings.h"
#include "line/PortTable.h"
#include "line/StopToken.h"
#include "line/WireTrace.h"
#include "station/Station.h"

namespace kivo {

// What a Station runs on, as a value: which ports, whether one is the simulated acceptor, where
// the wire trace goes, and which clock measures time.
struct StationSetup {
    enum class ClockKind { Real, Virtual };
    // Virtual: time moves only when a line waits (tests); every port is then simulated.
    ClockKind clock = ClockKind::Real;
    // The simulated acceptor's port number (0: none); the devices take the other numbers in order.
    int simulatedPort = 0;
    QStringList devices;
    // Ports up to this number that got neither the acceptor nor a device are present but silent.
    int silentPorts = 0;
    // The simulated acceptor inserts a note every so many seconds while viewing (0: never).
    double noteEvery = 0;
    QString tracePath;  // empty: no trace
    LineSettings settings;
    // The stop the station obeys (Ctrl-C, a closed tile), shared with whoever requests it; it
    // must outlive the host. None: the host's own (see StationHost::stopToken).
    StopToken* stop = nullptr;
};

// Owns what one Station runs on, built from a setup: the clock, the wire trace, the simulated
// acceptor, the port table with its lines, the idle waiter and the note timer, and the Station,
// which is made when first asked for. Members are destroyed in the reverse order of their
// declaration: the Station first, the clock last.
class StationHost {
  public:
    explicit StationHost(const StationSetup& setup);
    ~StationHost();
    StationHost(const StationHost&) = delete;
    StationHost& operator=(const StationHost&) = delete;

    // False when a trace file was asked for but cannot be written (nothing is traced then).
    bool traceOk() const { return !wantsTrace_ || trace_ != nullptr; }
    // Whether a write to the trace file failed (said once on standard error by the trace).
    bool traceFailed() const { return trace_ && trace_->failed(); }

    Station& station();
    PortTable& port() { return port_; }
    const Clock& clock() const { return *clock_; }
    VirtualClock* virtualClock() const { return virtual_; }
    sim::AcceptorModel& model() { return model_; }
    int simulatedPort() const { return simulatedPort_; }
    // The line on a port number as made, beneath any trace; null when the number has none.
    Line* line(int number) const;
    // The simulated line on a port number (the acceptor's or a silent one); null otherwise.
    sim::SimLine* simLine(int number) const;

    // The stop this host's station obeys: requested from any thread, it ends the running
    // exchange between frames at once (the port's wait is woken on this host's thread).
    StopToken& stopToken() { return *stop_; }

    // Lets time pass: on the virtual clock at once, delivering what the acceptor sends on the
    // way; on the real clock in the event loop.
    void idle(double seconds);

  private:
    std::unique_ptr<Clock> clock_;
    VirtualClock* virtual_ = nullptr;
    bool wantsTrace_ = false;
    std::unique_ptr<WireTrace> trace_;
    sim::AcceptorModel model_;
    std::array<Line*, PortTable::kPorts> lines_{};
    std::array<sim::SimLine*, PortTable::kPorts> simLines_{};
    int simulatedPort_ = 0;
    PortTable port_;
    StopToken ownStop_;
    StopToken* stop_ = nullptr;
    QObject wakeContext_;  // on this host's thread: where a stop's wake-up runs
    int stopSubscription_ = 0;
    std::unique_ptr<EventWaiter> idle_;
    QTimer notes_;
    std::unique_ptr<Station> station_;
};

}  // namespace kivo
