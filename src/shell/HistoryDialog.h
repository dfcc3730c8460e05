#pragma once
#include <QDialog>
#include <memory>
#include <vector>

#include "history/History.h"
#include "widgets/FileChooser.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kivo::ui {

// The latest entries of the unit history in a table (time, port, unit, command, outcome,
// reason), narrowed to one unit by the filter field, and exported as CSV. The bench window and
// the production window both open it.
class HistoryDialog final : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kLatest = 500;  // rows shown; an export takes every matching entry

    // Reads the history at `location` through a connection of its own.
    explicit HistoryDialog(const history::Location& location, QWidget* parent = nullptr);
    // Reads `history`, which belongs to this thread and outlives the dialog.
    explicit HistoryDialog(history::History& history, QWidget* parent = nullptr);
    ~HistoryDialog() override;

    // Where "Export CSV…" asks for its file (the system's dialog unless set).
    void setFileChooser(FileChooser* chooser) { chooser_ = chooser ? chooser : &dialogs_; }

    // Reads the entries again, with the unit filter as it stands.
    void refresh();
    // "Export CSV…": every entry the filter matches, written whole or not at all.
    void exportCsv();

  private:
    void build();
    history::Filter filter() const;

    std::unique_ptr<history::History> own_;
    history::History& history_;
    QLineEdit* unit_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* export_ = nullptr;
    DialogFileChooser dialogs_;
    FileChooser* chooser_ = &dialogs_;
};

}  // namespace kivo::ui
