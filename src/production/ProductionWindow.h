#pragma once
#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QSet>
#include <QTime>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "history/History.h"
#include "production/VisitRun.h"
#include "visit/Procedure.h"
#include "widgets/FileChooser.h"

class QCheckBox;
class QGridLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;

namespace kivo::history {
class HistoryWriter;
}
namespace kivo::ui {
using HistoryWriter = history::HistoryWriter;
}

namespace kivo::production {

class Cues;
class ProductionTile;

// The production window: one procedure, a tile per line (each its own Station on its own
// thread), "Start All", a unit code field a scanner types into, the day's counters and the
// history. The window stays responsive while any number of tiles run.
class ProductionWindow final : public QMainWindow {
    Q_OBJECT
  public:
    explicit ProductionWindow(std::vector<TileLine> lines, QWidget* parent = nullptr);
    ~ProductionWindow() override;

    // Reads and checks a procedure; on a problem the one before stays and the problem shows.
    bool openProcedure(const QString& path);
    const std::optional<visit::Procedure>& procedure() const { return procedure_; }
    // "Open Procedure…": asks for the file.
    void chooseProcedure();

    int tileCount() const { return static_cast<int>(tiles_.size()); }
    ProductionTile* tile(int index) const { return tiles_.at(static_cast<std::size_t>(index)); }
    int runningCount() const;
    // Tiles whose visit runs or whose fixture is watched.
    int busyCount() const;

    // A whole scan, as the "Unit code" field hands it over when Return or Tab ends it: nine
    // characters, held by no tile and not passed in this run, or refused whole with the reason.
    void scan(const QString& code);
    void startAll();
    // "Start on connect": idle tiles watch their fixtures and start when a unit answers.
    // `remember`: kept as the user's choice for the next start.
    void setStartOnConnect(bool on, bool remember = true);
    int passed() const { return passed_; }
    int failed() const { return failed_; }
    // The wall clock the shift's figures and passed codes are timed by (tests set their own).
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

    // Keeps every visit in the history at `location` (none is kept until this). The history is
    // opened at once: a problem shows in the bar before any visit.
    void keepHistory(const history::Location& location);
    // Tiles refuse to start while the history cannot be written (lines whose records are
    // mandatory).
    void requireHistory(bool required);
    ui::HistoryWriter* historyWriter() const { return history_.get(); }
    void showHistory();  // "Service History…"

    // Where "Open Procedure…" and the history's export ask for files (tests).
    void setFileChooser(ui::FileChooser* chooser) { chooser_ = chooser ? chooser : &dialogs_; }
    // Asked once when the window is closed while visits run; true: stop them and close. The
    // system's message box unless set.
    void setCloseQuestion(std::function<bool(const QString&)> ask) { ask_ = std::move(ask); }
    // Stops every visit and closes once they have ended, without asking (a signal to quit).
    void stopAndClose();

    // Shows the window at the size and place it had when last closed with the same tiles, else at
    // the size that shows every tile (within the screen's).
    void showForTiles();
    // The window's size that shows every tile without scrolling, within `screen`: as many columns
    // as fit its width, then as many rows as fit its height.
    QSize sizeForTiles(const QSize& screen) const;
    // Where the size, the place and the choice of sounds are remembered (tests; the user's
    // settings unless set).
    void setSettingsFile(const QString& path);
    // The scan, PASS and FAIL sounds ("Sounds").
    Cues& cues() { return *cues_; }

    // How often a history that could not be written is tried again while nothing else writes.
    static constexpr std::chrono::seconds kHistoryRetryEvery{10};
    // When the day's first shift starts: the strip counts the history's visits since then.
    static inline const QTime kShiftStartsAt{6, 0};

  signals:
    void visitEnded(int tile, const kivo::visit::VisitResult& result);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void codeTyped(QString text);
    bool scanKey(QKeyEvent* key);
    void visitStarted();
    void countForShift(int index, const visit::VisitResult& result);
    void showShift();
    void readShiftFromHistory();
    void tileEnded(int index, const visit::VisitResult& result);
    void tileChanged();
    void refresh();
    void layTiles();
    QSize tileCell() const;  // the room a tile needs: its widest and tallest least size
    QString geometryKey() const;
    void rememberGeometry();
    void loadSettings();
    void note(const QString& text);
    void historyBacklog(int waiting, bool writable);
    void showHistoryState();

    std::vector<ProductionTile*> tiles_;
    std::optional<visit::Procedure> procedure_;
    int passed_ = 0;
    int failed_ = 0;
    bool closing_ = false;
    int columns_ = 0;
    QString settingsFile_;

    // This window's run, for refusing codes twice and the shift's figures.
    std::function<QDateTime()> now_ = [] { return QDateTime::currentDateTime(); };
    QHash<QString, QDateTime> passedCodes_;
    QSet<QString> testedCodes_;     // every unit code a visit ended with
    std::vector<bool> tileFailed_;  // a tile's last visit failed: the next one is a retest
    int firstTried_ = 0;
    int firstPassed_ = 0;
    std::optional<QDateTime> shiftStarted_;  // the first visit's start
    QDateTime lastEnded_;
    std::vector<std::pair<QString, int>> failures_;  // reason and count, in order first seen
    QString sinceShiftStart_;  // the history's count since the shift started; empty: none read

    QPushButton* openProcedure_ = nullptr;
    QLabel* procedureLabel_ = nullptr;
    QPushButton* startAll_ = nullptr;
    QLineEdit* unitCode_ = nullptr;
    QCheckBox* startOnScan_ = nullptr;
    QCheckBox* startOnConnect_ = nullptr;
    QCheckBox* sounds_ = nullptr;
    Cues* cues_ = nullptr;
    QLabel* counters_ = nullptr;
    QLabel* shift_ = nullptr;
    QPushButton* historyButton_ = nullptr;
    QLabel* note_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* grid_ = nullptr;
    QGridLayout* gridLayout_ = nullptr;

    QLabel* historyBar_ = nullptr;
    QTimer* historyRetry_ = nullptr;
    QString historyProblem_;
    int historyWaiting_ = 0;
    bool historyChecked_ = false;  // the first check has answered
    bool historyWritable_ = true;
    bool historyRequired_ = false;

    std::unique_ptr<ui::HistoryWriter> history_;
    ui::DialogFileChooser dialogs_;
    ui::FileChooser* chooser_ = &dialogs_;
    std::function<bool(const QString&)> ask_;
};

}  // namespace kivo::production
