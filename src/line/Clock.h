#pragma once

namespace kivo {

// Monotonic seconds. Every time-out of the tool is measured on one of these.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
};

class SteadyClock final : public Clock {
  public:
    double now() const override;
};

// Test clock: stands still until somebody moves it (the simulated port does, when it waits).
class VirtualClock final : public Clock {
  public:
    static constexpr double kTick = 0.001;
    double now() const override { return now_; }
    void set(double t) {
        if (t > now_) now_ = t;
    }
    void advance(double dt) { set(now_ + dt); }

  private:
    double now_ = 1000.0;  // not 0, so that "time 0" bugs show up
};

}  // namespace kivo
