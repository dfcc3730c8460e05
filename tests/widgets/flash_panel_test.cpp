/*
 * Drives the flash panel through real mouse and key events against a temporary folder of firmware
 * files and other files, and checks the file list, the filter, the chosen path, refusals and whole
 * programming runs on the simulated line. SetUp fills the folder and opens the panel from the
 * Flash menu before each test body. The file system model fills and sorts the list asynchronously,
 * so tests go through listed and clickFile after each setFolder. Event filters watch paints
 * without swallowing them, and line().onWrite hooks act in the middle of a run and are then
 * cleared.
 */
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest/QTest>

#include "../unit/flash_files.h"
#include "WindowFixture.h"
#include "panels/FlashPanel.h"

using namespace kivo;
using kivo::test::WindowFixture;

namespace {

// Counts the paints a widget gets.
struct PaintCounter : QObject {
    // Goes up by one for each Paint event that reaches any widget this filter is installed on.
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // Returning false passes the paint on, so counting never stops a widget from drawing.
        return false;
    }
};

}  // namespace

class FlashPanelTest : public WindowFixture {
  protected:
    void SetUp() override {
        // The base SetUp runs first so that the window, model and line exist before menu("Flash")
        // and find are used.
        WindowFixture::SetUp();
        QDir d(dir.path());
        // The folder gets one upper-case and one lower-case .pdb, two files that are not PDBs and
        // a subfolder with its own PDB, so each filter and each folder change has its own expected
        // listing.
        d.mkdir("sub");
        test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
        test::writeFile(dir.path(), "old.pdb", test::firmwareBytes());
        test::writeFile(dir.path(), "notes.txt", "x");
        test::writeFile(dir.path(), "README", "x");
        test::writeFile(d.filePath("sub"), "NEW.PDB", test::firmwareBytes());
        menu("Flash");
        panel = window->flashPanel();
        files = find<QListView>("FileFlash");
    }
    // The names the file list shows once the file system model has caught up.
    QStringList listed(const QStringList& expected) {
        // Filled again on every poll, so whatever was read last is returned even if the 5000 ms
        // wait times out, and the caller's EXPECT_EQ then shows the difference.
        QStringList names;
        (void)QTest::qWaitFor(
            [&] {
                names.clear();
                const QModelIndex root = files->rootIndex();
                for (int r = 0; r < files->model()->rowCount(root); ++r)
                    names << files->model()->index(r, 0, root).data().toString();
                // A case-insensitive sort makes the result independent of the model's own order.
                // For example, notes.txt falls between KIVO.PDB and old.pdb, and README comes
                // after old.pdb.
                names.sort(Qt::CaseInsensitive);
                return names == expected;
            },
            5000);
        return names;
    }
    QModelIndex indexOf(const QString& name) const {
        const QModelIndex root = files->rootIndex();
        for (int r = 0; r < files->model()->rowCount(root); ++r) {
            const QModelIndex i = files->model()->index(r, 0, root);
            if (i.data().toString() == name) return i;
        }
        // An invalid index means the name is not listed yet; clickFile keeps polling until it
        // appears.
        return {};
    }
    void clickFile(const QString& name) {
        QModelIndex i;
        (void)QTest::qWaitFor([&] { return (i = indexOf(name)).isValid(); }, 5000);
        ASSERT_TRUE(i.isValid()) << "not listed: " << name.toStdString();
        // The model sorts late: follow the row wherever it moves.
        const QPersistentModelIndex row(i);
        // Lets a pending sort run before scrollTo and visualRect, so the click lands on the row's
        // current position.
        QCoreApplication::processEvents();
        files->scrollTo(row);
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualRect(row).center());
        // Checks the selection to prove that the click hit the intended row and not a neighbour.
        ASSERT_EQ(files->selectionModel()->selectedIndexes().value(0).data().toString(), name);
    }
    // Picks an entry from the filter's drop-down list.
    void chooseFilter(int index) {
        auto* combo = find<QComboBox>("Combo1");
        // The popup item is clicked rather than set with setCurrentIndex, so the choice reaches
        // the panel the way a user's pick would.
        combo->showPopup();
        QAbstractItemView* list = combo->view();
        const QRect item = list->visualRect(combo->model()->index(index, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
        ASSERT_EQ(combo->currentIndex(), index);
    }
    QString txProg() const { return find<QLineEdit>("txProg")->text(); }

    // QTemporaryDir removes the folder and everything in it when the fixture is destroyed.
    QTemporaryDir dir;
    ui::FlashPanel* panel = nullptr;
    QListView* files = nullptr;
};

TEST_F(FlashPanelTest, StartsInTheHomeFolderWithThePdbFilter) {
    EXPECT_TRUE(find("FrFlash")->isVisible());
    EXPECT_EQ(panel->folder(), QDir::homePath());
    auto* combo = find<QComboBox>("Combo1");
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "*.PDB (Palm Database Files)");
    EXPECT_EQ(combo->itemText(1), "*.* (All Files)");
    EXPECT_EQ(combo->currentText(), "*.PDB (Palm Database Files)");
    EXPECT_EQ(panel->pattern(), "*.PDB");
    EXPECT_EQ(find<QLineEdit>("txtFileSelected")->text(), "   no file selected");
    EXPECT_EQ(find<QPushButton>("cmdProg")->text(), "Program Kivo with Selected File");
    EXPECT_EQ(find<QLabel>("Label25")->text(),
              "Note: You must select a valid Kivo PDB file for flash programming.");
    EXPECT_GT(find<QComboBox>("DriveFlash")->count(), 0);
    EXPECT_EQ(find<QProgressBar>("ProgProg")->maximum(), 480);
    EXPECT_TRUE(find("Command11")->isVisible());
    // Command9 must not overlap the flash frame's area.
    EXPECT_FALSE(find("Command9")->geometry().intersects(find("FrFlash")->rect()));
}

// The PDB filter matches the extension whatever its case; "*.*" lists every file. Text typed
// into the filter's edit field changes nothing.
TEST_F(FlashPanelTest, FilterSwitching) {
    panel->setFolder(dir.path());
    EXPECT_EQ(listed({"KIVO.PDB", "old.pdb"}), QStringList({"KIVO.PDB", "old.pdb"}));
    chooseFilter(1);
    EXPECT_EQ(panel->pattern(), "*.*");
    EXPECT_EQ(listed({"KIVO.PDB", "notes.txt", "old.pdb", "README"}),
              QStringList({"KIVO.PDB", "notes.txt", "old.pdb", "README"}));
    auto* combo = find<QComboBox>("Combo1");
    // The combo's text can be edited, but typed text entered with Return leaves the pattern at
    // "*.*" and adds no entry, so the count stays at 2.
    combo->lineEdit()->setText("*.TXT");
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(panel->pattern(), "*.*");
    EXPECT_EQ(combo->count(), 2);
    chooseFilter(0);
    EXPECT_EQ(panel->pattern(), "*.PDB");
    EXPECT_EQ(listed({"KIVO.PDB", "old.pdb"}), QStringList({"KIVO.PDB", "old.pdb"}));
    // Not even the text of an entry, typed and entered.
    for (QWidget* target :
         {static_cast<QWidget*>(combo), static_cast<QWidget*>(combo->lineEdit())}) {
        for (const char* typed : {"*.* (All Files)", "*.*"}) {
            combo->lineEdit()->setText("");
            QTest::keyClicks(target, typed);
            QTest::keyClick(target, Qt::Key_Return);
            EXPECT_EQ(panel->pattern(), "*.PDB") << typed;
        }
    }
}

// A folder change keeps the earlier choice on show, but programming waits for a new click.
TEST_F(FlashPanelTest, FolderChangeKeepsTheOldPathAndNeedsANewClick) {
    panel->setFolder(dir.path());
    clickFile("old.pdb");
    // The firmware path is kept with native separators, so the expected value is built the same
    // way.
    const QString chosen = QDir::toNativeSeparators(QDir(dir.path()).filePath("old.pdb"));
    EXPECT_EQ(state().firmwarePath, chosen);
    EXPECT_EQ(find<QLineEdit>("txtFileSelected")->text(), chosen);

    panel->setFolder(QDir(dir.path()).filePath("sub"));
    EXPECT_EQ(state().firmwarePath, chosen);
    EXPECT_EQ(find<QLineEdit>("txtFileSelected")->text(), chosen);
    // Snapshot of the line's writes; an unchanged count after the click proves that no packet went
    // out.
    const std::size_t writes = line().writes().size();
    QTest::mouseClick(find<QPushButton>("cmdProg"), Qt::LeftButton);
    EXPECT_EQ(line().writes().size(), writes);
    EXPECT_EQ(txProg(), "");

    clickFile("NEW.PDB");
    EXPECT_EQ(state().firmwarePath,
              QDir::toNativeSeparators(QDir(dir.path()).filePath("sub/NEW.PDB")));
}

// A long path keeps its start and the file's name in sight, the whole path as the tooltip.
TEST_F(FlashPanelTest, ALongPathKeepsItsStartAndTheFileName) {
    // The long folder name forces the selected-file box to shorten the path.
    const QString folder =
        QDir(dir.path()).filePath("firmware releases for the bill acceptors/2026/bench seven");
    ASSERT_TRUE(QDir().mkpath(folder));
    test::writeFile(folder, "KIVO-1.06-RELEASE-CANDIDATE.PDB", test::firmwareBytes());
    panel->setFolder(folder);
    clickFile("KIVO-1.06-RELEASE-CANDIDATE.PDB");
    const QString chosen =
        QDir::toNativeSeparators(QDir(folder).filePath("KIVO-1.06-RELEASE-CANDIDATE.PDB"));
    EXPECT_EQ(state().firmwarePath, chosen);
    auto* box = find<QLineEdit>("txtFileSelected");
    // Only the first four characters of the temp path are compared, enough to show that the
    // shortened text keeps the path's start; U+2026 is the ellipsis that marks the cut.
    EXPECT_TRUE(box->text().startsWith(QDir::toNativeSeparators(QDir::tempPath()).left(4)))
        << box->text().toStdString();
    EXPECT_TRUE(box->text().endsWith("KIVO-1.06-RELEASE-CANDIDATE.PDB"))
        << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(QChar(0x2026))) << box->text().toStdString();
    EXPECT_EQ(box->toolTip(), chosen);
}

TEST_F(FlashPanelTest, NoCurrentFileDoesNothing) {
    panel->setFolder(dir.path());
    // Waits for the listing so that the button is clicked with files on show but none chosen.
    listed({"KIVO.PDB", "old.pdb"});
    const std::size_t writes = line().writes().size();
    QTest::mouseClick(find<QPushButton>("cmdProg"), Qt::LeftButton);
    EXPECT_EQ(line().writes().size(), writes);
    EXPECT_EQ(txProg(), "");
    EXPECT_EQ(find<QLineEdit>("txtFileSelected")->text(), "   no file selected");
}

// A whole run from the panel: txProg and ProgProg are painted packet by packet.
TEST_F(FlashPanelTest, ProgramsTheChosenFileAndPaintsAsItGoes) {
    panel->setFolder(dir.path());
    clickFile("KIVO.PDB");
    // Set to 1 first so that the run is seen to reset it to 0.
    state().captureNotes = 1;
    PaintCounter textPaints, barPaints;
    find("txProg")->installEventFilter(&textPaints);
    find("ProgProg")->installEventFilter(&barPaints);
    QTest::mouseClick(find<QPushButton>("cmdProg"), Qt::LeftButton);
    EXPECT_EQ(txProg(), "PROGRAM VERIFIED OK");
    // The bar ends one below its maximum of 480, while the model counts all 480 packets.
    EXPECT_EQ(find<QProgressBar>("ProgProg")->value(), 479);
    EXPECT_EQ(state().captureNotes, 0);
    EXPECT_TRUE(model().verified);
    EXPECT_EQ(model().packetsReceived, 480);
    // At least one paint per packet shows that the text and bar were repainted during the run and
    // not only at its end.
    EXPECT_GE(textPaints.paints, 480);
    EXPECT_GE(barPaints.paints, 480);
    // No busy cursor is left over once the run has finished.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A second click on the button and a click on another file while the run goes on are dropped:
// one run, and the file shown is the one that was programmed.
TEST_F(FlashPanelTest, ClicksDuringARunAreDropped) {
    panel->setFolder(dir.path());
    clickFile("old.pdb");
    clickFile("KIVO.PDB");
    const QModelIndex other = indexOf("old.pdb");
    ASSERT_TRUE(other.isValid());
    const QString shown = find<QLineEdit>("txtFileSelected")->text();
    line().onWrite = [&](const Bytes& w) {
        // Only 134-byte writes carrying packet 5 trigger the extra clicks, so they happen once, in
        // the middle of the run.
        if (w.size() != 134 || sim::AcceptorModel::packetNumber(w[3], w[4]) != 5) return;
        QTest::mouseClick(find<QPushButton>("cmdProg"), Qt::LeftButton);
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualRect(other).center());
    };
    QTest::mouseClick(find<QPushButton>("cmdProg"), Qt::LeftButton);
    // Cleared as soon as the run returns, so later writes do not call a hook that holds references
    // to this test's locals.
    line().onWrite = nullptr;
    QApplication::processEvents();
    EXPECT_EQ(txProg(), "PROGRAM VERIFIED OK");
    // A second run would have doubled the count to 960.
    EXPECT_EQ(model().packetsReceived, 480);  // not 960
    EXPECT_EQ(find<QLineEdit>("txtFileSelected")->text(), shown);
}

// A long refusal is shown whole, in a smaller type if need be.
TEST_F(FlashPanelTest, ALongRefusalFitsItsBox) {
    auto* box = find<QLineEdit>("txProg");
    const QFont normal = box->font();
    panel->showProgramText("Cannot open FIRMWARE_2.PDB: Permission denied");
    // The shrunk font is measured against the box's contents width, so the whole refusal fits.
    EXPECT_LE(QFontMetrics(box->font()).horizontalAdvance(box->text()),
              box->contentsRect().width());
    panel->showProgramText("PROGRAM VERIFIED OK");
    // A short text brings back the box's original font.
    EXPECT_EQ(box->font(), normal);
}

// After each acknowledge the next packet goes out first; the texts are painted while it is on the
// line. The time left is shown beside the bar, the time taken after a verified run.
TEST_F(FlashPanelTest, WritesFirstThenPaintsAndTellsTheTimeLeft) {
    panel->setFolder(dir.path());
    clickFile("KIVO.PDB");
    auto* time = find<QLabel>("ProgTime");
    EXPECT_EQ(time->text(), "");
    std::vector<std::string> events;
    // Logs each paint of txProg with the text it showed. Together with the writes the onWrite hook
    // logs, this gives one ordered timeline.
    struct Log : QObject {
        std::vector<std::string>* events;
        QLineEdit* box;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) events->push_back("paint " + box->text().toStdString());
            return false;
        }
    } log;
    log.events = &events;
    log.box = find<QLineEdit>("txProg");
    log.box->installEventFilter(&log);
    QString timeDuring;
    line().onWrite = [&](const Bytes& w) {
        if (w.size() != 134) return;
        const int p = sim::AcceptorModel::packetNumber(w[3], w[4]);
        events.push_back("write " + std::to_string(p));
        // The time label is read halfway through the run, while packet 240 is being written.
        if (p == 240) timeDuring = time->text();
    };
    QTest::mouseClick(find<QPushButton>("cmdProg"), Qt::LeftButton);
    line().onWrite = nullptr;
    EXPECT_EQ(txProg(), "PROGRAM VERIFIED OK");
    const auto at = [&](const std::string& e) {
        // Gives the position of the first matching event, or events.size() when there is none.
        return std::find(events.begin(), events.end(), e) - events.begin();
    };
    // Packet 1 is written before the status for packet 0 is painted, and that paint comes before
    // packet 2 is written: write first, then paint.
    EXPECT_LT(at("write 1"), at("paint  0 packet ok"));
    EXPECT_LT(at("paint  0 packet ok"), at("write 2"));
    EXPECT_TRUE(timeDuring.startsWith("240 of 480 · ")) << timeDuring.toStdString();
    EXPECT_TRUE(timeDuring.endsWith(" s left"));
    EXPECT_TRUE(time->text().startsWith("Programmed in ")) << time->text().toStdString();
}

TEST_F(FlashPanelTest, ShortFileIsRefusedWithItsName) {
    // A 1000-byte file is too short; the refusal quotes both its size and the required 64286
    // bytes.
    test::writeFile(dir.path(), "CUT.PDB", test::firmwareBytes(1000));
    panel->setFolder(dir.path());
    clickFile("CUT.PDB");
    const std::size_t writes = line().writes().size();
    QTest::mouseClick(find<QPushButton>("cmdProg"), Qt::LeftButton);
    EXPECT_EQ(txProg(), "CUT.PDB is too short: 1000 of 64286 bytes");
    EXPECT_EQ(line().writes().size(), writes);
}

// A drive that cannot be read: the user is told, and the lists stay where they were.
TEST_F(FlashPanelTest, UnreadableDriveIsReported) {
    panel->setFolder(dir.path());
    auto* drives = find<QComboBox>("DriveFlash");
    const QString shown = drives->currentText();
    // The entry's text and data both name a path that does not exist, so reading the drive must
    // fail.
    drives->addItem("/no/such/drive", "/no/such/drive");
    QString message;
    // Runs once the modal message box's event loop starts; it captures the text and closes the box
    // so that the test can go on.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            message = box->text();
            box->accept();
        }
    });
    drives->setCurrentIndex(drives->count() - 1);
    // setCurrentIndex alone does not emit activated, so the signal is emitted by hand as a user's
    // pick would emit it.
    emit drives->activated(drives->count() - 1);
    EXPECT_EQ(message, "Drive /no/such/drive cannot be read (no medium, or not ready).");
    // After the refusal the drive list goes back to the drive shown before, and the folder stays
    // unchanged.
    EXPECT_EQ(drives->currentText(), shown);
    EXPECT_EQ(panel->folder(), dir.path());
}
