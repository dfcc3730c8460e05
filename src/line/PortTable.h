#pragma once
#include <array>
#include <memory>

#include "line/SerialPort.h"
#include "line/StopToken.h"

namespace kivo {

// Ports 1 to 6, each a Line or missing; selection only. Missing ports fail to open.
class PortTable final : public SerialPort {
  public:
    static constexpr int kPorts = 6;

    void setLine(int number, std::unique_ptr<Line> line);
    Line* line(int number) const;
    // How to let time pass when no line is open (real: event loop; tests: move the clock).
    void setIdleWait(std::function<void(double deadline)> wait) { idleWait_ = std::move(wait); }

    void setPortNumber(int number) override;
    int portNumber() const override { return number_; }
    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool write(const Bytes& bytes) override;
    int bytesWaiting() override;
    Bytes readAll() override;
    void discardInput() override;
    bool waitForInput(double deadline) override;
    void setReceiveNotification(std::function<void()> notify) override;
    QString name() const override;
    LineFailure failure() const override;
    void setLostNotification(std::function<void()> notify) override { lost_ = std::move(notify); }
    OpenNote takeOpenNote() override;
    // A stop request, on the port's own thread: the open line is closed once what was being
    // written has gone out, a running wait returns at once, and the table opens no more. The
    // running exchange then ends as with a closed port, between frames.
    void interrupt();
    bool interrupted() const { return interrupted_; }
    // The stop this table obeys: once requested, a wait returns at once and the table
    // interrupts itself (see interrupt), also where nothing woke it (a clock that never waits).
    // The wake-up of a running wait is the owner's (see StationHost).
    void setStopToken(const StopToken* stop) { stop_ = stop; }

  private:
    void lineLost(int number);
    Line* current() const { return line(number_); }
    Line* openLine() const;
    // Interrupts the table when its stop was requested; whether it is interrupted.
    bool stopHeard();

    std::array<std::unique_ptr<Line>, kPorts> lines_;
    int number_ = 1;
    std::function<void()> notify_;
    std::function<void()> lost_;
    LineFailure failure_;
    std::function<void(double)> idleWait_;
    bool interrupted_ = false;
    const StopToken* stop_ = nullptr;
};

}  // namespace kivo
