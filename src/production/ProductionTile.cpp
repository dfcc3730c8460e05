/*
 * Builds one production tile and follows its VisitRun. A scanned code sits in code_ until a visit
 * takes it; it then moves into unit_, so the field is free for the next unit's code. Setting a
 * code, a procedure, a refusal or Start on connect ends in rearm(), which starts a watching run
 * when the tile is armable and stops a watch that no longer fits. The run's signals update the
 * labels and flags. ended() releases the run and calls rearm() again, so a tile goes from one
 * watch to the next. Most changes end in changed(), which the window uses to recount its buttons.
 */
#include "production/ProductionTile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "production/ProductionWords.h"
#include "protocol/CodeEntry.h"
#include "widgets/Look.h"

namespace kivo::production {

namespace {
const QColor kPassColour(0, 120, 40);
const QColor kFailColour(190, 20, 20);
const QColor kCodeColour(255, 226, 80);  // a scanned code waiting for its visit

// A label owned by the tile, named so it can be looked up by its object name.
QLabel* label(QWidget* parent, const QString& name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    return l;
}
}  // namespace

// Rows from top to bottom: unit code with Clear, model, step with time left, progress, verdict,
// reason, then Start and Stop. The closing calls leave a new tile showing the no-unit text with
// every button disabled, because it has no procedure, no code and no run yet.
ProductionTile::ProductionTile(TileLine line, QWidget* parent)
    : QGroupBox(parent), line_(std::move(line)) {
    setTitle(line_.name);
    auto* layout = new QVBoxLayout(this);

    auto* unitRow = new QHBoxLayout;
    unitLabel_ = label(this, QStringLiteral("lblUnit"));
    QFont unitFont = font();
    unitFont.setPointSizeF(unitFont.pointSizeF() * 1.3);
    unitFont.setBold(true);
    unitLabel_->setFont(unitFont);
    unitLabel_->setAutoFillBackground(true);
    unitLabel_->setMargin(2);
    clear_ = new QPushButton(kClearCodeText, this);
    clear_->setObjectName(QStringLiteral("cmdClearCode"));
    // Clear hands setCode an empty code. That drops the waiting code, and rearm then ends a watch
    // that was started for it.
    connect(clear_, &QPushButton::clicked, this, [this] { setCode({}); });
    unitRow->addWidget(unitLabel_, 1);
    unitRow->addWidget(clear_);
    layout->addLayout(unitRow);

    model_ = label(this, QStringLiteral("lblModel"));
    layout->addWidget(model_);

    auto* stepRow = new QHBoxLayout;
    step_ = label(this, QStringLiteral("lblStep"));
    timeLeft_ = label(this, QStringLiteral("lblTimeLeft"));
    timeLeft_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    stepRow->addWidget(step_, 1);
    stepRow->addWidget(timeLeft_);
    layout->addLayout(stepRow);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("barProgress"));
    // An empty bar on a 0..1 range until a unit arrives and onUnitArrived sets the range to the
    // procedure's step count.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    layout->addWidget(progress_);

    verdict_ = label(this, QStringLiteral("lblVerdict"));
    QFont big = font();
    big.setPointSizeF(big.pointSizeF() * 2.6);
    big.setBold(true);
    verdict_->setFont(big);
    verdict_->setAlignment(Qt::AlignCenter);
    verdict_->setAutoFillBackground(true);
    // Reserves one line of the large font plus 8 pixels, so the rows below do not move when the
    // verdict appears or clears.
    verdict_->setMinimumHeight(QFontMetrics(big).height() + 8);
    layout->addWidget(verdict_);

    reason_ = label(this, QStringLiteral("lblReason"));
    reason_->setWordWrap(true);
    // Two lines are kept for the reason, which after a failure can carry the failure text and a
    // port problem.
    reason_->setMinimumHeight(QFontMetrics(font()).lineSpacing() * 2);
    reason_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(reason_);

    start_ = new QPushButton(kStartText, this);
    start_->setObjectName(QStringLiteral("cmdStart"));
    connect(start_, &QPushButton::clicked, this, [this] { start(); });
    stop_ = new QPushButton(kStopText, this);
    stop_->setObjectName(QStringLiteral("cmdStop"));
    connect(stop_, &QPushButton::clicked, this, [this] { stop(); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start_, 1);
    buttons->addWidget(stop_);
    layout->addLayout(buttons);

    // The window's grid uses each tile's minimum size as its cell, so this width sets how many
    // columns fit.
    setMinimumWidth(240);
    showCode();
    showVerdict();
    refreshButtons();
}

ProductionTile::~ProductionTile() = default;

void ProductionTile::setProcedure(const std::optional<visit::Procedure>& procedure) {
    procedure_ = procedure;
    // A watch waiting for a unit starts again with the new procedure.
    if (run_ && run_->phase() == VisitRun::Phase::WaitingForUnit) run_->stop();
    // With the old watch stopping, rearm arms again once that run has ended, and then uses the new
    // procedure.
    rearm();
    refreshButtons();
}

void ProductionTile::setStartOnConnect(bool on) {
    startOnConnect_ = on;
    // Toggling the setting lifts an operator's Stop, so the tile may arm at once.
    disarmed_ = false;
    // Turned off: a watch ends; a running visit ends as it would have.
    if (!on && run_ && !running()) run_->stop();
    rearm();
    refreshButtons();
}

void ProductionTile::setCode(const QString& code) {
    code_ = code;
    // The code is now the operator's, not a failed unit's code held back, so unitTakenOff will not
    // drop it.
    keptForRetest_ = false;
    // Only between visits: a running visit keeps its model, step and progress on screen while the
    // next code waits.
    if (!code.isEmpty() && !running()) {
        // A new unit: what the tile showed was the last one's.
        unit_.clear();
        last_.reset();
        model_->clear();
        // A run that is only watching keeps its "waiting" or "remove the unit" text.
        if (!run_) step_->clear();
        timeLeft_->clear();
        progress_->setValue(0);
        showVerdict();
    }
    showCode();
    rearm();
    refreshButtons();
    emit changed();
}

void ProductionTile::refuseStarts(const QString& why) {
    // A repeated refusal changes nothing and emits nothing. The window sends the same refusal to
    // every tile each time the history state is shown.
    if (refusal_ == why) return;
    // Shown where the next step would be, while the tile waits.
    if (!run_ && (!why.isEmpty() || step_->text() == refusal_)) step_->setText(why);
    refusal_ = why;
    rearm();
    refreshButtons();
    emit changed();
}

bool ProductionTile::startAllowed() const {
    return !running() && procedure_ && (!procedure_->needsUnitCode() || !code_.isEmpty()) &&
           refusal_.isEmpty();
}

bool ProductionTile::canStart() const {
    // Armed and waiting, it starts by itself: nothing for Start to do.
    const bool waitingForUnit = run_ && run_->phase() == VisitRun::Phase::WaitingForUnit;
    return startAllowed() && !waitingForUnit;
}

// Armable means Start on connect is on, the operator has not stopped the tile, and a start is
// allowed.
bool ProductionTile::armable() const { return startOnConnect_ && !disarmed_ && startAllowed(); }

// With a run, only a watch that waits for a unit and is not already stopping gets ended. That
// happens when the tile is no longer armable or its code differs from the run's unit. Without a
// run, the tile arms. If a visit's unit may still be on the fixture, the run first waits for that
// unit to be taken off.
void ProductionTile::rearm() {
    if (run_) {
        if (run_->phase() == VisitRun::Phase::WaitingForUnit && !run_->stopping() &&
            (!armable() || run_->unit() != code_))
            run_->stop();  // armed again, as it now should be, once this watch has ended
        return;
    }
    if (armable())
        beginRun(unitMayBeOn_ ? UnitArrival::TakenOffFirst : UnitArrival::PutOn);
    else if (startOnConnect_ || step_->text() == kWaitingForUnitText)
        showIdleStep();
}

// In order of priority: a refusal, then the prompt for a missing code when the armed procedure
// needs one, and otherwise a stale "waiting for unit" text is cleared.
void ProductionTile::showIdleStep() {
    if (!refusal_.isEmpty())
        step_->setText(refusal_);
    else if (startOnConnect_ && !disarmed_ && procedure_ && procedure_->needsUnitCode() &&
             code_.isEmpty())
        step_->setText(kNeedsCodeText);
    else if (step_->text() == kWaitingForUnitText)
        step_->clear();
}

bool ProductionTile::start() {
    // When it may not start, the step label says why: the refusal first, then a missing code. A
    // running tile, or one without a procedure, just returns false.
    if (!canStart()) {
        if (running() || !procedure_) return false;
        if (!refusal_.isEmpty())
            step_->setText(refusal_);
        else if (procedure_->needsUnitCode() && code_.isEmpty())
            step_->setText(kNeedsCodeText);
        return false;
    }
    if (startOnConnect_) {
        // Armed at once: the first check goes out now, so a unit on the fixture starts now,
        // the one just visited too (tested again).
        disarmed_ = false;
        unitMayBeOn_ = false;
        // The run is waiting for the last unit's removal. Stopping it with armAfterRun_ set makes
        // onRunOver arm again. Because unitMayBeOn_ is now false, the new run waits for a unit put
        // on, and the unit still on is tested again.
        if (run_ && run_->phase() == VisitRun::Phase::WaitingForRemoval) {
            armAfterRun_ = true;
            run_->stop();
        } else {
            rearm();
        }
        refreshButtons();
        return true;
    }
    // Without Start on connect, the visit searches for the unit at once.
    beginRun(UnitArrival::Searched);
    return true;
}

void ProductionTile::beginRun(UnitArrival arrival) {
    // procedure_ is dereferenced here, so every caller reaches this only after startAllowed has
    // confirmed a procedure. The run takes the current code_ as its unit.
    run_ = std::make_unique<VisitRun>(line_, *procedure_, code_, arrival);
    connect(run_.get(), &VisitRun::stepStarted, this, &ProductionTile::onStep);
    connect(run_.get(), &VisitRun::flashProgress, this, &ProductionTile::onProgress);
    connect(run_.get(), &VisitRun::unitKnown, this, [this](int model, const QString& firmware) {
        model_->setText(modelText(model, firmware));
    });
    connect(run_.get(), &VisitRun::finished, this, &ProductionTile::onEnded);
    connect(run_.get(), &VisitRun::unitArrived, this, &ProductionTile::onUnitArrived);
    connect(run_.get(), &VisitRun::portProblem, this, [this](const QString& reason) {
        portProblem_ = reason;
        showVerdict();
    });
    connect(run_.get(), &VisitRun::ended, this, &ProductionTile::onRunOver);
    connect(run_.get(), &VisitRun::unitRemoved, this, [this] {
        unitTakenOff();
        rearm();  // a code scanned meanwhile is the next unit's
        showCode();
        showVerdict();
        refreshButtons();
        emit changed();
    });
    // Started only after every signal is connected, so none the thread sends is lost.
    run_->start();
    if (arrival == UnitArrival::TakenOffFirst) {
        step_->setText(kRemoveUnitText);
        refreshButtons();
        emit changed();
        return;
    }
    if (arrival == UnitArrival::PutOn) {
        // The code stays highlighted on the tile until a unit comes for it.
        step_->setText(kWaitingForUnitText);
        timeLeft_->clear();
        refreshButtons();
        emit changed();
        return;
    }
    // A searching run needs no arrival: the unit counts as arrived now.
    onUnitArrived();
    step_->setText(QStringLiteral("search"));
}

void ProductionTile::onUnitArrived() {
    // From here runningCode() reports this unit and the code field is empty for the next scan.
    unit_ = code_;
    code_.clear();
    keptForRetest_ = false;
    last_.reset();
    portProblem_.clear();
    model_->clear();
    step_->clear();
    timeLeft_->clear();
    // Each step index that onStep reports moves the bar along this range.
    progress_->setRange(0, static_cast<int>(procedure_->steps.size()));
    progress_->setValue(0);
    showCode();
    showVerdict();
    refreshButtons();
    emit started();
    emit changed();
}

void ProductionTile::stop() {
    if (!run_) return;
    // Only an armed tile is disarmed. Clearing armAfterRun_ cancels re-arming asked for by a Start
    // during a removal wait.
    if (startOnConnect_) disarmed_ = true;
    armAfterRun_ = false;
    run_->stop();
    refreshButtons();
}

void ProductionTile::onStep(int index, const QString& step) {
    step_->setText(step);
    timeLeft_->clear();
    // A negative index renames the step but leaves the bar where it is.
    if (index >= 0) progress_->setValue(index);
}

void ProductionTile::onProgress(int done, int total, double secondsLeft) {
    step_->setText(flashStepText(done, total));
    timeLeft_->setText(timeLeftText(secondsLeft));
    // During a flash the bar measures blocks flashed, not steps. onEnded later resets the range to
    // 0..1.
    if (progress_->maximum() != total) progress_->setRange(0, total);
    progress_->setValue(done);
}

void ProductionTile::onEnded(const visit::VisitResult& result) {
    last_ = result;
    verdictShown_ = true;
    // The unit is taken to be still on the fixture until a run reports it removed.
    unitMayBeOn_ = true;
    const bool passed = result.verdict == Verdict::Ok;
    // A failed unit is likely tested again: its code waits for the restart.
    if (!passed && code_.isEmpty()) {
        code_ = unit_;
        keptForRetest_ = true;
    }
    // With Start on connect the run now waits for the unit to be taken off. Otherwise the step
    // shows the last step's name, or "search" when no step ran.
    if (run_ && run_->phase() == VisitRun::Phase::WaitingForRemoval) {
        step_->setText(kRemoveUnitText);
        if (!startOnConnect_) run_->stop();  // turned off during the visit: nothing to wait for
    } else {
        step_->setText(result.steps.empty()
                           ? QStringLiteral("search")
                           : QString::fromLatin1(stepName(result.steps.back().kind)));
    }
    timeLeft_->clear();
    // A full bar for a pass and an empty one for a failure.
    progress_->setRange(0, 1);
    progress_->setValue(passed ? 1 : 0);
    showCode();
    showVerdict();
    refreshButtons();
    emit visitEnded(result);
    emit changed();
}

void ProductionTile::onRunOver(bool unitRemoved) {
    // The run is done with; its thread has ended. Destroyed once this signal is delivered.
    run_.release()->deleteLater();
    portProblem_.clear();
    if (unitRemoved) {
        // A run that ended without seeing the unit go leaves no "remove the unit" prompt behind.
        unitTakenOff();
    } else if (step_->text() == kRemoveUnitText) {
        step_->clear();
    }
    // A Start that came during the removal wait lifts the operator's Stop, so the rearm below arms
    // the tile.
    if (armAfterRun_) {
        armAfterRun_ = false;
        disarmed_ = false;
    }
    rearm();
    showCode();
    showVerdict();
    refreshButtons();
    emit changed();
}

void ProductionTile::unitTakenOff() {
    // The unit is gone: its verdict and, after a failure, its code with it (the next unit put on
    // is another one until a code says otherwise).
    unitMayBeOn_ = false;
    verdictShown_ = false;
    portProblem_.clear();
    if (keptForRetest_) {
        code_.clear();
        keptForRetest_ = false;
    }
    // rearm, or a later refusal, may still replace this text.
    step_->setText(kWaitingForUnitText);
}

void ProductionTile::showCode() {
    // Shows the waiting code first, then the running or last unit's code, then the no-unit text.
    const QString shown = !code_.isEmpty() ? code_ : unit_;
    unitLabel_->setText(shown.isEmpty() ? kNoUnitText : shown);
    // Highlighted while it waits for its visit.
    QPalette p = palette();
    if (!code_.isEmpty()) {
        p.setColor(QPalette::Window, kCodeColour);
        p.setColor(QPalette::WindowText, Qt::black);
    }
    unitLabel_->setPalette(p);
    // The same waiting state is also set as a dynamic property on the label.
    unitLabel_->setProperty("waiting", !code_.isEmpty());
}

void ProductionTile::showVerdict() {
    QPalette p = palette();
    // Blank while a visit runs, before any visit, and after the unit was taken off. A port problem
    // still shows below.
    if (!last_ || running() || !verdictShown_) {
        verdict_->clear();
        reason_->setText(portProblem_);
    } else if (last_->verdict == Verdict::Ok) {
        verdict_->setText(kPassText);
        reason_->setText(portProblem_);
        p.setColor(QPalette::Window, kPassColour);
        p.setColor(QPalette::WindowText, Qt::white);
    } else {
        verdict_->setText(kFailText);
        // A failure lists its reason, and a port problem on a line of its own after it.
        QStringList reasons{failureText(*last_)};
        if (!portProblem_.isEmpty()) reasons << portProblem_;
        reason_->setText(reasons.join(QLatin1Char('\n')));
        p.setColor(QPalette::Window, kFailColour);
        p.setColor(QPalette::WindowText, Qt::white);
    }
    verdict_->setPalette(p);
}

void ProductionTile::refreshButtons() {
    start_->setEnabled(canStart());
    // Clear works only on a waiting code between visits. Stop works while any run exists, a watch
    // included, until it is stopping.
    clear_->setEnabled(!code_.isEmpty() && !running());
    stop_->setEnabled(run_ && !run_->stopping());
}

}  // namespace kivo::production
