#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "dataview/NoteCapture.h"
#include "line/Clock.h"
#include "line/SerialPort.h"
#include "protocol/Search.h"
#include "protocol/Session.h"
#include "protocol/WorkingState.h"

namespace kivo {

// One serial line's engine: its working state, port and clock, the queue that runs handlers one
// at a time, and the capture of notes. A window is one view of a Station; the command line runs
// one per line. No process-wide state: each Station lives on the thread that made it and waits in
// that thread's event loop, so several run at once.
class Station final : public QObject, public Display, public dataview::CurveSink {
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

    // Where the exchanges' texts go (a window, a recorder, a printer); null: nowhere.
    void setView(Display* view) { view_ = view; }
    // Where captured notes are drawn; null: nowhere.
    void setCurveSink(dataview::CurveSink* sink) { sink_ = sink; }

    // Runs a handler to its end. A receive notification that arrives meanwhile is handled after
    // it, as are the actions given to whenIdle and the report of a lost port. Nothing else may
    // start a handler while one runs.
    void run(const std::function<void()>& handler);
    bool running() const { return depth_ > 0; }
    // Runs `action` now when no handler runs, else once the running one has ended.
    void whenIdle(std::function<void()> action);
    // Called first whenever the outermost handler has ended (the window delivers held input).
    void setAfterRun(std::function<void()> afterRun) { afterRun_ = std::move(afterRun); }

    // The acceptor search, as a handler. A lost port reported before is forgotten: the search
    // tells what it finds now.
    SearchOutcome search();

    // Display: forwarded to the view.
    void setStatus(const QString& text) override;
    QString status() const override;
    void setStatusDetail(const QString& detail, bool failed) override;
    void clearStatus(const QString& text) override;
    void setCommandLine(const QString& text) override;
    QString commandLine() const override;
    void resetCommandLine() override;
    void setSearchProgress(int value) override;
    void showSearchProgress(bool visible) override;
    void setBusyPointer(bool busy) override;
    void beep() override;

    // CurveSink: forwarded to the plot.
    bool markerShown(int svv) const override;
    void drawNoteCurve(int svv, dataview::Rgb colour) override;
    void noteProcessed() override;

  signals:
    // The port was lost: "Port 1 (/dev/ttyUSB0) lost: reason — Reconnect searches again". Sent
    // once the running handler (whose exchange ended with its own texts) has ended.
    void lineLost(const QString& text);

  private:
    void receiveNotification();
    void afterHandlers();
    void reportLoss();

    WorkingState state_;
    SerialPort& port_;
    const Clock& clock_;
    Session session_;
    dataview::NoteCapture capture_;
    Display* view_ = nullptr;
    dataview::CurveSink* sink_ = nullptr;

    int depth_ = 0;
    bool pendingReceive_ = false;
    bool afterReceive_ = false;
    QString lostText_;
    std::vector<std::function<void()>> idleActions_;
    std::function<void()> afterRun_;
};

}  // namespace kivo
