/*
 * Tests the service-history dialog and the window's history menus against a small SQLite history.
 * Before each dialog test the fixture stores three entries a minute apart. The tests then check
 * the newest-first listing, the unit filter, CSV export and service-report writing. The menu tests
 * drive a WindowFixture window instead, including one whose history server never answers. Any
 * message box a click opens is answered by a timer queued before that click.
 */
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QtTest/QTest>

#include "../unit/SilentServer.h"
#include "FakeChooser.h"
#include "WindowFixture.h"
#include "widgets/HistoryDialog.h"
#include "widgets/HistoryWriter.h"

using namespace kivo;
using kivo::test::WindowFixture;

namespace {
// Builds one entry at 09:minute UTC on a fixed day, on one fixed port; its result JSON repeats the
// command and outcome.
history::Entry entry(const QString& unit, const QString& command, const QString& outcome,
                     const QString& reason, int minute) {
    history::Entry e;
    e.time = QDateTime(QDate(2026, 12, 1), QTime(9, minute), QTimeZone::utc());
    e.port = "/dev/ttyUSB0";
    e.unit = unit;
    e.command = command;
    e.outcome = outcome;
    // Only "ok" exits 0; any other outcome, such as "no-response", gets 4.
    e.exit = outcome == "ok" ? 0 : 4;
    e.reason = reason;
    e.result = {{"command", command}, {"outcome", outcome}};
    return e;
}

// Collects the text of every column of row r in column order, so a whole row can be compared
// against one list.
QStringList row(const QTableWidget* table, int r) {
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c) cells << table->item(r, c)->text();
    return cells;
}
}  // namespace

class HistoryDialogTest : public ::testing::Test {
  protected:
    // Stores entries at minutes 1, 2 and 3, so "config send" (minute 3) is the newest and is
    // listed first.
    void SetUp() override {
        location.path = dir.filePath("history.sqlite");
        history::History h(location, {"kivo", "1.06", "bench"});
        h.add(entry("A00000001", "status", "ok", "", 1));
        h.add(entry("A00000002", "flash", "no-response", "no response at packet 7", 2));
        h.add(entry("A00000001", "config send", "ok", "", 3));
        // No entry may still be waiting to be written, or the dialog could read fewer than three
        // rows.
        ASSERT_EQ(h.pending(), 0);
    }
    // Turns the UTC time into local time in the table's format, so the expected cells hold in any
    // time zone.
    QString time(int minute) const {
        return QDateTime(QDate(2026, 12, 1), QTime(9, minute), QTimeZone::utc())
            .toLocalTime()
            .toString("yyyy-MM-dd HH:mm:ss");
    }

    // Holds the history file and every exported file; it is removed with the fixture.
    QTemporaryDir dir;
    history::Location location;
};

// Newest first, the six columns; the unit filter narrows the rows to that unit's.
TEST_F(HistoryDialogTest, ListsTheLatestAndFiltersByUnit) {
    // Built on a plain Location, the dialog is checked at once, without waiting for it to finish
    // loading.
    ui::HistoryDialog dialog(location);
    auto* table = dialog.findChild<QTableWidget*>("historyTable");
    ASSERT_NE(table, nullptr);
    QStringList headers;
    for (int c = 0; c < table->columnCount(); ++c)
        headers << table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, QStringList({"Time", "Port", "Unit", "Command", "Outcome", "Reason"}));
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(row(table, 0),
              QStringList({time(3), "/dev/ttyUSB0", "A00000001", "config send", "ok", ""}));
    EXPECT_EQ(row(table, 1), QStringList({time(2), "/dev/ttyUSB0", "A00000002", "flash",
                                          "no-response", "no response at packet 7"}));

    // Shows how the filter matches: blanks around a unit are ignored, an unknown unit empties the
    // table, and an empty filter brings back all three rows.
    const struct {
        QString unit;
        QStringList commands;
    } cases[] = {{"A00000001", {"config send", "status"}},
                 {"A00000002", {"flash"}},
                 {" A00000002 ", {"flash"}},
                 {"B99999999", {}},
                 {"", {"config send", "flash", "status"}}};
    for (const auto& c : cases) {
        // Setting the text refilters at once; column 3 holds the command.
        dialog.findChild<QLineEdit*>("unitFilter")->setText(c.unit);
        QStringList commands;
        for (int r = 0; r < table->rowCount(); ++r) commands << table->item(r, 3)->text();
        EXPECT_EQ(commands, c.commands) << c.unit.toStdString();
    }
}

// "Export CSV…" writes what the filter matches, as the command line's CSV; a file that cannot
// be written is named.
TEST_F(HistoryDialogTest, ExportsTheFilteredEntriesAsCsv) {
    history::History reader(location, {"test", "0", {}});
    ui::HistoryDialog dialog(reader);
    test::FakeChooser chooser;
    dialog.setFileChooser(&chooser);
    dialog.findChild<QLineEdit*>("unitFilter")->setText("A00000001");
    chooser.next = dir.filePath("unit.csv");
    dialog.findChild<QPushButton*>("cmdExportCsv")->click();
    EXPECT_EQ(chooser.asked, QStringList({"Export CSV"}));
    QFile csv(chooser.next);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    history::Filter unit;
    unit.unit = "A00000001";
    const QByteArray written = csv.readAll();
    // The expected bytes come from toCsv over the same filtered list, so the file must match the
    // command line's CSV exactly.
    EXPECT_EQ(written, history::toCsv(reader.list(unit).rows));
    EXPECT_EQ(written.count('\n'), 3);  // the header and two entries

    // A file in a folder that does not exist cannot be opened for writing.
    chooser.next = dir.filePath("no/such/folder/unit.csv");
    QString seen;
    // Queued before the click, this runs inside the message box's own event loop. It records the
    // text and accepts the box, so that click() returns.
    QTimer::singleShot(0, [&seen] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = box->text();
            box->accept();
        }
    });
    dialog.findChild<QPushButton*>("cmdExportCsv")->click();
    EXPECT_TRUE(seen.startsWith("Cannot write " + chooser.next + ": ")) << seen.toStdString();
    // An empty choice stands for the user cancelling the file chooser.
    chooser.next.clear();  // cancelled: nothing is written
    dialog.findChild<QPushButton*>("cmdExportCsv")->click();
    // Neither the failed write nor the cancelled one may leave a second CSV file behind.
    EXPECT_EQ(QDir(dir.path()).entryList({"*.csv"}), QStringList({"unit.csv"}));
}

// "Service Report…" in a dialog reading through a writer (the production window's): enabled once an
// entry is selected, it writes that entry's unit's report where the chooser says.
TEST_F(HistoryDialogTest, WritesTheReportOfTheSelectedUnit) {
    // A dialog on a writer loads on the writer's thread, hence the wait on loading() below.
    history::HistoryWriter writer(location, {"production", "1.06", {}});
    ui::HistoryDialog dialog(writer);
    test::FakeChooser chooser;
    dialog.setFileChooser(&chooser);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.loading(); }, 10000));
    auto* report = dialog.findChild<QPushButton*>("cmdServiceReport");
    ASSERT_NE(report, nullptr);
    // The report button needs a selected entry.
    EXPECT_FALSE(report->isEnabled());
    auto* table = dialog.findChild<QTableWidget*>("historyTable");
    // Row 1 is the minute-2 flash entry of A00000002.
    table->selectRow(1);
    ASSERT_EQ(table->item(1, 2)->text(), "A00000002");
    ASSERT_TRUE(report->isEnabled());
    chooser.next = dir.filePath("A00000002.pdf");
    report->click();
    // The report is written after the click returns, so the test polls for the file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(chooser.next); }, 10000));
    EXPECT_EQ(chooser.asked, QStringList({"Service Report"}));
    QFile pdf(chooser.next);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.readAll().startsWith("%PDF-"));
}

// Reuses WindowFixture's window, menu and line helpers for tests started from the window's menus.
class HistoryMenu : public WindowFixture {};

// View > Service History… lists what the window has just done.
TEST_F(HistoryMenu, OpensTheDialogOnTheWindowsHistory) {
    QTemporaryDir dir;
    history::Location location;
    location.path = dir.filePath("history.sqlite");
    window->keepHistory(location);
    menu("Diagnostics");
    // The Diagnostics run just before leaves exactly one "status" entry for the dialog to list.
    menu("mnuServiceHistory");
    auto* dialog = window->findChild<ui::HistoryDialog*>("historyDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Service History");
    // It reads on the writer's thread.
    ASSERT_TRUE(QTest::qWaitFor([dialog] { return !dialog->loading(); }, 10000));
    auto* table = dialog->findChild<QTableWidget*>("historyTable");
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 3)->text(), "status");
    EXPECT_EQ(table->item(0, 4)->text(), "ok");
    dialog->close();
}

// "Service History…" on a server that never answers: the window stays free, the dialog says it
// is loading until the read gives up, and closing the window waits for the server no longer
// than the writer's end.
TEST_F(HistoryMenu, AServerThatNeverAnswersLeavesTheWindowFree) {
    QTemporaryDir dir;
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    // Points the spool at the temporary folder; the old value is put back at the end.
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());  // the spool
    test::SilentServer silent;
    window->keepHistory(*history::parseLocation(silent.address()).location);
    menu("Diagnostics");  // an entry for the writer, which now waits for the server
    QElapsedTimer t;
    t.start();
    menu("mnuServiceHistory");
    // Measures that opening the dialog does not wait for the silent server.
    const qint64 opened = t.elapsed();
    auto* dialog = window->findChild<ui::HistoryDialog*>("historyDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->loading());
    EXPECT_EQ(dialog->findChild<QLabel*>("historyNote")->text(), "Loading\u2026");
    EXPECT_FALSE(dialog->findChild<QTableWidget*>("historyTable")->isEnabled());
    // The window answers meanwhile: a status report runs to its end.
    const std::size_t writes = line().writes().size();
    menu("Diagnostics");
    EXPECT_EQ(line().writes().size(), writes + 1);
    ASSERT_TRUE(QTest::qWaitFor([dialog] { return !dialog->loading(); }, 20000));
    const qint64 loaded = t.elapsed();
    const QString note = dialog->findChild<QLabel*>("historyNote")->text();
    EXPECT_TRUE(note.startsWith("history " + silent.address() + ": ")) << note.toStdString();
    t.restart();
    // Destroying the window ends its writer; the time this takes is reported as "closed".
    window.reset();
    const qint64 closed = t.elapsed();
    // The figures are only printed; no limit is asserted on them.
    std::fprintf(stderr,
                 "measured: Service History opened in %lld ms, gave up after %lld ms; the window "
                 "closed in %lld ms\n",
                 static_cast<long long>(opened), static_cast<long long>(loaded),
                 static_cast<long long>(closed));
    qputenv("XDG_DATA_HOME", data);
}

// View > Service Report… offers the last code stored, reads the window's history and writes that
// unit's report where the technician chooses; a unit without entries is said, and no file asked
// for.
TEST_F(HistoryMenu, WritesTheServiceReportOfTheLastCodeStored) {
    QTemporaryDir dir;
    history::Location location;
    location.path = dir.filePath("history.sqlite");
    window->keepHistory(location);
    test::FakeChooser chooser;
    window->setFileChooser(&chooser);
    // Types a code into the window's field; the Diagnostics run below stores it, and the report
    // prompt then offers it.
    QTest::keyClicks(find<QLineEdit>("txBar"), "K4A000123");
    menu("Diagnostics");
    // Opens the report prompt, checks its title and offered code, enters unit and accepts.
    // Clearing the name ensures the next findChild finds the next prompt, not this one while it
    // closes.
    const auto askFor = [&](const QString& unit) {
        menu("mnuServiceReport");
        auto* ask = window->findChild<QInputDialog*>("serviceReportUnit");
        EXPECT_NE(ask, nullptr);
        if (!ask) return;
        EXPECT_EQ(ask->windowTitle(), "Service Report");
        EXPECT_EQ(ask->textValue(), "K4A000123");
        ask->setTextValue(unit);
        ask->setObjectName({});  // the next one is found, not this one closing
        ask->accept();
    };
    chooser.next = dir.filePath("unit.pdf");
    askFor("K4A000123");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(chooser.next); }, 10000));
    EXPECT_EQ(chooser.asked, QStringList({"Service Report"}));
    QFile pdf(chooser.next);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.readAll().startsWith("%PDF-"));

    QString seen;
    // Keeps checking every 10 ms, since the problem box appears only after the history is read.
    // Only a box named "reportProblem" is answered.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&seen] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            box && box->objectName() == "reportProblem") {
            seen = box->text();
            box->accept();
        }
    });
    answer.start(10);
    askFor("K4A999999");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.isEmpty(); }, 10000));
    EXPECT_EQ(seen, "No entries for unit K4A999999 in the history.");
    // A unit without entries never reaches the file chooser, so it was still asked only once.
    EXPECT_EQ(chooser.asked.size(), 1);

    // Never written over the history it is made from.
    seen.clear();
    // Choosing the history file itself as the report's target must be refused.
    chooser.next = location.path;
    askFor("K4A000123");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.isEmpty(); }, 10000));
    EXPECT_EQ(seen, location.path + " is the history file " + location.path +
                        ": the report is not written over it");
    QFile history(location.path);
    ASSERT_TRUE(history.open(QIODevice::ReadOnly));
    // The history still starts with the SQLite header, so the report did not overwrite it.
    EXPECT_TRUE(history.read(16).startsWith("SQLite format 3"));
}
