#pragma once
#include <QString>
#include <QStringList>

#include "SimRig.h"
#include "protocol/Session.h"

namespace kivo::sim {

// Records what the exchanges show, for tests.
class RecordingDisplay final : public Display {
  public:
    explicit RecordingDisplay(const Clock& clock) : clock_(clock) {}
    void setStatus(const QString& text) override {
        status_ = text;
        statusHistory << text;
        statusTimes.push_back(clock_.now());
    }
    QString status() const override { return status_; }
    void setCommandLine(const QString& text) override { commandLine_ = text; }
    QString commandLine() const override { return commandLine_; }
    void resetCommandLine() override {
        commandLine_.clear();
        ++commandLineResets;
    }
    void setSearchProgress(int value) override { progressValues.push_back(value); }
    void showSearchProgress(bool visible) override { progressVisible = visible; }
    void setBusyPointer(bool busy) override { busyPointer = busy; }
    void beep() override { ++beeps; }

    QStringList statusHistory;
    std::vector<double> statusTimes;
    std::vector<int> progressValues;
    bool progressVisible = false;
    bool busyPointer = false;
    int commandLineResets = 0;
    int beeps = 0;

  private:
    const Clock& clock_;
    QString status_;
    QString commandLine_;
};

// Everything a unit test of an exchange needs, on the virtual clock.
struct Bench {
    explicit Bench(int acceptorPort = 1, int ports = 6, const QString& tracePath = {})
        : rig(acceptorPort, ports, tracePath) {
        rig.port.setPortNumber(rig.acceptorPort);
        rig.port.open();
        state.Comon = 1;
    }
    SimRig rig;
    WorkingState state;
    RecordingDisplay display{rig.clock};
    Session session{state, rig.port, rig.clock, display};

    AcceptorModel& model() { return rig.model; }
    SimLine& line() { return rig.acceptorLine(); }
    double now() const { return rig.clock.now(); }
};

}  // namespace kivo::sim
