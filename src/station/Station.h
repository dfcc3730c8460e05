#pragma once
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "dataview/NoteCapture.h"
#include "line/Clock.h"
#include "line/SerialPort.h"
#include "protocol/Search.h"
#include "protocol/Session.h"
#include "protocol/WorkingState.h"

namespace kivo {

// A line that went away: which port, its device and the system's reason.
struct LineLoss {
    int port = 0;
    QString device;
    QString reason;
};

// One serial line's engine: its working state, port and clock, the queue that runs handlers one
// at a time, and the capture of notes. A window is one view of a Station; the command line runs
// one per line. No process-wide state: each Station lives on the thread that made it and waits in
// that thread's event loop, so several run at once. What the exchanges tell while they run, a
// captured note and a lost line go out as signals; views connect to the ones they show.
class Station final : public QObject {
    Q_OBJECT
  public:
    Station(SerialPort& port, const Clock& clock, QObject* parent = nullptr);
    ~Station() override;
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    WorkingState& state() { return state_; }
    SerialPort& port() { return port_; }
    const Clock& clock() const { return clock_; }
    Session& session() { return session_; }
    dataview::NoteCapture& capture() { return capture_; }

    // Runs a handler to its end. A receive notification that arrives meanwhile is handled after
    // it, as are the actions given to whenIdle and the report of a lost port. Nothing else may
    // start a handler while one runs.
    void run(const std::function<void()>& handler);
    // From any thread: a view on another thread asks it to hold its input meanwhile.
    bool running() const { return depth_.load() > 0; }
    // Runs `action` now when no handler runs, else once the running one has ended.
    void whenIdle(std::function<void()> action);
    // From any thread: `action` runs on the station's thread once no handler runs there, never
    // inside the waits of a running one (where that thread's events are also handled).
    void postWhenIdle(std::function<void()> action);
    // As postWhenIdle, and waits for it (a plain call on the station's own thread). Never from a
    // thread a running handler may be waiting for.
    void callWhenIdle(const std::function<void()>& action);
    // Called first whenever the outermost handler has ended (the window delivers held input).
    void setAfterRun(std::function<void()> afterRun) { afterRun_ = std::move(afterRun); }

    // The acceptor search, as a handler. A lost port reported before is forgotten: the search
    // tells what it finds now.
    SearchOutcome search();
    // Runs a handler that tells of a lost port itself (the search, the wait for a unit): a loss
    // reported before it or during it is forgotten rather than sent as lineLost.
    void runReportingLossItself(const std::function<void()>& handler);

    // Hands the exchanges' events to `listener` (a window's words, a recorder) for as long as
    // `context` lives.
    void relayTo(ExchangeEvents& listener, QObject* context);

  signals:
    // The port was lost. Sent once the running handler (whose exchange ended on its own) has
    // ended.
    void lineLost(const kivo::LineLoss& loss);
    // A note is in the capture's curve table (sent while the pointer is busy).
    void noteCaptured(const kivo::dataview::NoteSamples& samples);
    // The exchanges' events (see ExchangeEvents).
    void exchangeStarted(kivo::Exchange kind);
    void noticeDue(kivo::Exchange kind);
    void exchangeEnded(kivo::Exchange kind, const kivo::ExchangeOutcome& outcome);
    void codeUnsendable();
    void searchProgress(int port);
    void searchEnded(const kivo::SearchOutcome& outcome);
    void busyChanged(bool busy);
    void beepDue();
    void commandLineDone();

  private:
    // Turns the exchanges' events into the signals above.
    class Relay final : public ExchangeEvents {
      public:
        explicit Relay(Station& s) : s_(s) {}
        void exchangeStarted(Exchange kind) override { emit s_.exchangeStarted(kind); }
        void noticeDue(Exchange kind) override { emit s_.noticeDue(kind); }
        void exchangeEnded(Exchange kind, const ExchangeOutcome& outcome) override {
            emit s_.exchangeEnded(kind, outcome);
        }
        void codeUnsendable() override { emit s_.codeUnsendable(); }
        void searchProgress(int port) override { emit s_.searchProgress(port); }
        void searchEnded(const SearchOutcome& outcome) override { emit s_.searchEnded(outcome); }
        void busy(bool on) override { emit s_.busyChanged(on); }
        void beep() override { emit s_.beepDue(); }
        void commandLineDone() override { emit s_.commandLineDone(); }

      private:
        Station& s_;
    };

    void receiveNotification();
    void afterHandlers();
    void reportLoss();

    WorkingState state_;
    SerialPort& port_;
    const Clock& clock_;
    Relay relay_{*this};
    Session session_;
    dataview::NoteCapture capture_;

    std::atomic<int> depth_{0};
    bool pendingReceive_ = false;
    bool afterReceive_ = false;
    std::optional<LineLoss> lost_;
    std::vector<std::function<void()>> idleActions_;
    std::function<void()> afterRun_;
};

}  // namespace kivo
