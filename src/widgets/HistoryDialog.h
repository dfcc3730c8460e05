#pragma once
#include <QDialog>
#include <QPointer>
#include <memory>
#include <vector>

#include "history/History.h"
#include "history/HistoryWriter.h"
#include "widgets/FileChooser.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kivo::ui {

// The latest entries of the unit history in a table (time, port, unit, command, outcome,
// reason), narrowed to one unit by the filter field, and exported as CSV. The bench window and
// the production window both open it on their writer: it reads on the writer's thread, after
// what the window handed over last, and says "Loading…" meanwhile.
class HistoryDialog final : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kLatest = 500;  // rows shown; an export takes every matching entry

    // Reads the history at `location` through a connection of its own.
    explicit HistoryDialog(const history::Location& location, QWidget* parent = nullptr);
    // Reads `history`, which belongs to this thread and outlives the dialog.
    explicit HistoryDialog(history::History& history, QWidget* parent = nullptr);
    // Reads through `writer`, on its thread: nothing waits for the history here.
    explicit HistoryDialog(history::HistoryWriter& writer, QWidget* parent = nullptr);
    ~HistoryDialog() override;

    // Where "Export CSV…" asks for its file (the system's dialog unless set).
    void setFileChooser(FileChooser* chooser) { chooser_ = chooser ? chooser : &dialogs_; }

    // Reads the entries again, with the unit filter as it stands.
    void refresh();
    // Whether a read through the writer has not come back yet.
    bool loading() const { return loading_; }
    // "Export CSV…": every entry the filter matches, written whole or not at all.
    void exportCsv();
    // "Service Report…": the report of the selected entry's unit (a dialog reading through a
    // writer), saved where the chooser says.
    void serviceReport();

  private:
    void build();
    history::Filter filter() const;
    void showEntries(const history::Query<history::Entry>& q, const history::Filter& f);
    void exportRows(const QString& path, const history::Query<history::Entry>& q);
    QString selectedUnit() const;

    std::unique_ptr<history::History> own_;
    history::History* history_ = nullptr;  // read on this thread; or, when null, writer_
    QPointer<history::HistoryWriter> writer_;
    int reads_ = 0;  // the latest read through the writer; earlier answers are dropped
    bool loading_ = false;
    QLineEdit* unit_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* report_ = nullptr;
    DialogFileChooser dialogs_;
    FileChooser* chooser_ = &dialogs_;
};

}  // namespace kivo::ui
