#pragma once
#include <QGroupBox>
#include <memory>
#include <optional>

#include "production/VisitRun.h"
#include "visit/Procedure.h"
#include "visit/Visit.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kivo::production {

// One line of the production window: a group box titled with its device, showing the unit's
// code, model and revision, the current step with its progress and time left, the verdict and
// "Start" and "Stop" buttons. Its visit runs on a thread of its own (VisitRun).
//
// A scanned code waits on the tile (highlighted) until a visit takes it. A visit that passes
// frees the tile for the next code; one that fails keeps its code waiting, so a restart tests
// the same unit again ("Clear" drops it).
//
// With "Start on connect" the tile is armed while it can start: it watches its fixture and starts
// as soon as a unit put on it answers, then shows "remove the unit" and arms again only once
// the unit has been taken off. "Stop" disarms it until "Start" (which arms it at once: a unit
// left on, after a failure, is tested again).
class ProductionTile final : public QGroupBox {
    Q_OBJECT
  public:
    explicit ProductionTile(TileLine line, QWidget* parent = nullptr);
    ~ProductionTile() override;

    const QString& device() const { return line_.name; }
    // The procedure the next visit runs (none: the tile cannot start).
    void setProcedure(const std::optional<visit::Procedure>& procedure);

    // The code waiting for the next visit; empty: none.
    QString code() const { return code_; }
    void setCode(const QString& code);
    bool waitsForCode() const { return !running() && code_.isEmpty(); }

    bool running() const { return run_ && run_->running(); }
    // A visit runs, or the fixture is watched for a unit or for its removal.
    bool busy() const { return run_ != nullptr; }
    // Armed: watches the fixture for a unit and starts a visit once one answers.
    void setStartOnConnect(bool on);
    // The code of the unit the running visit tests; empty when none runs or it has none.
    QString runningCode() const { return running() ? unit_ : QString(); }
    // Why the tile may not start now, shown when Start is pressed; empty: it may.
    void refuseStarts(const QString& why);
    // Not running nor armed and waiting, a procedure, a code when its procedure stores one, and
    // no refusal.
    bool canStart() const;
    // Starts a visit when it can; false otherwise.
    bool start();
    // Ends the running visit at once, as interrupted: a wait on a silent unit is woken. An armed
    // tile is disarmed until Start.
    void stop();
    // The last visit's result, once one has ended.
    const std::optional<visit::VisitResult>& lastResult() const { return last_; }

  signals:
    void started();
    void visitEnded(const kivo::visit::VisitResult& result);
    // Whether it can start changed (a code came or went, a visit began or ended).
    void changed();

  private:
    void showCode();
    void showVerdict();
    void onStep(int index, const QString& step);
    void onProgress(int done, int total, double secondsLeft);
    void onEnded(const visit::VisitResult& result);
    void onUnitArrived();
    void onRunOver(bool unitRemoved);
    void unitTakenOff();
    void beginRun(UnitArrival arrival);
    // Arms the tile when it should watch its fixture and does not yet; ends a watch that no
    // longer fits (a refusal, another code, another procedure).
    void rearm();
    bool armable() const;
    // Not running, a procedure, a code when its procedure stores one, and no refusal.
    bool startAllowed() const;
    void showIdleStep();
    void refreshButtons();

    TileLine line_;
    std::optional<visit::Procedure> procedure_;
    QString code_;
    QString unit_;  // the running or last visit's
    QString refusal_;
    bool startOnConnect_ = false;
    bool disarmed_ = false;       // stopped by the operator: not armed again until Start
    bool keptForRetest_ = false;  // code_ is a failed unit's, kept while that unit is on
    bool verdictShown_ = true;    // the last visit's verdict is on screen
    bool armAfterRun_ = false;    // Start came while the run ended: arm once it has
    bool unitMayBeOn_ = false;    // a visit ended and its unit was not seen taken off since
    QString portProblem_;         // why the fixture's port cannot be used
    std::unique_ptr<VisitRun> run_;
    std::optional<visit::VisitResult> last_;

    QLabel* unitLabel_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLabel* model_ = nullptr;
    QLabel* step_ = nullptr;
    QLabel* timeLeft_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* verdict_ = nullptr;
    QLabel* reason_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
};

}  // namespace kivo::production
