#pragma once
#include <QComboBox>
#include <QFileSystemModel>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include "flash/FlashUpload.h"
#include "flash/FlashWords.h"
#include "widgets/PanelFrame.h"

namespace kivo::ui {

class ElidedLine;

inline const QString kNoFileSelectedText = QStringLiteral("   no file selected");
inline const QString kPdbFilterText = QStringLiteral("*.PDB (Palm Database Files)");
inline const QString kAllFilesFilterText = QStringLiteral("*.* (All Files)");
inline const QString kPdbPattern = QStringLiteral("*.PDB");
inline const QString kAllFilesPattern = QStringLiteral("*.*");
inline const QString kFlashHintText =
    QStringLiteral("Note: You must select a valid Kivo PDB file for flash programming.");
inline const QString kProgramButtonText = QStringLiteral("Program Kivo with Selected File");

// The flash panel (FrFlash): firmware file chooser and programming run.
class FlashPanel final : public PanelFrame, public ProgramView {
    Q_OBJECT
  public:
    FlashPanel(QWidget* parent, Shell& shell);
    // Start-up: the two file type entries and the start folder.
    void initLists();
    // Menu "Flash Program": refresh the drive, folder and file lists, in this order.
    void refreshLists();

    // The folder list's path; setting it points the file list at the same folder.
    QString folder() const { return folder_; }
    void setFolder(const QString& path);
    // The file list's pattern: "*.PDB" or "*.*".
    QString pattern() const { return pattern_; }
    // The folder the lists start in: c:\ on Windows, the user's home folder elsewhere.
    static QString startFolder();

    // ProgramView: txProg and ProgProg, shown as the run goes on.
    void showProgramText(const QString& text) override;
    void packetSent() override;
    bool stopRequested() override { return shell_.stopRequested(); }
    void showProgramProgress(int value) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void fillDrives();
    void selectDriveOf(const QString& path);
    void driveChosen(int index);
    void folderChanged(const QString& path);
    void fileChosen();
    void filterChosen(int index);
    void applyPattern(const QString& pattern);
    QModelIndex currentFile() const;
    void program();
    QLabel* label(const QString& name, const QString& text, int left, int top, int width,
                  int height);

    QComboBox* driveList_ = nullptr;           // DriveFlash
    QTreeView* folderTree_ = nullptr;          // DirFlash
    QListView* fileList_ = nullptr;            // FileFlash
    QComboBox* fileTypeList_ = nullptr;        // Combo1
    ElidedLine* chosenFileBox_ = nullptr;      // txtFileSelected
    QPushButton* programButton_ = nullptr;     // cmdProg
    QLineEdit* programTextBox_ = nullptr;      // txProg
    QProgressBar* programProgress_ = nullptr;  // ProgProg
    QLabel* progTime_ = nullptr;  // "n of 480 · 12 s left", then "Programmed in 34.1 s"
    QFont programTextFont_;
    double runStart_ = 0.0;
    bool paintPending_ = false;  // txProg or ProgProg changed since the last packet went out
    void paintPending();
    QFileSystemModel* dirModel_ = nullptr;
    QFileSystemModel* fileModel_ = nullptr;
    QString folder_;
    QString pattern_ = kPdbPattern;
};

}  // namespace kivo::ui
