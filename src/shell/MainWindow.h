#pragma once
#include <QCloseEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "history/History.h"
#include "line/StopToken.h"
#include "protocol/Session.h"
#include "shell/StatusWords.h"
#include "widgets/FileChooser.h"
#include "widgets/Shell.h"
#include "widgets/ViewGate.h"

class QAction;

namespace kivo::history {
class HistoryWriter;
}

namespace kivo::ui {

using HistoryWriter = history::HistoryWriter;
class CalibrationPanel;
class ElidedLine;
class ConfigurationPanel;
class FlashPanel;
class StatusPanel;
class PlotWidget;

// The command line: a click into it empties it.
class CommandLine final : public QLineEdit {
    Q_OBJECT
  public:
    using QLineEdit::QLineEdit;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};

inline const QString kClosingAfterRunText =
    QStringLiteral("The tool will close when the running exchange ends");
inline const QString kWindowCaption = QStringLiteral("*** FACTORY *** Calibration v. 1.06");

// The tool's one window: menus, panels, status line, command line and the plot beneath them.
class MainWindow final : public QMainWindow, public Shell, public StatusLine {
    Q_OBJECT
  public:
    // `stop`: what ends the station's running exchange between frames (its host's); none: a
    // stop waits for the exchange like the close box.
    explicit MainWindow(Station& station, StopToken* stop = nullptr);
    ~MainWindow() override;

    // The start-up sequence; the window is shown by the caller afterwards.
    void startUp();

    // Shell
    Session& session() override { return station_.session(); }
    Station& station() override { return station_; }
    void showPanel(QWidget* panel) override;
    void run(const std::function<void()>& handler) override;
    void inView(const std::function<void()>& work) override;
    void showInView(std::function<void()> work) override;
    void repaintNow(QWidget* widget) override;
    bool stopRequested() const override { return stop_ && stop_->requested(); }

    // Shell: the status line, the command line, the pointer
    void showStatus(const QString& text, StatusMark mark) override;
    void clearStatus(StatusMark mark) override;
    void setCommandLine(const QString& text) override;
    void resetCommandLine() override;
    void setBusyPointer(bool busy) override;
    void beep() override;
    // Shell: a completed action goes into the history once its handler has ended.
    void actionEnded(const WindowAction& action) override;

    // StatusLine: what the status wording shows
    void setStatus(const QString& text) override;
    void setStatusDetail(const QString& detail, bool failed) override;
    void setSearchProgress(int value) override;
    void showSearchProgress(bool visible) override;

    // A handler is queued or runs (on the station's thread when it has one of its own): input
    // is held or dropped meanwhile.
    bool busy() const { return handlersQueued_ > 0 || station_.running(); }

    QString status() const;       // txtStatus
    QString commandLine() const;  // txBar

    WorkingState& state() { return station_.state(); }
    // Sets drawingWidthTwips and drawingHeightTwips from the drawing area.
    void layoutStep() override;
    void focusCommandLine() override;

    CalibrationPanel* calibrationPanel() const { return calibration_; }
    ConfigurationPanel* configurationPanel() const { return configuration_; }
    FlashPanel* flashPanel() const { return flash_; }
    StatusPanel* statusPanel() const { return status_; }
    PlotWidget* plot() const { return plot_; }

    // Menu commands.
    void reconnect();
    // SIGTERM and SIGINT: the running exchange ends between frames at once, its action kept
    // as interrupted, and the window closes. The close box waits for the exchange instead.
    void stopAndClose();
    void showHistory();  // View > Service History…
    // View > Service Report…: asks for the unit (the last code stored, or one typed), then
    // writes its report from the history where the technician chooses.
    void serviceReport();

    // Keeps every completed action in the history at `location` (none is kept until this).
    void keepHistory(const history::Location& location);
    HistoryWriter* historyWriter() const { return history_.get(); }
    // Where the window's buttons ask for files (the system's dialog unless set; tests).
    void setFileChooser(FileChooser* chooser);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void watchInput(QObject* object);
    void connectStation();
    void buildMenu();
    void afterHandlers();
    QList<QWidget*> panels() const;
    void historyProblem(const QString& problem);
    void writeServiceReport(const QString& unit);
    void showStatusDetail();

    Station& station_;
    StopToken* stop_ = nullptr;
    // The station runs on a thread of its own; the window only shows and asks.
    const bool stationApart_;
    ViewGate view_;
    int handlersQueued_ = 0;             // handed to the station's thread and not yet over
    std::atomic<bool> viewGone_{false};  // a handler handed over and not begun is not begun
    // Work a control's change hands back to the handler that made it (the command line's text
    // set by a handler), run on the station's thread once the handler's inView returns.
    std::vector<std::function<void()>>* afterViewWork_ = nullptr;
    StatusWording words_{*this};
    StatusMark statusMark_ = StatusMark::None;
    QString statusBeforeCheck_;  // what the line showed before a sensor check's words
    QString detailBeforeCheck_;

    PlotWidget* plot_ = nullptr;
    ElidedLine* statusLine_ = nullptr;        // txtStatus
    CommandLine* commandLine_ = nullptr;      // txBar
    QProgressBar* searchProgress_ = nullptr;  // ProgressBar2
    QPushButton* viewingButton_ = nullptr;    // Command15
    CalibrationPanel* calibration_ = nullptr;
    ConfigurationPanel* configuration_ = nullptr;
    FlashPanel* flash_ = nullptr;
    StatusPanel* status_ = nullptr;

    std::unique_ptr<HistoryWriter> history_;
    FileChooser* chooser_ = nullptr;
    DialogFileChooser dialogs_;  // when no chooser was set
    QString lastCode_;           // the last code stored in this run: the unit of what follows
    QString typedCode_;          // the command line's text that a code store sends
    double codeStarted_ = 0;
    QString statusDetail_;  // the status line's detail, without the history's problem
    QString historyNote_;   // why the history cannot be written, while it cannot

    bool pendingClose_ = false;
    bool busyCursor_ = false;
    bool inputDropped_ = false;  // a click was dropped during this run: busy pointer until it ends
    std::deque<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> heldInput_;
};

}  // namespace kivo::ui
