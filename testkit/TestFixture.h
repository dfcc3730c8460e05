/*
 * Gives exchange unit tests a status line that records instead of drawing, and a Bench that joins
 * a SimRig, a WorkingState and a Session on the virtual clock. RecordingDisplay keeps each status
 * text with the virtual time it was set, along with the detail, the progress values and counts of
 * resets and beeps. The Session is handed the display's StatusWording as its events, so exchanges
 * reach those fields through that wording.
 */
#pragma once
#include <QString>
#include <QStringList>

#include "SimRig.h"
#include "protocol/Session.h"
#include "shell/StatusWords.h"

namespace kivo::sim {

// Records what the window's status line would show of the exchanges' events, for tests.
class RecordingDisplay final : public StatusLine {
  public:
    explicit RecordingDisplay(const Clock& clock) : clock_(clock) {}
    // What the exchanges tell, worded as the window words it.
    ExchangeEvents& events() { return wording_; }
    void setStatus(const QString& text) override {
        status_ = text;
        statusHistory << text;
        statusTimes.push_back(clock_.now());
    }
    QString status() const { return status_; }
    void setStatusDetail(const QString& detail, bool failed) override {
        statusDetail = detail;
        detailFailed = failed;
    }
    void setCommandLine(const QString& text) { commandLine_ = text; }
    QString commandLine() const { return commandLine_; }
    void resetCommandLine() override {
        commandLine_.clear();
        ++commandLineResets;
    }
    void setSearchProgress(int value) override { progressValues.push_back(value); }
    void showSearchProgress(bool visible) override { progressVisible = visible; }
    void setBusyPointer(bool busy) override { busyPointer = busy; }
    void beep() override { ++beeps; }

    QStringList statusHistory;
    QString statusDetail;
    bool detailFailed = false;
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
    StatusWording wording_{*this};
};

// Everything a unit test of an exchange needs, on the virtual clock.
struct Bench {
    explicit Bench(int acceptorPort = 1, int ports = 6, const QString& tracePath = {})
        : rig(acceptorPort, ports, tracePath) {
        // The constructor body runs after session already exists, so the port is opened and
        // linkOpen set before any test step, not before the Session is built.
        rig.port.setPortNumber(rig.acceptorPort);
        rig.port.open();
        state.linkOpen = 1;
    }
    SimRig rig;
    WorkingState state;
    RecordingDisplay display{rig.clock};
    // Members are built in declaration order, so this line must stay below rig, state and display,
    // whose references it takes.
    Session session{state, rig.port, rig.clock, display.events()};

    AcceptorModel& model() { return rig.model; }
    SimLine& line() { return rig.acceptorLine(); }
    double now() const { return rig.clock.now(); }
};

}  // namespace kivo::sim
