// The bench window as the program runs it: its station on a thread of its own, on the real clock,
// with the built-in simulated acceptor. The window's thread stays free while an exchange waits.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>

#include "../unit/flash_files.h"
#include "RunUntil.h"
#include "history/History.h"
#include "panels/FlashPanel.h"
#include "panels/PlotWidget.h"
#include "shell/MainWindow.h"
#include "station/StationThread.h"

using namespace kivo;

namespace {
void postKey(QWidget* target, Qt::Key key, const QString& text) {
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(target,
                                new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}
}  // namespace

class WindowOnItsThread : public ::testing::Test {
  protected:
    void SetUp() override {
        station = std::make_unique<StationThread>(StationSetup{.simulatedPort = 1});
        window = std::make_unique<ui::MainWindow>(station->station(), &station->host().stopToken());
        window->startUp();
        window->show();
    }
    void TearDown() override {
        window.reset();
        station.reset();
    }

    // Runs the event loop until `done` holds, at most `ms` (the exchanges' own real time).
    static bool waitFor(const std::function<bool()>& done, int ms = 10000) {
        return test::runEventsUntil(done, ms);
    }
    // Runs `work` on the station's thread and waits for it here, serving the window meanwhile (a
    // handler there may be waiting for it).
    void onStation(std::function<void()> work) {
        std::atomic<bool> done{false};
        station->post([&] {
            work();
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done.load(); }));
    }
    sim::AcceptorModel& model() { return station->host().model(); }
    void setReplyDelay(double seconds) {
        onStation([&] { model().replyDelay = seconds; });
    }
    template <typename T = QWidget>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }
    void menu(const QString& name) const { window->findChild<QAction*>(name)->trigger(); }
    bool idle() const { return !window->busy(); }

    std::unique_ptr<StationThread> station;
    std::unique_ptr<ui::MainWindow> window;
};

// The search at start-up ends before the window is shown, its outcome in the status line; the
// status report then runs on the station's thread while the window's own goes on: a timer set
// after the click fires before the acceptor's late reply, and the report shows as it does on one
// thread.
TEST_F(WindowOnItsThread, TheWindowStaysFreeWhileAnExchangeWaits) {
    EXPECT_EQ(window->status(), "Acceptor Found on Comm Port 1");
    EXPECT_NE(station->station().thread(), window->thread());
    setReplyDelay(0.5);
    bool timerFired = false;
    bool reportShownWhenTimerFired = true;
    menu("Diagnostics");
    QTimer::singleShot(0, [&] {
        timerFired = true;
        reportShownWhenTimerFired = !find<QLineEdit>("txRev")->text().isEmpty();
    });
    ASSERT_TRUE(waitFor([&] { return !find<QLineEdit>("txRev")->text().isEmpty(); }));
    EXPECT_TRUE(timerFired);
    EXPECT_FALSE(reportShownWhenTimerFired);
    EXPECT_TRUE(find("frStatus")->isVisible());
    EXPECT_EQ(find<QLineEdit>("txRev")->text(), " Kivo K4 K4A 1.06 ");
    EXPECT_EQ(find<QPlainTextEdit>("txErrors")->toPlainText().trimmed(), "No errors to report.");
}

// Keystrokes typed while a code is stored are held and land in the emptied command line after
// it; a click meanwhile is dropped, not replayed; the busy pointer says why nothing happens.
TEST_F(WindowOnItsThread, KeysDuringAnExchangeAreHeldClicksDropped) {
    setReplyDelay(0.3);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    auto* txBar = find<QLineEdit>("txBar");
    QTest::keyClicks(txBar, "123456789");
    QTest::mouseClick(find<QPushButton>("Command15"), Qt::LeftButton);
    postKey(txBar, Qt::Key_A, "A");
    postKey(txBar, Qt::Key_B, "B");
    ASSERT_TRUE(waitFor([&] { return txBar->text() == "AB"; })) << txBar->text().toStdString();
    EXPECT_EQ(window->status(), "Code Stored");
    EXPECT_TRUE(waitFor([&] { return idle() && QApplication::overrideCursor() == nullptr; }));
    int captureNotes = -1;
    onStation([&] { captureNotes = station->station().state().captureNotes; });
    EXPECT_EQ(captureNotes, 0);
}

// Closing while an exchange runs waits for it, then closes.
TEST_F(WindowOnItsThread, ClosingWaitsForTheRunningExchange) {
    setReplyDelay(0.3);
    menu("Diagnostics");
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->status(), "The tool will close when the running exchange ends");
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(find<QLineEdit>("txRev")->text(), " Kivo K4 K4A 1.06 ");
}

// The calibration's closing message box, asked for by the station's thread, is shown by the
// window's and answered there; the handler goes on after the answer.
TEST_F(WindowOnItsThread, ACalibrationMessageIsAnsweredInTheWindow) {
    menu("Calibrate");
    ASSERT_TRUE(waitFor([&] { return find("Frame1")->isVisible() && idle(); }));
    find<QPushButton>("btcal6")->click();  // Store Monitor Voltages
    ASSERT_TRUE(waitFor([&] { return find("Command1")->isVisible() && idle(); }));
    EXPECT_EQ(find<QLineEdit>("txCalstat")->text(), "STORED");
    // The box runs its own loop: it is answered from a timer there.
    QString title;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(20);
    find<QPushButton>("Command1")->click();  // Done
    ASSERT_TRUE(waitFor([&] { return !title.isEmpty(); }));
    EXPECT_EQ(title, "Run Currency");
    EXPECT_TRUE(waitFor([&] { return !find("Frame1")->isVisible() && idle(); }));
}

// SIGTERM with the calibration's closing question on the screen: the question is put away
// unanswered and the window closes, without anyone clicking.
TEST_F(WindowOnItsThread, AStopWithAQuestionOnTheScreenCloses) {
    menu("Calibrate");
    ASSERT_TRUE(waitFor([&] { return find("Frame1")->isVisible() && idle(); }));
    find<QPushButton>("btcal6")->click();  // Store Monitor Voltages
    ASSERT_TRUE(waitFor([&] { return find("Command1")->isVisible() && idle(); }));
    QString asked;
    QTimer signal;
    QObject::connect(&signal, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !asked.isEmpty()) return;
        asked = box->windowTitle();
        window->stopAndClose();
    });
    signal.start(20);
    find<QPushButton>("Command1")->click();  // Done
    ASSERT_TRUE(waitFor([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked, "Run Currency");
    EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Viewing mode: each note the station captures reaches the plot, which draws the station's copy.
TEST_F(WindowOnItsThread, NotesCapturedOnTheStationReachThePlot) {
    window.reset();
    station = std::make_unique<StationThread>(StationSetup{.simulatedPort = 1, .noteEvery = 0.2});
    window = std::make_unique<ui::MainWindow>(station->station());
    window->startUp();
    window->show();
    int drawn = 0;
    QObject::connect(window->plot(), &ui::PlotWidget::noteDrawn, [&] { ++drawn; });
    find<QPushButton>("Command15")->click();
    ASSERT_TRUE(waitFor([&] { return drawn >= 2; }));
    EXPECT_EQ(window->status(), "Connected to Kivo");
    EXPECT_EQ(window->plot()->keptNotes(), static_cast<std::size_t>(drawn));
}

// SIGTERM: the running exchange ends between frames and the window closes, without waiting for
// the silent acceptor's time-out.
TEST_F(WindowOnItsThread, AStopEndsTheRunningExchangeAndTheWindowCloses) {
    onStation([&] { model().faults.silent = true; });
    menu("Diagnostics");
    ASSERT_TRUE(waitFor([&] { return find("frStatus")->isVisible(); }));
    QElapsedTimer closing;
    closing.start();
    window->stopAndClose();
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }));
    EXPECT_LT(closing.elapsed(), 1400);  // the exchange's own end: 1.4 s of silence
    EXPECT_TRUE(idle());
}

// SIGTERM in the middle of a flash: the run ends between packets and the window closes; the
// history keeps the flash as interrupted at the packet it stopped at, as kivo keeps it.
TEST_F(WindowOnItsThread, AStopInAFlashKeepsItAsInterrupted) {
    QTemporaryDir dir;
    history::Location location;
    location.path = dir.filePath("history.sqlite");
    window->keepHistory(location);
    test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    menu("Flash");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    window->flashPanel()->setFolder(dir.path());
    auto* files = find<QListView>("FileFlash");
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] {
        const QModelIndex root = files->rootIndex();
        for (int r = 0; r < files->model()->rowCount(root); ++r)
            if (files->model()->index(r, 0, root).data().toString() == "KIVO.PDB")
                row = files->model()->index(r, 0, root);
        return row.isValid() && idle();
    }));
    files->scrollTo(row);
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualRect(row).center());
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    onStation([&] { model().replyDelay = 0.01; });  // a run of a few seconds
    find<QPushButton>("cmdProg")->click();
    ASSERT_TRUE(waitFor([&] { return find<QProgressBar>("ProgProg")->value() >= 10; }));
    window->stopAndClose();
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }));
    window.reset();  // stores what it was handed
    history::History reader(location, {"test", "0", {}});
    const auto listed = reader.list({});
    ASSERT_EQ(listed.problem, "");
    ASSERT_FALSE(listed.rows.empty());
    const history::Entry& flash = listed.rows.front();  // the latest
    EXPECT_EQ(flash.command, "flash");
    EXPECT_EQ(flash.outcome, "interrupted");
    EXPECT_TRUE(flash.reason.startsWith("interrupted during packet "))
        << flash.reason.toStdString();
    EXPECT_TRUE(flash.reason.endsWith(" of 480"));
}

// The window going while a handler still runs: the handler finds no view and ends; nothing hangs.
TEST_F(WindowOnItsThread, TheWindowCanGoWhileAHandlerRuns) {
    setReplyDelay(0.3);
    menu("Diagnostics");
    window.reset();
    bool running = true;
    onStation([&] { running = station->station().running(); });
    EXPECT_FALSE(running);
}
