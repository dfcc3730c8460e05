#pragma once
#include <QString>

#include "line/Clock.h"
#include "line/SerialPort.h"
#include "protocol/Outcome.h"
#include "protocol/WorkingState.h"

namespace kivo {

struct SearchOutcome;

// The exchanges that tell what they are doing while they run.
enum class Exchange {
    AcknowledgedSend,   // sendAcknowledged (viewing mode, for example)
    CodeStore,          // sendCodeStore
    ConfigurationSend,  // the "Send" button's exchange
    ConnectionCheck,
};

// What the exchanges tell while they run, as values; the views word them (the window's status
// line, command line, search progress and pointer), the command line and tests may ignore them.
class ExchangeEvents {
  public:
    virtual ~ExchangeEvents() = default;
    virtual void exchangeStarted(Exchange kind) { (void)kind; }
    // No answer by the exchange's notice time; the waiting goes on.
    virtual void noticeDue(Exchange kind) { (void)kind; }
    virtual void exchangeEnded(Exchange kind, const ExchangeOutcome& outcome) {
        (void)kind, (void)outcome;
    }
    // Nine characters were typed, one of them without a single-byte code: nothing was sent.
    virtual void codeUnsendable() {}
    virtual void searchProgress(int port) { (void)port; }  // trying port 1 to 6
    virtual void searchEnded(const SearchOutcome& outcome) { (void)outcome; }
    virtual void busy(bool on) { (void)on; }
    virtual void beep() {}
    // The exchange is over: the command line is emptied and takes the keyboard focus.
    virtual void commandLineDone() {}
};

// Everything an exchange needs: the working state, the port, the clock and who listens.
struct Session {
    WorkingState& state;
    SerialPort& port;
    const Clock& clock;
    ExchangeEvents& events;
};

}  // namespace kivo
