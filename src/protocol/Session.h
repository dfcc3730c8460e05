#pragma once
#include <QString>

#include "line/Clock.h"
#include "line/SerialPort.h"
#include "protocol/WorkingState.h"

namespace kivo {

// What the exchanges show on the main window. The window implements it; tests record it.
class Display {
  public:
    virtual ~Display() = default;
    virtual void setStatus(const QString& text) = 0;  // txtStatus
    virtual QString status() const = 0;
    // Empties the status line if it still shows `text` (a failure that is over).
    virtual void clearStatus(const QString& text) {
        if (status() == text) setStatus(QString());
    }
    // Why the status line says what it says, one line per cause (for example each port a search
    // tried and its reason); `failed` when it explains a failure. The window shows it on demand.
    virtual void setStatusDetail(const QString& detail, bool failed) { (void)detail, (void)failed; }
    virtual void setCommandLine(const QString& text) = 0;  // txBar, without giving the focus
    virtual QString commandLine() const = 0;
    // Empties the command line and gives it the keyboard focus.
    virtual void resetCommandLine() = 0;
    virtual void setSearchProgress(int value) = 0;  // ProgressBar2, range 0 to 7
    virtual void showSearchProgress(bool visible) = 0;
    virtual void setBusyPointer(bool busy) = 0;
    virtual void beep() = 0;
};

// Everything an exchange needs: the working state, the port, the clock and the screen.
struct Session {
    WorkingState& state;
    SerialPort& port;
    const Clock& clock;
    Display& display;
};

}  // namespace kivo
