#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "WindowFixture.h"
#include "line/EventWait.h"
#include "protocol/Frames.h"

using namespace kivo;
using kivo::test::WindowFixture;

namespace {
const QStringList kPanels{"Frame1", "frConfig", "FrFlash", "frStatus"};

void postKey(QWidget* target, Qt::Key key, const QString& text) {
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(target,
                                new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}
}  // namespace

class Shell : public WindowFixture {
  protected:
    QStringList shownPanels() const {
        QStringList shown;
        for (const QString& p : kPanels)
            if (find(p)->isVisible()) shown << p;
        return shown;
    }
    QLineEdit* txBar() const { return find<QLineEdit>("txBar"); }
};

TEST_F(Shell, EachMenuCommandLeavesExactlyItsPanelShown) {
    const struct {
        const char* menu;
        const char* panel;
    } cases[] = {{"Calibrate", "Frame1"},       {"Flash", "FrFlash"},
                 {"Diagnostics", "frStatus"},   {"Configuration", "frConfig"},
                 {"Configuration", "frConfig"}, {"Calibrate", "Frame1"}};
    for (const auto& c : cases) {
        menu(c.menu);
        EXPECT_EQ(shownPanels(), QStringList{c.panel}) << c.menu;
    }
}

TEST_F(Shell, ConfigurationSendsNothing) {
    const auto before = line().writes().size();
    menu("Configuration");
    menu("Configuration");
    EXPECT_EQ(line().writes().size(), before);
}

TEST_F(Shell, ReconnectKeepsTheCalibrationPanelAndSearchesAgain) {
    menu("Calibrate");
    menu("speak");
    EXPECT_EQ(shownPanels(), QStringList{"Frame1"});
    EXPECT_EQ(status(), "Acceptor Found on Comm Port 1");
    EXPECT_FALSE(find("ProgressBar2")->isVisible());
    EXPECT_EQ(line().writes().back(), frames::statusRequest());

    menu("Diagnostics");
    model().faults.silent = true;
    menu("speak");
    EXPECT_TRUE(shownPanels().isEmpty());
    EXPECT_EQ(status(), "Acceptor Not Detected");
}

TEST_F(Shell, CloseButtonsHideTheirPanelAndResetTheCommandLine) {
    const struct {
        const char* menu;
        const char* button;
    } cases[] = {{"Calibrate", "Command5"},
                 {"Configuration", "Command2"},
                 {"Flash", "Command11"},
                 {"Flash", "Command9"},
                 {"Diagnostics", "Command12"}};
    for (const auto& c : cases) {
        menu(c.menu);
        window->setCommandLine("abc");
        find<QWidget>("txtStatus")->setFocus();
        find<QPushButton>(c.button)->click();
        EXPECT_TRUE(shownPanels().isEmpty()) << c.button;
        EXPECT_EQ(txBar()->text(), "") << c.button;
        EXPECT_TRUE(txBar()->hasFocus()) << c.button;
    }
    // The flash panel's second "X" lies beyond its right edge.
    EXPECT_GE(find("Command9")->geometry().left(), find("FrFlash")->width());
}

TEST_F(Shell, AClickIntoTheCommandLineEmptiesIt) {
    window->setCommandLine("1234");
    QTest::mouseClick(txBar(), Qt::LeftButton);
    EXPECT_EQ(txBar()->text(), "");
}

TEST_F(Shell, NineKeysSendOneFrameAtTheNinth) {
    const auto before = line().writes().size();
    QTest::keyClicks(txBar(), "12345678");
    EXPECT_EQ(line().writes().size(), before);
    QTest::keyClicks(txBar(), "9");
    ASSERT_EQ(line().writes().size(), before + 1);
    EXPECT_EQ(toHex(line().writes().back()), "0C F4 3F 31 32 33 34 35 36 37 38 39 1C");
    EXPECT_EQ(status(), "Code Stored");
    EXPECT_EQ(txBar()->text(), "");
    EXPECT_TRUE(txBar()->hasFocus());
}

TEST_F(Shell, TenCharactersPastedAtOnceSendNothingAndStay) {
    const auto before = line().writes().size();
    txBar()->insert("1234567890");
    EXPECT_EQ(line().writes().size(), before);
    EXPECT_EQ(txBar()->text(), "1234567890");
}

TEST_F(Shell, NoAnswerToACodeGivesTwoWritesThenError) {
    model().faults.silent = true;
    const auto before = line().writes().size();
    QTest::keyClicks(txBar(), "ABCDEFGHI");
    ASSERT_EQ(line().writes().size(), before + 2);
    const auto times = line().writeTimes();
    EXPECT_NEAR(times[before + 1] - times[before], 6.0, 0.01);
    EXPECT_EQ(status(), "Error");
}

TEST_F(Shell, KeysTypedDuringAnExchangeLandInTheEmptiedCommandLine) {
    line().onWrite = [this](const Bytes&) { postKey(txBar(), Qt::Key_X, "X"); };
    QTest::keyClicks(txBar(), "123456789");
    EXPECT_EQ(txBar()->text(), "");
    line().onWrite = nullptr;
    QApplication::processEvents();
    EXPECT_EQ(txBar()->text(), "X");
}

TEST_F(Shell, ClosingDuringAnExchangeTakesEffectWhenItEnds) {
    bool visibleDuring = false;
    QString statusDuring;
    line().onWrite = [&](const Bytes&) {
        window->close();
        visibleDuring = window->isVisible();
        statusDuring = status();
    };
    QTest::keyClicks(txBar(), "123456789");
    EXPECT_TRUE(visibleDuring);
    EXPECT_EQ(statusDuring, "The tool will close when the running exchange ends");
    EXPECT_FALSE(window->isVisible());
}

// On the real clock the exchange waits in an event loop: the window repaints, but input that
// arrives meanwhile is held back and handled after the exchange, in order.
TEST(ShellRealClock, InputDuringAWaitIsHeldUntilTheHandlerEnds) {
    StationHost host({.simulatedPort = 1});
    sim::AcceptorModel& model = host.model();
    ui::MainWindow w(host.station());
    w.startUp();
    w.show();
    ASSERT_EQ(w.status(), "Acceptor Found on Comm Port 1");
    model.replyDelay = 0.2;
    auto* txBar = w.findChild<QLineEdit*>("txBar");
    host.simLine(1)->onWrite = [&](const Bytes&) {
        postKey(txBar, Qt::Key_A, "A");
        postKey(txBar, Qt::Key_B, "B");
    };
    QTest::keyClicks(txBar, "123456789");
    EXPECT_EQ(w.status(), "Code Stored");
    EXPECT_EQ(txBar->text(), "");
    QApplication::processEvents();
    EXPECT_EQ(txBar->text(), "AB");
}

// The answer to a code arrives while the exchange runs; its receive notification is handled
// only after the exchange, and then (viewing mode being on) polls for a note as usual.
TEST_F(Shell, AReceiveNotificationDuringAnExchangeIsHandledAfterIt) {
    find<QPushButton>("Command15")->click();
    ASSERT_EQ(status(), "Connected to Kivo");
    ASSERT_EQ(state().captureNotes, 1);
    double written = 0;
    line().onWrite = [&](const Bytes&) { written = now(); };
    QTest::keyClicks(txBar(), "123456789");
    EXPECT_EQ(status(), "Code Stored");  // the capture did not take the answer
    EXPECT_NEAR(now() - written, 0.002 + 1.4, 0.01);
    EXPECT_EQ(state().captureNotes, 1);
    EXPECT_EQ(state().blocksReceived, 0);
}

// The acceptor is unplugged: the status line says which port was lost, why, and what to do; a
// Reconnect finds it again once it is back.
TEST_F(Shell, ALostLineIsReportedAndReconnectFindsTheAcceptorAgain) {
    line().vanishAt = now() + 0.1;
    rig->idle(0.2);
    EXPECT_EQ(status(), "Port 1 (sim) lost: the device hung up — Reconnect searches again");
    EXPECT_FALSE(rig->port.isOpen());
    menu("speak");
    EXPECT_EQ(status(), "Acceptor Found on Comm Port 1");
}

// Lost during an exchange: the exchange ends with its own text first, then the status line
// tells of the lost port.
TEST_F(Shell, ALineLostDuringAnExchangeIsReportedAfterIt) {
    model().faults.silent = true;
    line().onWrite = [&](const Bytes&) { line().vanishAt = now() + 0.5; };
    const double start = now();
    QTest::keyClicks(txBar(), "123456789");
    EXPECT_NEAR(now() - start, 0.5, 0.01);
    EXPECT_EQ(status(), "Port 1 (sim) lost: the device hung up — Reconnect searches again");
}

// Clicks and menu commands made while an exchange runs are dropped, not replayed after it;
// keystrokes still land in the command line.
TEST_F(Shell, ClicksDuringAnExchangeAreDroppedKeysAreKept) {
    int written = 0;
    line().onWrite = [&](const Bytes&) {
        if (++written > 1) return;
        QTest::mouseClick(find<QPushButton>("Command15"), Qt::LeftButton);
        QTest::keyClick(txBar(), Qt::Key_Z);
        EXPECT_NE(QApplication::overrideCursor(), nullptr);  // busy: that is why nothing happens
    };
    QTest::keyClicks(txBar(), "123456789");
    line().onWrite = nullptr;
    QApplication::processEvents();
    EXPECT_EQ(written, 1);  // no view command went out, during or after
    EXPECT_EQ(state().captureNotes, 0);
    EXPECT_EQ(txBar()->text(), "z");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Why nothing was found is one hover away: each port tried and its reason.
TEST_F(Shell, TheStatusLineTellsWhyNoAcceptorWasFound) {
    start(0, 2);
    EXPECT_EQ(status(), "Acceptor Not Detected");
    EXPECT_EQ(find("txtStatus")->toolTip(),
              "Port 1 (sim): no reply\nPort 2 (sim): no reply\nPort 3: "
              "no device is listed for it; the search stops at a port that "
              "cannot be opened");
}

// A status too long for its line keeps its start (the port) and its end (what to do next) with
// the middle elided, and on resize too; the tooltip and status() keep the whole text.
TEST_F(Shell, ALongStatusKeepsItsStartAndItsEnd) {
    auto* line = find<QLineEdit>("txtStatus");
    const QChar ellipsis(0x2026);
    const struct {
        QString text;
        QString detail;
        QString start;  // what the line must show first
        QString end;    // and last
    } cases[] = {
        {"Port 1 (socket://10.0.0.17:40123) lost: The remote host closed the connection — "
         "Reconnect searches again",
         "", "Port 1 (socket://10.0.0.17:40123) lost: The", "again"},
        {"Port 6 (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX3Z9-if00-port0) lost: the "
         "device hung up — Reconnect searches again",
         "", "Port 6 (/dev/serial", "Reconnect searches again"},
        {QString(400, QLatin1Char('w')), "", "wwww", "wwww"},
        {"Port 2 (rfc2217://bench-7.assembly-hall.factory.example:4001) lost: Network is "
         "unreachable — Reconnect searches again",
         "Port 1 (sim): no reply", "Port 2 (rfc2217://", "Reconnect searches again"},
    };
    for (const auto& c : cases) {
        const std::string name = c.text.left(20).toStdString();
        window->setStatus(c.text);
        window->setStatusDetail(c.detail, false);
        EXPECT_EQ(status(), c.text) << name;
        const QString shown = line->text();
        EXPECT_TRUE(shown.startsWith(c.start)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.end)) << shown.toStdString();
        EXPECT_EQ(shown.count(ellipsis), 1) << shown.toStdString();
        EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->contentsRect().width())
            << name;
        EXPECT_EQ(line->toolTip(), c.detail.isEmpty() ? c.text : c.text + "\n" + c.detail) << name;

        // Wide enough, the line shows it whole; narrow again, elided again.
        const QSize size = line->size();
        line->resize(line->fontMetrics().horizontalAdvance(c.text) + size.width(), size.height());
        EXPECT_EQ(line->text(), c.text) << name;
        EXPECT_EQ(line->toolTip(), c.detail) << name;
        line->resize(size);
        EXPECT_EQ(line->text(), shown) << name;
    }
    // A text that fits is shown as it is, with no tooltip of its own.
    window->setStatus("Acceptor Found on Comm Port 1");
    EXPECT_EQ(line->text(), "Acceptor Found on Comm Port 1");
    EXPECT_EQ(line->toolTip(), "");
}

// A scanner that types before anything was clicked: the command line has the focus from the
// start, and gets it back when a panel that held it is closed.
TEST_F(Shell, TheCommandLineHoldsTheFocusFromTheStart) {
    QApplication::setActiveWindow(window.get());
    EXPECT_EQ(QApplication::focusWidget(), txBar());
    const auto before = line().writes().size();
    QTest::keyClicks(QApplication::focusWidget(), "ABCDEFGHI");
    ASSERT_EQ(line().writes().size(), before + 1);
    EXPECT_EQ(model().codes.back(), "ABCDEFGHI");

    menu("Flash");
    find("DirFlash")->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), find("DirFlash"));
    menu("Configuration");  // hides the flash panel
    EXPECT_EQ(QApplication::focusWidget(), txBar());
}
