/*
 * Lets the user pick a firmware file and runs the flash programming with this panel as its
 * progress display. A drive list, a folder tree and a file list share folder_: setFolder and
 * folderChanged keep the tree, the file list and the drive entry on the same folder. Choosing a
 * file stores its native path in the session's firmwarePath. The lists' signals are queued through
 * shell_.run and then run in the view. During program(), programmingRun calls showProgramText,
 * showProgramProgress and packetSent. These mark paintPending_, and repaints happen when a packet
 * is sent or the run ends.
 */
#include "panels/FlashPanel.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QStorageInfo>
#include <cmath>

#include "panels/WindowAction.h"
#include "widgets/Look.h"

namespace kivo::ui {

namespace {
const QColor kPanelColour = rgb(255, 255, 192);
const QString kDrivesCaption = QStringLiteral("Drives:");
const QString kFoldersCaption = QStringLiteral("Browse Folders:");
const QString kFilesCaption = QStringLiteral("File Listing:");
const QString kFilterCaption = QStringLiteral("Display Files of Type:");
const QString kSelectedCaption = QStringLiteral("Selected File:");

// Shown when a chosen drive fails the checks in driveChosen.
QString driveCannotBeReadText(const QString& drive) {
    return QStringLiteral("Drive %1 cannot be read (no medium, or not ready).").arg(drive);
}

// root is stored as the entry's data and matched by driveOf; text is what the list shows.
struct Drive {
    QString root;
    QString text;
};

// The drives to choose from: drive letters on Windows, mounted volumes elsewhere.
QList<Drive> listDrives() {
    QList<Drive> drives;
#ifdef Q_OS_WIN
    for (const QFileInfo& d : QDir::drives()) {
        const QString root = d.absoluteFilePath();
        QString text = root.left(2).toLower();
        const QStorageInfo info(root);
        if (info.isReady() && !info.name().isEmpty())
            text += QStringLiteral(" [%1]").arg(info.name());
        drives.push_back({root, text});
    }
#else
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        if (!v.isValid() || !v.isReady()) continue;
        QString text = v.rootPath();
        if (!v.name().isEmpty()) text += QStringLiteral(" [%1]").arg(v.name());
        drives.push_back({v.rootPath(), text});
    }
    std::sort(drives.begin(), drives.end(),
              [](const Drive& a, const Drive& b) { return a.root < b.root; });
#endif
    return drives;
}

// The result must equal a Drive root for findData to match it. On Windows, "C:/fw/a" gives "C:/".
// Elsewhere it gives the root of the mount that holds the path, or "/" when that mount cannot be
// found.
QString driveOf(const QString& path) {
#ifdef Q_OS_WIN
    return QFileInfo(path).absoluteFilePath().left(3);
#else
    const QStorageInfo info(path);
    return info.isValid() ? info.rootPath() : QDir::rootPath();
#endif
}
}  // namespace

FlashPanel::FlashPanel(QWidget* parent, Shell& shell)
    : PanelFrame(parent, shell, "FrFlash", "Kivo Flash Programming", 9975, 6255, kPanelColour) {
    setColors(this, Qt::black, kPanelColour);

    label("Label20", kDrivesCaption, 240, 420, 1095, 195);
    driveList_ = new QComboBox(this);
    driveList_->setObjectName("DriveFlash");
    place(driveList_, 120, 660, 4095, 360);
    setColors(driveList_, Qt::black, Qt::white);

    label("Label22", kFoldersCaption, 240, 1200, 1935, 195);
    dirModel_ = new QFileSystemModel(this);
    // The tree shows folders and drives only, without "." and "..".
    dirModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    folderTree_ = new QTreeView(this);
    folderTree_->setObjectName("DirFlash");
    place(folderTree_, 120, 1440, 4035, 1980);
    folderTree_->setModel(dirModel_);
    // Only the name column stays, so the tree shows names alone.
    for (int c = 1; c < dirModel_->columnCount(); ++c) folderTree_->hideColumn(c);
    folderTree_->header()->hide();
    folderTree_->setSelectionMode(QAbstractItemView::SingleSelection);
    setColors(folderTree_, Qt::black, Qt::white);

    label("Label23", kFilesCaption, 4500, 420, 1935, 195);
    fileModel_ = new QFileSystemModel(this);
    // The list model shows files only, so the file list never holds a folder entry.
    fileModel_->setFilter(QDir::Files | QDir::NoDotAndDotDot);
    fileModel_->setNameFilterDisables(false);  // hide what does not match, as a file list does
    fileList_ = new QListView(this);
    fileList_->setObjectName("FileFlash");
    place(fileList_, 4380, 660, 5415, 2730);
    fileList_->setModel(fileModel_);
    fileList_->setFont(arial(9.75));
    fileList_->setSelectionMode(QAbstractItemView::SingleSelection);
    fileList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    setColors(fileList_, Qt::black, Qt::white);
    applyPattern(kPdbPattern);

    label("Label21", kFilterCaption, 240, 3720, 1935, 195);
    fileTypeList_ = new QComboBox(this);
    fileTypeList_->setObjectName("Combo1");
    place(fileTypeList_, 120, 3960, 4035, 360);
    // The field can be typed in, but NoInsert keeps typed text from ever becoming an entry.
    fileTypeList_->setEditable(true);
    fileTypeList_->setInsertPolicy(QComboBox::NoInsert);
    fileTypeList_->setFont(arial(9.75));
    setColors(fileTypeList_, Qt::black, Qt::white);
    // Return in the edit field would pick the entry the typed text matches.
    fileTypeList_->installEventFilter(this);
    // When the combo is editable, key presses reach its line edit, so both objects are filtered.
    fileTypeList_->lineEdit()->installEventFilter(this);

    label("Label24", kSelectedCaption, 4500, 3720, 1395, 195);
    chosenFileBox_ = new ElidedLine(this, ElidedLine::Keep::FileName);
    chosenFileBox_->setObjectName("txtFileSelected");
    place(chosenFileBox_, 4380, 3960, 6255, 315);
    chosenFileBox_->setFont(arial(9.75));
    chosenFileBox_->setReadOnly(true);
    setColors(chosenFileBox_, Qt::black, Qt::white);
    chosenFileBox_->setWholeText(kNoFileSelectedText);

    QLabel* hint = label("Label25", kFlashHintText, 2280, 4500, 6255, 255);
    hint->setFont(arial(9));

    programButton_ = new QPushButton(kProgramButtonText, this);
    programButton_->setObjectName("cmdProg");
    place(programButton_, 660, 5100, 4095, 435);
    setColors(programButton_, Qt::black, rgb(192, 192, 192));

    programTextBox_ = new QLineEdit(this);
    programTextBox_->setObjectName("txProg");
    place(programTextBox_, 4860, 5100, 4335, 435);
    // This is the base font that showProgramText shrinks from and compares against.
    programTextFont_ = arial(9.75, true);
    programTextBox_->setFont(programTextFont_);
    programTextBox_->setReadOnly(true);
    setColors(programTextBox_, Qt::black, Qt::white);

    programProgress_ = new QProgressBar(this);
    programProgress_->setObjectName("ProgProg");
    place(programProgress_, 660, 5700, 8535, 255);
    programProgress_->setRange(0, kProgressRange);
    programProgress_->setValue(0);
    programProgress_->setTextVisible(false);

    progTime_ = new QLabel(this);
    progTime_->setObjectName("ProgTime");
    place(progTime_, 660, 5970, 8535, 240);
    progTime_->setFont(arial(8));
    progTime_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    addCloseButton("Command11", 9600);
    addCloseButton("Command9", 10560);  // beyond the right edge: never seen

    // The lists' handlers only show files: they run in the view, in the station's turn.
    const auto inTurn = [this](std::function<void()> work) {
        // work is moved into the queued call, so it still exists when the shell gets to it.
        shell_.run([this, work = std::move(work)] { shell_.inView(work); });
    };
    connect(driveList_, &QComboBox::activated, this,
            [this, inTurn](int index) { inTurn([this, index] { driveChosen(index); }); });
    connect(folderTree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, inTurn](const QModelIndex& current) {
                // Invalid indexes are ignored, and the path is taken now, at the signal, not when
                // the queued work runs.
                if (current.isValid())
                    inTurn([this, path = dirModel_->filePath(current)] { folderChanged(path); });
            });
    connect(fileList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, inTurn] { inTurn([this] { fileChosen(); }); });
    connect(fileTypeList_, &QComboBox::activated, this,
            [this, inTurn](int index) { inTurn([this, index] { filterChosen(index); }); });
    // The program button goes through onClick, not the queue used by the lists.
    onClick(shell_, programButton_, [this] { program(); });
}

QLabel* FlashPanel::label(const QString& name, const QString& text, int left, int top, int width,
                          int height) {
    auto* l = new QLabel(text, this);
    l->setObjectName(name);
    place(l, left, top, width, height);
    l->setFont(msSans(8.25, true));
    return l;
}

QString FlashPanel::startFolder() {
#ifdef Q_OS_WIN
    return QStringLiteral("c:\\");
#else
    return QDir::homePath();  // there is no drive c: here
#endif
}

// The filter list is refilled with the .pdb entry selected. The drives are filled before the
// folder is set, so fillDrives falls back to startFolder while folder_ is still empty.
void FlashPanel::initLists() {
    fileTypeList_->clear();
    fileTypeList_->addItems({kPdbFilterText, kAllFilesFilterText});
    fileTypeList_->setCurrentIndex(0);
    fillDrives();
    setFolder(startFolder());
}

// The loop climbs one level at a time and stops at the first folder that exists, or at the root,
// where cdUp fails. With folder_ "/media/usb/fw" gone, it tries "/media/usb", then "/media", and
// moves there.
void FlashPanel::refreshLists() {
    fillDrives();
    // A folder removed meanwhile: fall back to the nearest one that is still there.
    QDir dir(folder_);
    while (!dir.exists() && dir.cdUp()) {
    }
    if (dir.absolutePath() != folder_) setFolder(dir.absolutePath());
    fileModel_->setRootPath(folder_);
}

void FlashPanel::fillDrives() {
    // The combo's signals are blocked while it is cleared and refilled, so the refill never counts
    // as a user choice.
    const QSignalBlocker block(driveList_);
    driveList_->clear();
    for (const Drive& d : listDrives()) driveList_->addItem(d.text, d.root);
    selectDriveOf(folder_.isEmpty() ? startFolder() : folder_);
}

void FlashPanel::selectDriveOf(const QString& path) {
    const QSignalBlocker block(driveList_);
    // If no entry matches, the current entry stays as it is.
    const int i = driveList_->findData(driveOf(path));
    if (i >= 0) driveList_->setCurrentIndex(i);
}

void FlashPanel::driveChosen(int index) {
    const QString root = driveList_->itemData(index).toString();
    const QStorageInfo info(root);
    // The drive must be a readable folder and a valid, ready volume. On failure the combo goes
    // back to the drive of the folder still shown, and a warning names the drive entry's text.
    if (!QFileInfo(root).isDir() || !QDir(root).isReadable() || !info.isValid() ||
        !info.isReady()) {
        // The folder list cannot follow: say so and show the drive it is still on.
        selectDriveOf(folder_);
        QMessageBox::warning(this, caption(), driveCannotBeReadText(driveList_->itemText(index)));
        shell_.resetCommandLine();
        return;
    }
    setFolder(root);
}

// A path the model cannot index changes nothing, and folder_ keeps its old value. Setting the
// model's root path makes it load that folder.
void FlashPanel::setFolder(const QString& path) {
    const QModelIndex index = dirModel_->index(QDir(path).absolutePath());
    if (!index.isValid()) return;
    dirModel_->setRootPath(dirModel_->filePath(index));
    folderTree_->setCurrentIndex(index);  // raises the folder change
    folderTree_->scrollTo(index);
    folderTree_->expand(index);
    folderChanged(dirModel_->filePath(index));
}

void FlashPanel::folderChanged(const QString& path) {
    // setFolder calls this directly and also raises currentChanged, which queues a second call
    // with the same path. This guard makes that second call do nothing.
    if (path == folder_) return;
    folder_ = path;
    fileList_->selectionModel()->clear();  // the new list has no current file
    // The list's root index is the one returned by setRootPath on the file model, so the list
    // shows the new folder.
    fileList_->setRootIndex(fileModel_->setRootPath(folder_));
    selectDriveOf(folder_);
}

// Only the first selected index counts, and a folder or an empty selection yields an invalid
// index.
QModelIndex FlashPanel::currentFile() const {
    const QModelIndexList selected = fileList_->selectionModel()->selectedIndexes();
    if (selected.isEmpty() || fileModel_->isDir(selected.front())) return {};
    return selected.front();
}

void FlashPanel::fileChosen() {
    const QModelIndex file = currentFile();
    // With no file selected, the earlier firmwarePath and its box text stay as they are.
    if (!file.isValid()) return;
    // The path joins folder_ and the file name with native separators: folder "C:/fw" and "a.pdb"
    // give "C:\fw\a.pdb" on Windows.
    shell_.session().state.firmwarePath =
        QDir::toNativeSeparators(QDir(folder_).filePath(fileModel_->fileName(file)));
    chosenFileBox_->setWholeText(shell_.session().state.firmwarePath);
}

bool FlashPanel::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == fileTypeList_ || watched == fileTypeList_->lineEdit()) &&
        event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return and Enter are swallowed. Other keys and events go on to PanelFrame.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    }
    return PanelFrame::eventFilter(watched, event);
}

void FlashPanel::filterChosen(int index) {
    // Only the two entries change the pattern; typed text does nothing.
    const QString text = fileTypeList_->itemText(index);
    if (text == kAllFilesFilterText)
        applyPattern(kAllFilesPattern);
    else if (text == kPdbFilterText)
        applyPattern(kPdbPattern);
}

void FlashPanel::applyPattern(const QString& pattern) {
    // pattern_ keeps the pattern as given, even when the model is given "*" in its place.
    pattern_ = pattern;
    // "*.*" means every file, with or without an extension; the model matches whatever the case.
    fileModel_->setNameFilters({pattern == kAllFilesPattern ? QStringLiteral("*") : pattern});
}

// The file check and the clearing of the time line happen in the view. With no file, the pointer
// is reset and nothing is reported to the history. runStart_ is set before the run so that
// showProgramProgress can measure elapsed time against it.
void FlashPanel::program() {
    bool chosen = false;
    shell_.inView([&] {
        chosen = currentFile().isValid();
        if (chosen) progTime_->clear();
    });
    if (!chosen) {
        shell_.setBusyPointer(false);
        return;
    }
    shell_.setBusyPointer(true);
    runStart_ = shell_.session().clock.now();
    const FlashOutcome outcome = programmingRun(shell_.session(), *this);
    // A paint still pending from the last progress call is flushed, and the time line then shows
    // the run's summary.
    shell_.inView([&] {
        paintPending();
        progTime_->setText(programmedText(outcome));
    });
    shell_.setBusyPointer(false);
    shell_.actionEnded({FlashDone{outcome, shell_.session().state.firmwarePath}, runStart_});
}

void FlashPanel::showProgramText(const QString& text) {
    shell_.showInView([this, text] {
        programTextBox_->setText(text);
        programTextBox_->setCursorPosition(0);
        // A long refusal ("Cannot open NAME: Permission denied") is shown whole in a smaller type.
        QFont font = programTextFont_;
        // The font shrinks by 0.5 pt while the text is wider than the box less 8 and the size is
        // still above 6.5. From 9.75 it can go down to 6.25. The tooltip holds the full text only
        // when the font was shrunk.
        const int room = programTextBox_->contentsRect().width() - 8;
        while (QFontMetrics(font).horizontalAdvance(text) > room && font.pointSizeF() > 6.5)
            font.setPointSizeF(font.pointSizeF() - 0.5);
        if (font != programTextBox_->font()) programTextBox_->setFont(font);
        programTextBox_->setToolTip(font == programTextFont_ ? QString() : text);
        paintPending_ = true;
    });
}

void FlashPanel::showProgramProgress(int value) {
    // value is a 0-based packet index: value 9 reads "10 of kProgramPackets". The seconds left are
    // rounded to a whole number. The clock is read here, outside the view call.
    const int done = value + 1;
    const double elapsed = shell_.session().clock.now() - runStart_;
    const QString text = QStringLiteral("%1 of %2 · %3 s left")
                             .arg(done)
                             .arg(kProgramPackets)
                             .arg(std::lround(flashSecondsLeft(elapsed, done)));
    shell_.showInView([this, value, text] {
        programProgress_->setValue(value);
        progTime_->setText(text);
        paintPending_ = true;
    });
}

void FlashPanel::packetSent() {
    shell_.showInView([this] { paintPending(); });
}

// A repaint happens only when progress or text changed since the last one. The flag is cleared
// before the three widgets are repainted.
void FlashPanel::paintPending() {
    if (!paintPending_) return;
    paintPending_ = false;
    shell_.repaintNow(programTextBox_);
    shell_.repaintNow(programProgress_);
    shell_.repaintNow(progTime_);
}

}  // namespace kivo::ui
