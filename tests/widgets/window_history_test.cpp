/*
 * Checks the history each finished window action leaves behind: the fixture points the window's
 * history writer at a store in a temporary folder, the test drives the window as a user would,
 * then flushes the writer and reads the store back to compare each row's command, outcome, exit
 * status, unit and result fields. A store that cannot be written is reported once through the
 * writer's problem signal and joined to the status line's tooltip, while the window keeps talking
 * to the acceptor.
 */
#include <QJsonArray>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include "../unit/flash_files.h"
#include "WindowFixture.h"
#include "panels/FlashPanel.h"
#include "widgets/HistoryWriter.h"

using namespace kivo;
using kivo::test::WindowFixture;

class WindowHistory : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // A fresh temporary folder per test means the store starts empty, so row counts below are
        // exact.
        location.path = dir.filePath("history.sqlite");
        window->keepHistory(location);
    }
    // Every entry, oldest first, once the writer has stored what it was handed.
    std::vector<history::Entry> entries() {
        // The writer stores in the background; without the flush the reader could miss the latest
        // rows.
        window->historyWriter()->flush();
        history::History reader(location, {"test", "0", {}});
        const auto q = reader.list({});
        EXPECT_EQ(q.problem, "");
        // The listing comes newest first; reversing it gives the order the actions ran in.
        return {q.rows.rbegin(), q.rows.rend()};
    }
    void click(const QString& name) const { find<QAbstractButton>(name)->click(); }
    // The flash panel's file list fills in the background: wait for the file, then click it.
    void chooseFirmware(const QString& name) {
        test::writeFile(dir.path(), name, test::firmwareBytes());
        window->flashPanel()->setFolder(dir.path());
        auto* files = find<QListView>("FileFlash");
        QModelIndex row;
        // Scans the view's current root for a row whose text is the file name and keeps its index
        // for the click.
        const auto listed = [&] {
            const QModelIndex root = files->rootIndex();
            for (int r = 0; r < files->model()->rowCount(root); ++r)
                if (files->model()->index(r, 0, root).data().toString() == name)
                    row = files->model()->index(r, 0, root);
            return row.isValid();
        };
        // Up to five seconds is allowed for the background listing to show the new file.
        ASSERT_TRUE(QTest::qWaitFor(listed, 5000));
        // Pending events are handled so the row is laid out before its rectangle is taken.
        QCoreApplication::processEvents();
        files->scrollTo(row);
        // A real mouse click at the row's centre selects the file the way a user would.
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualRect(row).center());
    }

    QTemporaryDir dir;
    history::Location location;
};

// Each completed action is one row: the command line's command name and outcome, the port's
// device, the last code stored as the unit, and a result shaped as the command line's.
TEST_F(WindowHistory, EveryActionLandsWithItsCommandOutcomeAndUnit) {
    struct Action {
        const char* command;
        const char* outcome;
        const char* unit;
        std::function<void()> run;
        QStringList fields;  // besides port, command, outcome, exit and seconds
    };
    const std::vector<Action> actions = {
        {"status",
         "ok",
         "",
         [&] { menu("Diagnostics"); },
         {"model", "revision", "firmware", "faults"}},
        {"config read",
         "ok",
         "",
         [&] {
             menu("Configuration");
             click("Command6");
         },
         {"interface", "ppd", "pulse", "bezel", "security", "way", "bills"}},
        {"code",
         "ok",
         "K4A000123",
         [&] { QTest::keyClicks(find<QLineEdit>("txBar"), "K4A000123"); },
         {"code"}},
        {"config send",
         "ok",
         "K4A000123",
         [&] {
             menu("Configuration");
             click("Command8");
         },
         {"interface", "ppd", "pulse", "bezel", "security", "way", "bills"}},
        {"calibrate",
         "ok",
         "K4A000123",
         [&] {
             menu("Calibrate");
             click("Command3");  // the type choice is not a step of the sheet
             click("btcal0");
         },
         {"step"}},
        {"flash",
         "ok",
         "K4A000123",
         [&] {
             menu("Flash");
             chooseFirmware("KIVO.PDB");
             click("cmdProg");
         },
         {"file", "packets", "resends", "image_sha256"}},
        {"status",
         "no-response",
         "K4A000123",
         [&] {
             model().faults.silent = true;
             menu("Diagnostics");
         },
         {"reason"}},
    };
    // All actions run first and the store is read once, so row i must belong to action i.
    for (const Action& a : actions) a.run();
    const std::vector<history::Entry> rows = entries();
    ASSERT_EQ(rows.size(), actions.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Action& a = actions[i];
        const history::Entry& e = rows[i];
        SCOPED_TRACE(a.command);
        EXPECT_EQ(e.program, "kivo-service");
        EXPECT_EQ(e.port, window->station().port().name());
        EXPECT_EQ(e.command, a.command);
        EXPECT_EQ(e.outcome, a.outcome);
        // Every outcome here other than ok is no-response, which carries exit status 4.
        EXPECT_EQ(e.exit, e.outcome == "ok" ? 0 : 4);
        EXPECT_EQ(e.unit, a.unit);
        EXPECT_EQ(e.result["command"].toString(), a.command);
        EXPECT_EQ(e.result["outcome"].toString(), a.outcome);
        EXPECT_EQ(e.result["port"].toString(), e.port);
        EXPECT_TRUE(e.result["seconds"].isDouble());
        for (const QString& field : a.fields)
            EXPECT_TRUE(e.result.contains(field)) << field.toStdString();
    }
    EXPECT_EQ(rows[0].result["firmware"].toString(), "K4A 1.06");
    // Row 4 is the calibrate action, row 5 the flash and row 6 the silent status report.
    EXPECT_EQ(rows[4].result["step"].toString(), "B");
    EXPECT_EQ(rows[5].result["packets"].toInt(), 480);
    EXPECT_EQ(rows[6].reason, "no response");
}

// The outcomes that are not ok carry the command line's verdict, exit status and reason.
TEST_F(WindowHistory, FailuresKeepTheirVerdictAndReason) {
    menu("Configuration");
    find<QLineEdit>("txPPD")->setText("500");
    // The out-of-range value raises a modal message box; this single shot accepts it once the
    // click's dialog is running, so the click returns.
    QTimer::singleShot(0, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    click("Command8");
    find<QLineEdit>("txPPD")->setText("5");
    // From now on the simulated acceptor refuses with this answer byte, which shows up in the
    // reason as refused with AB.
    model().faults.refusal = 0xAB;
    click("Command8");
    QTest::keyClicks(find<QLineEdit>("txBar"), "UNIT00042");
    const std::vector<history::Entry> rows = entries();
    const struct {
        const char* command;
        const char* outcome;
        int exit;
        const char* reason;
        const char* unit;
    } expected[] = {
        {"config send", "bad-argument", 2, "pulses per dollar must be a number from 0 to 127", ""},
        {"config send", "refused", 1, "refused with AB", ""},
        {"code", "no-response", 4, "no response", "UNIT00042"},  // the code tried, not stored
    };
    // One row per attempt: the refused value, the refusal and the unanswered code.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].command, expected[i].command);
        EXPECT_EQ(rows[i].outcome, expected[i].outcome);
        EXPECT_EQ(rows[i].exit, expected[i].exit);
        EXPECT_EQ(rows[i].reason, expected[i].reason);
        EXPECT_EQ(rows[i].result["reason"].toString(), expected[i].reason);
        EXPECT_EQ(rows[i].unit, expected[i].unit);
    }
    EXPECT_FALSE(rows[0].result.contains("ppd"));  // nothing was sent
    // A refusal keeps the acceptor's answer byte and the values it was sent.
    EXPECT_EQ(rows[1].result["answer"].toInt(), 0xAB);
    EXPECT_EQ(rows[1].result["ppd"].toInt(), 5);
}

// A history that cannot be written is named once, in the status line's tooltip too; the window
// does what it always does.
TEST_F(WindowHistory, AHistoryThatCannotBeWrittenIsNamedOnce) {
    const QString blocker = test::writeFile(dir.path(), "file", "x");
    history::Location broken;
    broken.path = blocker + "/history.sqlite";  // under a file: no folder can be made there
    // Attaching the spy after the switch counts only problems of the broken location.
    window->keepHistory(broken);
    QSignalSpy named(window->historyWriter(), &ui::HistoryWriter::problem);
    const std::size_t writes = line().writes().size();
    // Three reports are three failing history writes, yet the problem must be signalled once.
    for (int i = 0; i < 3; ++i) menu("Diagnostics");
    window->historyWriter()->flush();
    QCoreApplication::processEvents();
    ASSERT_EQ(named.count(), 1);
    const QString problem = named.at(0).at(0).toString();
    EXPECT_TRUE(problem.startsWith("history " + broken.path + ": ")) << problem.toStdString();
    EXPECT_EQ(find<QLineEdit>("txRev")->text(), " Kivo K4 K4A 1.06 ");
    // Each report still went to the acceptor: the broken history changes nothing on the line.
    EXPECT_EQ(line().writes().size(), writes + 3);
    auto* statusLine = find<QLineEdit>("txtStatus");
    // The tooltip is the current detail, a newline, then the history problem; with no detail only
    // the problem remains.
    EXPECT_EQ(statusLine->toolTip(), "Port 1 (sim): acceptor found\n" + problem);
    window->setStatus("Acceptor Found on Comm Port 1");
    EXPECT_EQ(statusLine->toolTip(), problem);  // it stays while the history cannot be written
    window->setStatusDetail("Port 2 (sim): no reply", false);
    EXPECT_EQ(statusLine->toolTip(), "Port 2 (sim): no reply\n" + problem);
}
