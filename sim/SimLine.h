#pragma once
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

#include "AcceptorModel.h"
#include "line/Clock.h"
#include "line/EventWait.h"
#include "line/Line.h"

namespace kivo::sim {

// A serial line with the simulated acceptor on the other end, in process.
// On a VirtualClock, waiting moves the clock to the next byte or the deadline at once.
// On a real clock, bytes arrive from a timer and waiting runs the event loop.
class SimLine final : public QObject, public Line {
    Q_OBJECT
  public:
    // `model` may be null: a present but silent port.
    SimLine(AcceptorModel* model, const Clock& clock, VirtualClock* virtualClock);

    bool openFails = false;
    bool keepWrites = true;   // record every write, for tests
    bool writeFails = false;  // the driver refuses writes (an I/O error)
    const std::vector<Bytes>& writes() const { return writes_; }
    std::vector<double> writeTimes() const { return writeTimes_; }
    // The device goes away (unplugged, hung up) once the clock reaches this time.
    std::optional<double> vanishAt;
    LineFailure vanishReason{LineFault::HungUp};
    // Test hook, run after every write (for example to post input events meanwhile).
    std::function<void(const Bytes&)> onWrite;
    // Test hook, run before the acceptor hears a write (for example to put a unit on the fixture
    // or take it off: the acceptor's faults.silent).
    std::function<void(const Bytes&)> beforeWrite;
    int opensTried = 0;  // every call of open, failed or not

    // Virtual clock only: let time pass up to t, delivering bytes (and notifications) on the way.
    void advanceTo(double t);

    bool open() override;
    void close() override;
    bool isOpen() const override { return open_; }
    bool write(const Bytes& bytes) override;
    int bytesWaiting() override;
    Bytes readAll() override;
    void discardInput() override;
    bool waitForInput(double deadline) override;
    void setReceiveNotification(std::function<void()> notify) override {
        notify_ = std::move(notify);
    }
    QString name() const override { return QStringLiteral("sim"); }
    LineFailure failure() const override { return failure_; }
    void setLostNotification(std::function<void()> notify) override { lost_ = std::move(notify); }
    void wake() override {
        if (waiter_) waiter_->wake();
    }

    // Pending bytes from the acceptor become waiting input (or are lost while closed).
    void pull();

  private:
    void armTimer();
    bool vanishDue();

    AcceptorModel* model_;
    const Clock& clock_;
    VirtualClock* virtual_;
    bool open_ = false;
    Bytes input_;
    std::vector<Bytes> writes_;
    std::vector<double> writeTimes_;
    std::function<void()> notify_;
    std::function<void()> lost_;
    LineFailure failure_;
    std::unique_ptr<EventWaiter> waiter_;
    QTimer timer_;
};

}  // namespace kivo::sim
