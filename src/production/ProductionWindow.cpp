/*
 * Runs the production window. It builds one ProductionTile per line in a scrolling grid and sends
 * each scanned code to the first tile waiting for one. It counts verdicts and shift figures:
 * first-pass yield, passes per hour, the top failures, and the day's totals read back from the
 * history. Each ended visit goes to the history writer, whose state can refuse starts on every
 * tile. Closing asks about running visits, stops every tile, and finishes only when busyCount()
 * reaches zero. tileEnded and tileChanged check that again after each stop. Sounds, Start on
 * connect and the window geometry are kept in settings.
 */
#include "production/ProductionWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "production/Cues.h"
#include "production/ProductionTile.h"
#include "production/ProductionWords.h"
#include "protocol/CodeEntry.h"
#include "widgets/HistoryDialog.h"
#include "widgets/HistoryWriter.h"
#include "widgets/OpenDialogs.h"

namespace kivo::production {

namespace {
// Given a file, settings are read from and written to that INI file; otherwise the platform's
// settings store under these names. Each call makes a new QSettings object.
std::unique_ptr<QSettings> settingsAt(const QString& file) {
    if (!file.isEmpty()) return std::make_unique<QSettings>(file, QSettings::IniFormat);
    return std::make_unique<QSettings>(QStringLiteral("kivo"), QStringLiteral("kivo-service"));
}

QPushButton* button(QWidget* parent, const QString& name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}
}  // namespace

ProductionWindow::ProductionWindow(std::vector<TileLine> lines, QWidget* parent)
    : QMainWindow(parent) {
    setWindowTitle(kWindowTitle);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    // Across the top while visits are not in the history: an operator sees it, not only a log.
    historyBar_ = new QLabel(central);
    historyBar_->setObjectName(QStringLiteral("lblHistory"));
    historyBar_->setWordWrap(true);
    historyBar_->setMargin(6);
    historyBar_->setAutoFillBackground(true);
    QPalette warning = historyBar_->palette();
    warning.setColor(QPalette::Window, QColor(190, 20, 20));
    warning.setColor(QPalette::WindowText, Qt::white);
    historyBar_->setPalette(warning);
    QFont barFont = historyBar_->font();
    barFont.setBold(true);
    historyBar_->setFont(barFont);
    historyBar_->hide();
    layout->addWidget(historyBar_);
    // showHistoryState runs this timer only while visits are waiting to be stored or the history
    // cannot be written. Each tick asks the writer to check again.
    historyRetry_ = new QTimer(this);
    historyRetry_->setInterval(kHistoryRetryEvery);
    connect(historyRetry_, &QTimer::timeout, this, [this] {
        if (history_) history_->check();
    });

    auto* top = new QHBoxLayout;
    openProcedure_ = button(central, QStringLiteral("cmdOpenProcedure"), kOpenProcedureText);
    connect(openProcedure_, &QPushButton::clicked, this, [this] { chooseProcedure(); });
    procedureLabel_ = new QLabel(kNoProcedureText, central);
    procedureLabel_->setObjectName(QStringLiteral("lblProcedure"));
    procedureLabel_->setWordWrap(true);
    historyButton_ = button(central, QStringLiteral("cmdHistory"), kHistoryText);
    connect(historyButton_, &QPushButton::clicked, this, [this] { showHistory(); });
    top->addWidget(openProcedure_);
    top->addWidget(procedureLabel_, 1);
    top->addWidget(historyButton_);
    layout->addLayout(top);

    auto* controls = new QHBoxLayout;
    startAll_ = button(central, QStringLiteral("cmdStartAll"), kStartAllText);
    connect(startAll_, &QPushButton::clicked, this, [this] { startAll(); });
    auto* codeLabel = new QLabel(kUnitCodeText, central);
    codeLabel->setObjectName(QStringLiteral("lblUnitCode"));
    unitCode_ = new QLineEdit(central);
    unitCode_->setObjectName(QStringLiteral("txtUnitCode"));
    unitCode_->setMaxLength(64);
    // Wide enough for twelve capital W's in the field's font.
    unitCode_->setMinimumWidth(QFontMetrics(unitCode_->font()).horizontalAdvance('W') * 12);
    codeLabel->setBuddy(unitCode_);
    connect(unitCode_, &QLineEdit::textChanged, this, &ProductionWindow::codeTyped);
    unitCode_->installEventFilter(this);  // Return and Tab end a scan
    startOnScan_ = new QCheckBox(kStartOnScanText, central);
    startOnScan_->setObjectName(QStringLiteral("chkStartOnScan"));
    startOnConnect_ = new QCheckBox(kStartOnConnectText, central);
    startOnConnect_->setObjectName(QStringLiteral("chkStartOnConnect"));
    // Saves the choice, then passes it to every tile. Once closing has begun the tiles are not
    // touched, because stopAndClose has already turned it off.
    connect(startOnConnect_, &QCheckBox::toggled, this, [this](bool on) {
        settingsAt(settingsFile_)->setValue(QStringLiteral("production/startOnConnect"), on);
        if (closing_) return;
        for (ProductionTile* t : tiles_) t->setStartOnConnect(on);
    });
    counters_ = new QLabel(central);
    counters_->setObjectName(QStringLiteral("lblCounters"));
    QFont big = counters_->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    counters_->setFont(big);
    controls->addWidget(startAll_);
    controls->addSpacing(16);
    controls->addWidget(codeLabel);
    controls->addWidget(unitCode_);
    // The two ways a tile starts by itself, one above the other: the row fits a narrow window.
    auto* startsBy = new QVBoxLayout;
    startsBy->setSpacing(0);
    startsBy->addWidget(startOnScan_);
    startsBy->addWidget(startOnConnect_);
    controls->addLayout(startsBy);
    // Created before loadSettings, which enables or silences it from the saved choice.
    cues_ = new Cues(this);
    sounds_ = new QCheckBox(kSoundsText, central);
    sounds_->setObjectName(QStringLiteral("chkSounds"));
    connect(sounds_, &QCheckBox::toggled, this, [this](bool on) {
        cues_->setEnabled(on);
        settingsAt(settingsFile_)->setValue(QStringLiteral("production/sounds"), on);
    });
    controls->addWidget(sounds_);
    controls->addStretch(1);
    controls->addWidget(counters_);
    layout->addLayout(controls);

    shift_ = new QLabel(central);
    shift_->setObjectName(QStringLiteral("lblShift"));
    shift_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    shift_->setWordWrap(true);
    layout->addWidget(shift_);

    note_ = new QLabel(central);
    note_->setObjectName(QStringLiteral("lblNote"));
    layout->addWidget(note_);

    scroll_ = new QScrollArea(central);
    scroll_->setObjectName(QStringLiteral("scrTiles"));
    scroll_->setWidgetResizable(true);
    // Columns follow the width, so this bar shows only when even one tile is wider than the window.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid_ = new QWidget(scroll_);
    grid_->setObjectName(QStringLiteral("tiles"));
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto* t = new ProductionTile(std::move(lines[i]), grid_);
        t->setObjectName(QStringLiteral("tile%1").arg(i + 1));
        const int index = static_cast<int>(i);
        // The captured index identifies the tile in tileEnded and keeps its slot in tileFailed_.
        connect(t, &ProductionTile::visitEnded, this,
                [this, index](const visit::VisitResult& r) { tileEnded(index, r); });
        connect(t, &ProductionTile::changed, this, &ProductionWindow::tileChanged);
        connect(t, &ProductionTile::started, this, &ProductionWindow::visitStarted);
        tiles_.push_back(t);
    }
    // One flag per tile, set when its last visit failed, used for retests of units without codes.
    tileFailed_.assign(tiles_.size(), false);
    scroll_->setWidget(grid_);
    // Each resize of the viewport reaches eventFilter, which lays the tiles out again.
    scroll_->viewport()->installEventFilter(this);
    layout->addWidget(scroll_, 1);
    setCentralWidget(central);
    layTiles();
    refresh();
    if (tiles_.empty()) note(kNoPortsText);
    unitCode_->setFocus();
    // Last, so the saved Start on connect reaches tiles that already exist.
    loadSettings();

    // F11 switches between full screen and the normal window.
    auto* fullScreen = new QShortcut(QKeySequence(Qt::Key_F11), this);
    connect(fullScreen, &QShortcut::activated, this, [this] {
        if (isFullScreen())
            showNormal();
        else
            showFullScreen();
    });
}

ProductionWindow::~ProductionWindow() {
    // Every visit ends (between frames) before its tile goes; then the history is written out.
    for (ProductionTile* t : tiles_) t->stop();
    // Each tile is deleted only after every tile has been asked to stop.
    qDeleteAll(tiles_);
    tiles_.clear();
}

bool ProductionWindow::openProcedure(const QString& path) {
    // A watching tile does not block a new procedure: setProcedure ends its watch and arms it
    // again.
    if (runningCount() > 0) return false;  // locked while any tile runs
    const visit::ProcedureCheck check = visit::checkProcedure(path);
    if (!check) {
        // Only the first problem is shown, or an empty detail when the check gave none.
        note(procedureProblemText(
            path, check.problems.empty() ? QString() : check.problems.front().text()));
        return false;
    }
    procedure_ = check.procedure;
    procedureLabel_->setText(procedureText(*procedure_));
    procedureLabel_->setToolTip(procedure_->path);
    for (ProductionTile* t : tiles_) t->setProcedure(procedure_);
    note({});
    refresh();
    return true;
}

void ProductionWindow::chooseProcedure() {
    const QString path = chooser_->openFileName(this, kProcedureCaption, kProcedureFilter);
    // An empty path, as when the chooser is cancelled, leaves the current procedure in place.
    if (!path.isEmpty()) openProcedure(path);
}

// Counts visits in progress only; busyCount also counts tiles that are only watching a fixture.
int ProductionWindow::runningCount() const {
    int n = 0;
    for (const ProductionTile* t : tiles_) n += t->running() ? 1 : 0;
    return n;
}

int ProductionWindow::busyCount() const {
    int n = 0;
    for (const ProductionTile* t : tiles_) n += t->busy() ? 1 : 0;
    return n;
}

void ProductionWindow::setStartOnConnect(bool on, bool remember) {
    // Setting the box fires its toggled handler, which saves the choice and passes it to the
    // tiles. That happens only when the checked state changes.
    if (remember) {
        startOnConnect_->setChecked(on);
        return;
    }
    // With the box silenced, the tiles are updated here instead of by the handler.
    const QSignalBlocker quiet(startOnConnect_);  // not written back as the user's choice
    startOnConnect_->setChecked(on);
    if (!closing_)
        for (ProductionTile* t : tiles_) t->setStartOnConnect(on);
}

void ProductionWindow::codeTyped(QString text) {
    // A scan is taken whole when Return or Tab ends it. Nine characters with a control character
    // (a paste, a scanner's wedge) can never become a code: refused at once. A copy: emptying
    // the field changes what the signal handed over.
    if (!codeEntryComplete(text)) return;
    const std::optional<CodeProblem> problem = unitCodeProblem(text);
    // Only a control character rejects the text while it is being typed. Every other problem waits
    // for the end of the scan, where scan() reports it.
    if (!problem || problem->fault != CodeFault::ControlCharacter) return;
    unitCode_->clear();
    note(notACodeText(text, *problem));
}

// Returns true to swallow Return, Enter or Tab, so Tab does not move the focus out of the field.
// An empty field swallows the key and scans nothing.
bool ProductionWindow::scanKey(QKeyEvent* key) {
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab: break;
        default: return false;
    }
    // Any modifier other than keypad or Shift lets the key through, for example Ctrl+Tab.
    if (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) return false;
    const QString text = unitCode_->text();
    unitCode_->clear();
    if (!text.isEmpty()) scan(text);
    return true;  // the field keeps the focus for the next scan
}

// Checks are made in order: a malformed code, a code already on a tile or in a running visit, a
// code that passed earlier in this window, then the first tile waiting for a code. For example,
// with tile 1 running and tile 2 idle without a code, the code goes to tile 2. When no tile is
// free, only a note is shown.
void ProductionWindow::scan(const QString& code) {
    if (const std::optional<CodeProblem> problem = unitCodeProblem(code)) {
        note(notACodeText(code, *problem));
        return;
    }
    for (const ProductionTile* t : tiles_) {
        if (t->code() == code || t->runningCode() == code) {
            note(codeHeldText(code, t->device()));
            return;
        }
    }
    if (const auto passed = passedCodes_.constFind(code); passed != passedCodes_.cend()) {
        note(codePassedText(code, passed->time()));
        return;
    }
    for (ProductionTile* t : tiles_) {
        if (!t->waitsForCode()) continue;
        t->setCode(code);
        note({});
        cues_->play(Cues::Cue::ScanTaken);
        // With Start on scan the tile starts at once. start() itself refuses when a refusal or a
        // missing procedure stands in the way.
        if (startOnScan_->isChecked() && !closing_) t->start();
        return;
    }
    note(noFreeTileText(code));
}

void ProductionWindow::startAll() {
    if (closing_) return;
    // Every tile that is not running is asked. start() leaves out those that cannot start, and
    // arms those set to Start on connect.
    for (ProductionTile* t : tiles_)
        if (!t->running()) t->start();
}

void ProductionWindow::tileEnded(int index, const visit::VisitResult& result) {
    (result.verdict == Verdict::Ok ? passed_ : failed_) += 1;
    countForShift(index, result);
    // A stop the operator asked for needs no alarm.
    if (!closing_ && result.verdict != Verdict::Interrupted)
        cues_->play(result.verdict == Verdict::Ok ? Cues::Cue::Pass : Cues::Cue::Fail);
    if (history_ && history_->kept()) {
        history_->add(history::entryOf(visit::toJson(result), result.procedureSha256));
        readShiftFromHistory();  // after the entry just handed over
    }
    refresh();
    emit visitEnded(index, result);
    // While closing, the last busy tile to end lets the window close.
    if (closing_ && busyCount() == 0) close();
}

void ProductionWindow::tileChanged() {
    refresh();
    // Closing waits for every tile's run, a watch of a fixture too, to have ended.
    if (closing_ && busyCount() == 0) close();
}

void ProductionWindow::visitStarted() {
    // The shift clock starts at the first visit this window runs and feeds the per-hour rate.
    if (!shiftStarted_) shiftStarted_ = now_();
}

void ProductionWindow::countForShift(int index, const visit::VisitResult& result) {
    const bool passed = result.verdict == Verdict::Ok;
    const auto tile = static_cast<std::size_t>(index);
    // A retest: a code tested before, or a tile without codes started again after a failure.
    const bool retest =
        result.unit.isEmpty() ? tileFailed_.at(tile) : testedCodes_.contains(result.unit);
    tileFailed_.at(tile) = !passed;
    lastEnded_ = now_();
    if (!result.unit.isEmpty()) {
        testedCodes_.insert(result.unit);
        // Only passed codes are remembered for refusing a rescan. A failed code can be scanned
        // again for a retest.
        if (passed) passedCodes_.insert(result.unit, lastEnded_);
    }
    if (!retest) {
        ++firstTried_;
        firstPassed_ += passed ? 1 : 0;
    }
    if (!passed) {
        const QString reason = failureText(result);
        // Reasons are grouped by their exact text, kept in the order first seen.
        auto known = std::find_if(failures_.begin(), failures_.end(),
                                  [&](const auto& f) { return f.first == reason; });
        if (known == failures_.end())
            failures_.emplace_back(reason, 1);
        else
            ++known->second;
    }
    showShift();
}

void ProductionWindow::showShift() {
    std::optional<double> perHour;
    if (shiftStarted_) {
        // For example, 30 passes between the first start and the last end 1.5 hours later give 20
        // per hour. No rate is shown for a zero span. Retests' passes count too.
        const double hours = shiftStarted_->msecsTo(lastEnded_) / 3.6e6;
        if (hours > 0) perHour = passed_ / hours;
    }
    std::vector<std::pair<QString, int>> top = failures_;
    // The stable sort keeps first-seen order among equal counts before the list is cut to three.
    std::stable_sort(top.begin(), top.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (top.size() > 3) top.resize(3);
    QStringList lines;
    if (const QString yield = yieldText(firstPassed_, firstTried_, perHour); !yield.isEmpty())
        lines << yield;
    if (const QString failures = topFailuresText(top); !failures.isEmpty()) lines << failures;
    if (!sinceShiftStart_.isEmpty()) lines << sinceShiftStart_;
    shift_->setText(lines.join(QLatin1Char('\n')));
}

void ProductionWindow::readShiftFromHistory() {
    if (!history_ || !history_->kept()) return;
    // The latest shift start: today's, or yesterday's before it has come.
    const QDateTime now = now_();
    // For example, if the shift started at 06:00 and it is 02:00 now, today's start is still
    // ahead, so yesterday's 06:00 is used.
    QDateTime start(now.date(), kShiftStartsAt, now.timeZone());
    if (start > now) start = start.addDays(-1);
    history_->summary(start, this, [this](const history::Query<history::SummaryRow>& q) {
        if (!q.problem.isEmpty()) return;  // the bar says what is wrong with the history
        int passed = 0;
        int failed = 0;
        for (const history::SummaryRow& row : q.rows) {
            if (row.command != QLatin1String("run")) continue;  // a visit, not a bench action
            (row.outcome == QLatin1String(verdictName(Verdict::Ok)) ? passed : failed) += row.count;
        }
        sinceShiftStart_ = sinceShiftStartText(kShiftStartsAt, passed, failed);
        showShift();
    });
}

void ProductionWindow::refresh() {
    const int running = runningCount();
    counters_->setText(countersText(passed_, failed_));
    // A procedure can be opened only when no visit runs and the window is not closing.
    openProcedure_->setEnabled(running == 0 && !closing_);
    bool any = false;
    for (const ProductionTile* t : tiles_) any = any || t->canStart();
    startAll_->setEnabled(any && !closing_);
}

void ProductionWindow::note(const QString& text) { note_->setText(text); }

void ProductionWindow::keepHistory(const history::Location& location) {
    // Replaces any earlier writer. Its problems are printed to stderr, set as the history button's
    // tooltip and shown in the bar.
    history_ = std::make_unique<ui::HistoryWriter>(
        location, history::History::Identity{
                      QStringLiteral("production"), QCoreApplication::applicationVersion(), {}});
    connect(history_.get(), &ui::HistoryWriter::problem, this, [this](const QString& problem) {
        std::fprintf(stderr, "kivo-service: %s\n", qPrintable(problem));
        historyButton_->setToolTip(problem);
        historyProblem_ = problem;
        showHistoryState();
    });
    connect(history_.get(), &ui::HistoryWriter::problemOver, this,
            [this] { historyButton_->setToolTip({}); });
    connect(history_.get(), &ui::HistoryWriter::backlog, this, &ProductionWindow::historyBacklog);
    // The new writer's state is unknown: nothing is waiting and it is assumed writable, but not
    // yet checked. Until its first backlog report, starts stay refused when the history is
    // required.
    historyWaiting_ = 0;
    historyChecked_ = false;
    historyWritable_ = true;
    history_->check();
    readShiftFromHistory();
}

void ProductionWindow::requireHistory(bool required) {
    historyRequired_ = required;
    showHistoryState();
}

void ProductionWindow::historyBacklog(int waiting, bool writable) {
    historyWaiting_ = waiting;
    historyWritable_ = writable;
    // The first report answers the check, so the history counts as writable from here when it says
    // so.
    historyChecked_ = true;
    showHistoryState();
}

// Without a kept history the bar hides and no tile is refused, even when the history is required.
// With one, starts are refused until a backlog report says it is writable.
void ProductionWindow::showHistoryState() {
    const bool kept = history_ && history_->kept();
    const QString bar =
        kept ? historyBarText(historyWaiting_, historyWritable_,
                              history_->location().kind == history::Location::Kind::PostgreSQL,
                              history_->location().text(), historyProblem_)
             : QString();
    historyBar_->setText(bar);
    historyBar_->setToolTip(historyProblem_);
    historyBar_->setVisible(!bar.isEmpty());
    // Tried again now and then until every visit is stored.
    if (kept && (historyWaiting_ > 0 || !historyWritable_))
        historyRetry_->start();
    else
        historyRetry_->stop();
    // Until the first check has answered, it is not known to be writable.
    const bool writable = historyChecked_ && historyWritable_;
    const QString refusal =
        historyRequired_ && kept && !writable ? kHistoryRequiredText : QString();
    // refuseStarts ignores a refusal a tile already has, so calling this often emits nothing new.
    for (ProductionTile* t : tiles_) t->refuseStarts(refusal);
}

void ProductionWindow::showHistory() {
    // Read on the writer's thread, after what was handed over last: listed too.
    auto* dialog =
        history_ ? new ui::HistoryDialog(*history_, this)
                 : new ui::HistoryDialog(history::Location{history::Location::Kind::None}, this);
    // The dialog is freed when it closes, so each click makes a new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileChooser(chooser_);
    dialog->open();
}

void ProductionWindow::stopAndClose() {
    // Set first, so handlers reached while the tiles stop do not start them again, play cues or
    // save their changes to the tiles.
    closing_ = true;
    // The close question among them: the answer is given.
    ui::dismissOpenDialogs();
    grid_->setEnabled(false);  // no tile starts again
    for (ProductionTile* t : tiles_) {
        // Turning Start on connect off ends every watch; stop() ends every visit.
        t->setStartOnConnect(false);
        t->stop();
    }
    refresh();
    // When no tile is busy the window closes now. Otherwise tileEnded or tileChanged closes it
    // once the last run has ended.
    if (busyCount() == 0) close();
}

void ProductionWindow::closeEvent(QCloseEvent* event) {
    const int running = runningCount();
    // Only an idle window really closes, and only then is its geometry saved.
    if (busyCount() == 0) {
        rememberGeometry();
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    if (closing_) return;  // asked once: the window closes when the last visit has ended
    if (running == 0) {
        // Only fixtures watched: no visit to ask about, and none may start now.
        stopAndClose();
        return;
    }
    const QString question = closeQuestion(running);
    // ask_, when set, takes the place of the Yes/No box, which defaults to No.
    const bool stop = ask_ ? ask_(question)
                           : QMessageBox::question(this, kCloseTitle, question,
                                                   QMessageBox::Yes | QMessageBox::No,
                                                   QMessageBox::No) == QMessageBox::Yes;
    if (stop) stopAndClose();
}

bool ProductionWindow::eventFilter(QObject* watched, QEvent* event) {
    // A resize of the viewport lays the tiles out again; a scan key in the code field is handled
    // and eaten.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) layTiles();
    if (watched == unitCode_ && event->type() == QEvent::KeyPress &&
        scanKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

// One cell size for every tile: the largest minimum size or size hint among them, at least 1 by 1.
QSize ProductionWindow::tileCell() const {
    QSize cell(1, 1);
    for (const ProductionTile* t : tiles_)
        cell = cell.expandedTo(t->minimumSize()).expandedTo(t->minimumSizeHint());
    return cell;
}

namespace {
// How many cells of `cell` with `spacing` between them fit in `room` (at least one).
int cellsIn(int room, int cell, int spacing) {
    // For example, 500 pixels of room, 240-pixel cells and a spacing of 6 give (500 + 6) / 246 = 2
    // cells. Two cells take 2 * 240 + 6 = 486 pixels.
    return std::max(1, (room + spacing) / std::max(1, cell + spacing));
}
// The room `count` cells take.
int roomFor(int count, int cell, int spacing) { return count * cell + (count - 1) * spacing; }
}  // namespace

void ProductionWindow::layTiles() {
    if (tiles_.empty()) return;
    // The viewport's width is what is really there: it shrinks when the vertical bar shows.
    const QMargins margins = gridLayout_->contentsMargins();
    const int columns = cellsIn(scroll_->viewport()->width() - margins.left() - margins.right(),
                                tileCell().width(), std::max(0, gridLayout_->horizontalSpacing()));
    // The grid is rebuilt only when the column count changes. The tiles then fill row by row: with
    // two columns, the fifth tile goes to row 2, column 0.
    if (columns == columns_) return;
    columns_ = columns;
    for (ProductionTile* t : tiles_) gridLayout_->removeWidget(t);
    for (std::size_t i = 0; i < tiles_.size(); ++i)
        gridLayout_->addWidget(tiles_[i], static_cast<int>(i) / columns,
                               static_cast<int>(i) % columns);
}

// Sizes the window to show every tile when the screen allows it. For example, with 5 tiles and
// room for 3 columns, the rows are (5 + 2) / 3 = 2, capped by how many fit in the screen's height.
// The result is at least the central widget's minimum and at most the screen.
QSize ProductionWindow::sizeForTiles(const QSize& screen) const {
    const QSize cell = tileCell();
    const QMargins grid = gridLayout_->contentsMargins();
    const int across = std::max(0, gridLayout_->horizontalSpacing());
    const int down = std::max(0, gridLayout_->verticalSpacing());
    const QMargins outer = centralWidget()->layout()->contentsMargins();
    const int frame = 2 * scroll_->frameWidth();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
    // Everything but the tiles: the margins, the scroll area's frame and bar, the rows above it.
    const int besideWidth = outer.left() + outer.right() + frame + bar + grid.left() + grid.right();
    // The height of everything above the tiles: the layout's hint minus the scroll area's own
    // hint.
    const int aboveHeight = centralWidget()->layout()->sizeHint().height() -
                            scroll_->sizeHint().height() + frame + grid.top() + grid.bottom();
    const int count = std::max(1, tileCount());
    const int columns =
        std::min(count, cellsIn(screen.width() - besideWidth, cell.width(), across));
    const int rows = std::min((count + columns - 1) / columns,
                              cellsIn(screen.height() - aboveHeight, cell.height(), down));
    const QSize wanted(besideWidth + roomFor(columns, cell.width(), across),
                       aboveHeight + roomFor(rows, cell.height(), down));
    return wanted.expandedTo(centralWidget()->minimumSizeHint()).boundedTo(screen);
}

QString ProductionWindow::geometryKey() const {
    // Remembered per list of ports: a fixture with four lines keeps its own.
    QStringList devices;
    for (const ProductionTile* t : tiles_) devices << t->device();
    // The device names joined in tile order, so the same ports in another order get another key.
    const QByteArray digest =
        QCryptographicHash::hash(devices.join('\n').toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("production/%1/geometry")
        .arg(QString::fromLatin1(digest.toHex().left(16)));
}

void ProductionWindow::rememberGeometry() {
    settingsAt(settingsFile_)->setValue(geometryKey(), saveGeometry());
}

void ProductionWindow::setSettingsFile(const QString& path) {
    settingsFile_ = path;
    // Sounds and Start on connect are read again from the new file.
    loadSettings();
}

void ProductionWindow::loadSettings() {
    // Sounds are on and Start on connect is off when nothing was saved.
    const bool sounds =
        settingsAt(settingsFile_)->value(QStringLiteral("production/sounds"), true).toBool();
    const QSignalBlocker quiet(sounds_);  // read, not written back
    sounds_->setChecked(sounds);
    cues_->setEnabled(sounds);
    setStartOnConnect(settingsAt(settingsFile_)
                          ->value(QStringLiteral("production/startOnConnect"), false)
                          .toBool(),
                      false);
}

void ProductionWindow::showForTiles() {
    const QByteArray kept = settingsAt(settingsFile_)->value(geometryKey()).toByteArray();
    // When no saved geometry exists for this list of ports, or it cannot be restored, the window
    // is sized for the tiles on the screen's free area, or on 1024 by 768 when there is no screen.
    if (kept.isEmpty() || !restoreGeometry(kept)) {
        const QScreen* screen = this->screen();
        resize(sizeForTiles(screen ? screen->availableSize() : QSize(1024, 768)));
    }
    show();
}

}  // namespace kivo::production
