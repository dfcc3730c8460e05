#include "shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <cmath>
#include <cstdio>

#include "line/HandOver.h"
#include "panels/CalibrationPanel.h"
#include "panels/ConfigurationPanel.h"
#include "panels/FlashPanel.h"
#include "panels/PlotWidget.h"
#include "panels/StatusPanel.h"
#include "protocol/CodeEntry.h"
#include "shell/ActionHistory.h"
#include "widgets/HistoryDialog.h"
#include "widgets/HistoryWriter.h"
#include "widgets/Look.h"
#include "widgets/OpenDialogs.h"
#include "widgets/PanelFrame.h"
#include "widgets/ServiceReportSaver.h"

namespace kivo::ui {

namespace {
const QColor kBackground(64, 64, 64);
const QString kReportTitle = QStringLiteral("Service Report");

// Input that arrives while an exchange runs. Keystrokes are held and delivered after it, so a
// scanner's code lands in the emptied command line; clicks, wheel turns and menu shortcuts are
// dropped, since replayed afterwards they would start commands nobody asked for any more.
enum class DuringRun { Pass, Hold, Drop };

DuringRun inputDuringRun(const QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod: return DuringRun::Hold;
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: return DuringRun::Drop;
        default: return event->isInputEvent() ? DuringRun::Drop : DuringRun::Pass;
    }
}
}  // namespace

void CommandLine::mousePressEvent(QMouseEvent* event) {
    clear();
    QLineEdit::mousePressEvent(event);
}

MainWindow::MainWindow(Station& station, StopToken* stop)
    : station_(station), stop_(stop), stationApart_(station.thread() != thread()) {
    registerAssets();
    setObjectName("MainWindow");
    setWindowTitle(kWindowCaption);
    setFont(msSans(9.75, true));
    resize(px(14955), px(10815));
    setColors(this, Qt::white, kBackground);

    plot_ = new PlotWidget(this, *this);
    setColors(plot_, Qt::white, kBackground);
    setCentralWidget(plot_);

    statusLine_ = new ElidedLine(plot_, ElidedLine::Keep::Subject);
    statusLine_->setObjectName("txtStatus");
    place(statusLine_, 2700, 60, 5925, 345);
    statusLine_->setAlignment(Qt::AlignCenter);
    statusLine_->setFont(arial(9, true));
    setColors(statusLine_, Qt::white, kBackground);

    commandLine_ = new CommandLine(plot_);
    commandLine_->setObjectName("txBar");
    place(commandLine_, 2700, 420, 5895, 375);
    commandLine_->setAlignment(Qt::AlignCenter);
    setColors(commandLine_, Qt::white, kBackground);
    connect(commandLine_, &QLineEdit::textChanged, this, [this](const QString& text) {
        const auto changed = [this, text] {
            if (codeStoreFrame(text)) typedCode_ = text;  // emptied while it is sent
            commandLineChanged(session(), text);
        };
        // The tool's own changes arrive inside a running handler, on its thread; typing starts a
        // new one.
        if (afterViewWork_)
            afterViewWork_->push_back(changed);
        else if (station_.running() && !stationApart_)
            changed();
        else
            run(changed);
    });

    viewingButton_ = new QPushButton(QStringLiteral("Enable Data Viewing"), plot_);
    viewingButton_->setObjectName("Command15");
    place(viewingButton_, 8760, 120, 2595, 315);
    viewingButton_->setFont(arial(9));
    setColors(viewingButton_, Qt::black, rgb(192, 192, 192));
    onClick(*this, viewingButton_, [this] { plot_->enterViewing(); });

    plot_->createSelector();

    calibration_ = new CalibrationPanel(plot_, *this);
    configuration_ = new ConfigurationPanel(plot_, *this);
    flash_ = new FlashPanel(plot_, *this);
    status_ = new StatusPanel(plot_, *this);

    searchProgress_ = new QProgressBar(plot_);
    searchProgress_->setObjectName("ProgressBar2");
    place(searchProgress_, 2700, 60, 5895, 375);
    searchProgress_->setRange(0, 7);
    searchProgress_->setTextVisible(false);
    searchProgress_->hide();

    buildMenu();
    connectStation();
    if (stationApart_)
        station_.callWhenIdle(
            [this] { station_.setAfterRun([this] { view_.post([this] { afterHandlers(); }); }); });
    else
        station_.setAfterRun([this] { afterHandlers(); });
    watchInput(this);
    // A scanner types into whatever holds the focus: never leave it on a control nobody sees
    // (a panel closed while one of its controls had it, or the first control of a hidden panel).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now->window() == this && !now->isVisible())
            commandLine_->setFocus(Qt::OtherFocusReason);
    });
}

void MainWindow::connectStation() {
    station_.relayTo(words_, this);
    // A code store's outcome comes from inside the command line's handler, on its thread.
    connect(
        &station_, &Station::exchangeStarted, this,
        [this](Exchange kind) {
            if (kind == Exchange::CodeStore) codeStarted_ = station_.clock().now();
        },
        Qt::DirectConnection);
    connect(
        &station_, &Station::exchangeEnded, this,
        [this](Exchange kind, const ExchangeOutcome& outcome) {
            if (kind == Exchange::CodeStore)
                actionEnded({CodeDone{outcome, typedCode_}, codeStarted_});
        },
        Qt::DirectConnection);
    connect(&station_, &Station::lineLost, this, [this](const LineLoss& lost) {
        const QString text = lineLostText(deliveredArgument(lost));
        setStatus(text);
        std::fprintf(stderr, "kivo-service: %s\n", qPrintable(text));
    });
}

void MainWindow::focusCommandLine() {
    inView([this] { commandLine_->setFocus(Qt::OtherFocusReason); });
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The command line holds the focus from the first moment, so a code scanned before any
    // click is not lost.
    if (!commandLine_->hasFocus()) commandLine_->setFocus(Qt::OtherFocusReason);
}

MainWindow::~MainWindow() {
    // A handler still running on the station's thread finds no view and ends there; one handed
    // over and not begun does not begin.
    viewGone_ = true;
    view_.close();
    if (stop_ && busy()) stop_->request();  // the program is ending: not after a whole flash
    if (stationApart_) {
        // Waits for what was handed over before, each finding no view.
        station_.callWhenIdle([this] { station_.setAfterRun(nullptr); });
        station_.disconnect(this);
    } else {
        station_.disconnect(this);
        station_.setAfterRun(nullptr);
    }
    history_.reset();  // stores what is still on its way
    if (inputDropped_) QApplication::restoreOverrideCursor();
    if (busyCursor_) QApplication::restoreOverrideCursor();
}

void MainWindow::buildMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("menuBar");
    auto command = [this](QMenu* menu, QMenuBar* onBar, const QString& text, const QString& name,
                          std::function<void()> handler) {
        QAction* a = menu ? menu->addAction(text) : onBar->addAction(text);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this,
                [this, handler = std::move(handler)] { run(handler); });
    };
    QMenu* view = bar->addMenu(QStringLiteral("View"));
    view->setObjectName("View");
    command(view, nullptr, "Refresh", "Cleanup",
            [this] { inView([this] { plot_->redrawPlot(); }); });
    command(view, nullptr, "Clear", "clear", [this] { inView([this] { plot_->clearPlot(); }); });
    // Not a handler: it reads the history and leaves the line alone.
    QAction* history = view->addAction(QStringLiteral("Service History\u2026"));
    history->setObjectName("mnuServiceHistory");
    connect(history, &QAction::triggered, this, [this] { showHistory(); });
    // Beside the history it is made from (the menu bar keeps its entries); it sends nothing.
    QAction* report = view->addAction(QStringLiteral("Service Report\u2026"));
    report->setObjectName("mnuServiceReport");
    connect(report, &QAction::triggered, this, [this] { serviceReport(); });
    command(nullptr, bar, "Calibrate", "Calibrate", [this] { calibration_->openPanel(); });
    command(nullptr, bar, "Flash Program", "Flash", [this] {
        inView([this] {
            showPanel(flash_);
            flash_->refreshLists();
        });
    });
    command(nullptr, bar, "Status Report", "Diagnostics", [this] { status_->report(); });
    command(nullptr, bar, "Configuration", "Configuration", [this] { showPanel(configuration_); });
    command(nullptr, bar, "Reconnect", "speak", [this] { reconnect(); });
}

QList<QWidget*> MainWindow::panels() const {
    return {calibration_, configuration_, flash_, status_};
}

void MainWindow::startUp() {
    setBusyPointer(true);
    // Start values: linkOpen 0, the configuration defaults, captureNotes and blocksReceived 0,
    // blockBuffer cleared.
    station_.callWhenIdle([this] { state() = WorkingState{}; });
    // The port's line settings are fixed by the port itself; the search opens it. The window
    // waits for it: it is not shown yet, and the search tells it nothing but signals meanwhile.
    station_.callWhenIdle([this] { (void)station_.search(); });
    // What the search told stands in the window before it is shown.
    if (stationApart_) QCoreApplication::sendPostedEvents();
    // After the wait: choosing the start folder hands the station a handler that asks the view.
    flash_->initLists();
    setWindowState(windowState() | Qt::WindowMaximized);
    if (const QScreen* s = screen()) setGeometry(s->availableGeometry());  // no window manager
    // Lay the window out now, before it is first shown, so the drawing area has its real size.
    if (layout()) layout()->activate();
    layoutStep();
    setBusyPointer(false);
}

void MainWindow::reconnect() {
    inView([this] {
        configuration_->hide();
        flash_->hide();
        status_->hide();
        showSearchProgress(true);
    });
    (void)station_.search();
}

void MainWindow::stopAndClose() {
    if (stop_) stop_->request();
    // A question on the screen would hold its handler, and so the close, until someone answers.
    dismissOpenDialogs();
    close();
}

void MainWindow::keepHistory(const history::Location& location) {
    history_ = std::make_unique<HistoryWriter>(
        location, history::History::Identity{
                      QStringLiteral("kivo-service"), QCoreApplication::applicationVersion(), {}});
    connect(history_.get(), &HistoryWriter::problem, this,
            [this](const QString& problem) { historyProblem(problem); });
    connect(history_.get(), &HistoryWriter::problemOver, this,
            [this] { historyProblem(QString()); });
}

void MainWindow::historyProblem(const QString& problem) {
    if (!problem.isEmpty()) std::fprintf(stderr, "kivo-service: %s\n", qPrintable(problem));
    historyNote_ = problem;
    showStatusDetail();
}

void MainWindow::actionEnded(const WindowAction& action) {
    const QString port = station_.port().name();
    const double seconds = station_.clock().now() - action.started;
    std::optional<history::Entry> entry;
    inView([&] {
        if (const auto* code = std::get_if<CodeDone>(&action.done);
            code && code->outcome.acknowledged())
            lastCode_ = code->code;
        // Made now, while the port and the unit are the action's; stored once the handler is over.
        if (history_ && history_->kept())
            entry = actionEntry(action, port, lastCode_, seconds, stopRequested());
    });
    if (!entry) return;
    station_.whenIdle([this, entry = std::move(*entry)]() mutable {
        view_.post([this, entry = std::move(entry)]() mutable {
            if (history_) history_->add(std::move(entry));
        });
    });
}

void MainWindow::setFileChooser(FileChooser* chooser) {
    chooser_ = chooser;
    configuration_->setFileChooser(chooser);
}

void MainWindow::showHistory() {
    // Read on the writer's thread, after what was handed over last: listed too.
    auto* dialog = history_
                       ? new HistoryDialog(*history_, this)
                       : new HistoryDialog(history::Location{history::Location::Kind::None}, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileChooser(chooser_);
    dialog->open();
}

void MainWindow::serviceReport() {
    auto* ask = new QInputDialog(this);
    ask->setObjectName("serviceReportUnit");
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(kReportTitle);
    ask->setLabelText(QStringLiteral("Unit code:"));
    ask->setTextValue(lastCode_);
    connect(ask, &QInputDialog::textValueSelected, this,
            [this](const QString& unit) { writeServiceReport(unit.trimmed()); });
    ask->open();
}

void MainWindow::writeServiceReport(const QString& unit) {
    saveServiceReport(this, history_.get(), chooser_ ? *chooser_ : dialogs_, unit);
}

void MainWindow::layoutStep() {
    // Only the plot reads the drawing size, and only on this thread.
    inView([this] {
        const QSize area = plot_->size();
        // Plain ints: a drawing area wider than 32767 twips (about 23 inches at 96 dpi) fits.
        state().drawingWidthTwips = static_cast<int>(std::lround(twips(area.width())));
        state().drawingHeightTwips = static_cast<int>(std::lround(twips(area.height())));
    });
}

void MainWindow::showPanel(QWidget* panel) {
    inView([this, panel] {
        for (QWidget* p : panels()) p->setVisible(p == panel);
        panel->raise();
        // The status line stays in front, where every exchange reports, unless the panel shows
        // its outcomes itself and has its own texts beneath it.
        if (auto* frame = qobject_cast<PanelFrame*>(panel); frame && frame->statusLineInFront())
            statusLine_->raise();
        searchProgress_->raise();
    });
}

void MainWindow::run(const std::function<void()>& handler) {
    if (!stationApart_) {
        station_.run(handler);
        return;
    }
    ++handlersQueued_;
    // In its turn: never inside the waits of a handler that runs there.
    station_.postWhenIdle([this, handler] {
        if (viewGone_) return;
        station_.run(handler);
        view_.post([this] {
            --handlersQueued_;
            afterHandlers();
        });
    });
}

void MainWindow::inView(const std::function<void()>& work) {
    if (view_.onViewThread()) {
        work();
        return;
    }
    std::vector<std::function<void()>> after;
    view_.run([&] {
        afterViewWork_ = &after;
        work();
        afterViewWork_ = nullptr;
    });
    for (const auto& w : after) w();
}

void MainWindow::showInView(std::function<void()> work) { view_.post(std::move(work)); }

void MainWindow::repaintNow(QWidget* widget) {
    if (!stationApart_ && widget) widget->repaint();
}

void MainWindow::afterHandlers() {
    if (busy()) return;  // another handler waits its turn on the station's thread
    if (inputDropped_) {
        inputDropped_ = false;
        QApplication::restoreOverrideCursor();
    }
    // Input held back during the handler goes to its targets now, in its order, ahead of
    // anything a further handler might do.
    auto held = std::move(heldInput_);
    heldInput_.clear();
    for (auto& [target, event] : held) {
        if (!stationApart_) {
            // After the handler, from the station's own loop.
            if (target) QCoreApplication::postEvent(target, event.release());
        } else if (busy()) {
            heldInput_.emplace_back(target, std::move(event));  // held again, in order
        } else if (target) {
            // At once, ahead of input that came after it and waits in the queue.
            QCoreApplication::sendEvent(target, event.get());
        }
    }
    if (stationApart_ && pendingClose_) {
        pendingClose_ = false;
        close();
    }
}

void MainWindow::watchInput(QObject* object) {
    // The window's own controls and dialogs only: what is added later is watched as it comes.
    object->installEventFilter(this);
    for (QObject* child : object->children())
        if (child->isWidgetType()) watchInput(child);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) watchInput(child);
    }
    // Only while a handler runs, and not in a message box it shows: that one takes input.
    if (busy() && !QApplication::activeModalWidget() && watched->isWidgetType()) {
        switch (inputDuringRun(event)) {
            case DuringRun::Hold:
                heldInput_.emplace_back(watched, std::unique_ptr<QEvent>(event->clone()));
                return true;
            case DuringRun::Drop:
                if (!inputDropped_) {
                    inputDropped_ = true;
                    QApplication::setOverrideCursor(Qt::WaitCursor);  // why nothing happens
                }
                return true;
            case DuringRun::Pass: break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (busy()) {
        // Honoured when the running exchange ends.
        if (!pendingClose_) {
            pendingClose_ = true;
            setStatus(kClosingAfterRunText);
            if (!stationApart_)
                station_.whenIdle([this] {
                    pendingClose_ = false;
                    close();
                });
        }
        event->ignore();
        return;
    }
    if (stationApart_)
        station_.postWhenIdle([&station = station_] { station.port().close(); });
    else
        station_.port().close();
    QMainWindow::closeEvent(event);
}

void MainWindow::showStatus(const QString& text, StatusMark mark) {
    inView([&] {
        const bool judgedBefore = statusMark_ == StatusMark::SensorCheck;
        if (mark == StatusMark::SensorCheck && !judgedBefore) {
            statusBeforeCheck_ = status();
            detailBeforeCheck_ = statusDetail_;
        }
        setStatus(text);
        statusMark_ = mark;
    });
}

void MainWindow::clearStatus(StatusMark mark) {
    inView([&] {
        if (mark == StatusMark::None || statusMark_ != mark) return;
        if (mark != StatusMark::SensorCheck) {
            setStatus(QString());
            return;
        }
        setStatus(statusBeforeCheck_);
        statusDetail_ = detailBeforeCheck_;
        showStatusDetail();
    });
}

void MainWindow::setStatus(const QString& text) {
    statusMark_ = StatusMark::None;
    statusDetail_.clear();
    showStatusDetail();
    statusLine_->setWholeText(text);
    repaintNow(statusLine_);
}

void MainWindow::showStatusDetail() {
    // The history's problem stays in the tooltip whatever the line shows, until it is over.
    QStringList parts;
    for (const QString& part : {statusDetail_, historyNote_})
        if (!part.isEmpty()) parts << part;
    statusLine_->setDetail(parts.join(QLatin1Char('\n')));
}

void MainWindow::setStatusDetail(const QString& detail, bool failed) {
    statusDetail_ = detail;
    showStatusDetail();
    if (failed && !detail.isEmpty()) {
        for (const QString& line : detail.split(QLatin1Char('\n')))
            std::fprintf(stderr, "kivo-service: %s\n", qPrintable(line));
    }
}

QString MainWindow::status() const { return statusLine_->wholeText(); }

void MainWindow::setCommandLine(const QString& text) {
    inView([&] { commandLine_->setText(text); });
}

QString MainWindow::commandLine() const { return commandLine_->text(); }

void MainWindow::resetCommandLine() {
    inView([this] {
        commandLine_->clear();
        commandLine_->setFocus();
    });
}

void MainWindow::setSearchProgress(int value) {
    searchProgress_->setValue(value);
    if (searchProgress_->isVisible()) repaintNow(searchProgress_);
}

void MainWindow::showSearchProgress(bool visible) {
    searchProgress_->setVisible(visible);
    if (visible) {
        searchProgress_->raise();
        repaintNow(searchProgress_);
    }
}

void MainWindow::setBusyPointer(bool busy) {
    inView([this, busy] {
        if (busy == busyCursor_) return;
        busyCursor_ = busy;
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
}

void MainWindow::beep() {
    inView([] { QApplication::beep(); });
}

}  // namespace kivo::ui
