/*
 * Shows unit history entries in a table narrowed by unit, and exports them as CSV. The dialog
 * reads either a History on this thread, owned or borrowed, or asynchronously through a
 * HistoryWriter. build lays out the widgets, connects them and calls refresh, which reads up to
 * kLatest entries; the answer reaches showEntries either directly or through the writer's
 * callback. Reads through the writer are numbered in reads_ so that only the latest answer fills
 * the table. Export reads every matching entry without the limit and hands it to exportRows.
 */
#include "widgets/HistoryDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "files/Files.h"
#include "widgets/ServiceReportSaver.h"

namespace kivo::ui {

namespace {
const QString kTitle = QStringLiteral("Service History");
const QString kUnitLabel = QStringLiteral("Unit:");
const QString kUnitHint = QStringLiteral("every unit");
const QString kExportCaption = QStringLiteral("Export CSV\u2026");
const QString kExportTitle = QStringLiteral("Export CSV");
const QString kCsvFilter = QStringLiteral("CSV files (*.csv);;All Files (*)");
const QString kSuggestedCsv = QStringLiteral("history.csv");
const QString kLoading = QStringLiteral("Loading\u2026");
const QStringList kColumns{QStringLiteral("Time"),    QStringLiteral("Port"),
                           QStringLiteral("Unit"),    QStringLiteral("Command"),
                           QStringLiteral("Outcome"), QStringLiteral("Reason")};
// Must stay the index of "Unit" in kColumns, because selectedUnit reads this column.
constexpr int kUnitColumn = 2;

// No rows gives a message that depends on whether a unit filter was set. At or above kLatest the
// note says "The latest 500 entries". Otherwise it counts, as "1 entry" or "3 entries".
QString shownText(int rows, bool filtered) {
    if (rows == 0)
        return filtered ? QStringLiteral("No entry for this unit")
                        : QStringLiteral("No entries yet");
    return rows >= HistoryDialog::kLatest
               ? QStringLiteral("The latest %1 entries").arg(rows)
               : QStringLiteral("%1 %2").arg(rows).arg(rows == 1 ? QStringLiteral("entry")
                                                                 : QStringLiteral("entries"));
}
}  // namespace

// own_ is declared before history_, so it already exists when its pointer is taken. The identity
// carries the application's name and version, with the third field left empty.
HistoryDialog::HistoryDialog(const history::Location& location, QWidget* parent)
    : QDialog(parent),
      own_(std::make_unique<history::History>(
          location,
          history::History::Identity{
              QCoreApplication::applicationName(), QCoreApplication::applicationVersion(), {}})),
      history_(own_.get()) {
    build();
}

HistoryDialog::HistoryDialog(history::History& history, QWidget* parent)
    : QDialog(parent), history_(&history) {
    build();
}

// writer_ is a QPointer, so it turns null if the writer is destroyed. refresh then reports that no
// history is kept.
HistoryDialog::HistoryDialog(history::HistoryWriter& writer, QWidget* parent)
    : QDialog(parent), writer_(&writer) {
    build();
}

HistoryDialog::~HistoryDialog() = default;

void HistoryDialog::build() {
    setObjectName("historyDialog");
    setWindowTitle(kTitle);
    setPalette(QApplication::palette());
    setFont(QApplication::font());
    resize(900, 480);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* label = new QLabel(kUnitLabel, this);
    unit_ = new QLineEdit(this);
    unit_->setObjectName("unitFilter");
    unit_->setPlaceholderText(kUnitHint);
    unit_->setClearButtonEnabled(true);
    label->setBuddy(unit_);
    export_ = new QPushButton(kExportCaption, this);
    export_->setObjectName("cmdExportCsv");
    // With auto-default off, pressing Enter in the unit field does not press Export.
    export_->setAutoDefault(false);
    top->addWidget(label);
    top->addWidget(unit_, 1);
    top->addWidget(export_);
    // Made from the history the dialog reads through a writer; for the selected entry's unit.
    report_ = new QPushButton(QStringLiteral("Service Report\u2026"), this);
    report_->setObjectName("cmdServiceReport");
    report_->setAutoDefault(false);
    // Stays disabled until a selected row has a unit.
    report_->setEnabled(false);
    report_->setVisible(!writer_.isNull());
    top->addWidget(report_);
    layout->addLayout(top);

    table_ = new QTableWidget(0, static_cast<int>(kColumns.size()), this);
    table_->setObjectName("historyTable");
    table_->setHorizontalHeaderLabels(kColumns);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_, 1);

    note_ = new QLabel(this);
    note_->setObjectName("historyNote");
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(note_, 1);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);

    // Each change to the filter text reads the entries again.
    connect(unit_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(export_, &QPushButton::clicked, this, [this] { exportCsv(); });
    connect(report_, &QPushButton::clicked, this, [this] { serviceReport(); });
    connect(table_, &QTableWidget::itemSelectionChanged, this,
            [this] { report_->setEnabled(!selectedUnit().isEmpty()); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    refresh();
}

history::Filter HistoryDialog::filter() const {
    history::Filter f;
    // Trimmed, so a field holding only spaces counts as unfiltered, as the note's filtered test
    // expects.
    f.unit = unit_->text().trimmed();
    return f;
}

// A history on this thread answers at once. Through the writer, the read gets a new number, and
// the table and Export stay disabled until showEntries re-enables them. If the writer is gone, an
// empty query with a problem is shown at once.
void HistoryDialog::refresh() {
    history::Filter f = filter();
    f.limit = kLatest;
    if (history_) {
        showEntries(history_->list(f), f);
        return;
    }
    const int read = ++reads_;
    loading_ = true;
    table_->setEnabled(false);
    export_->setEnabled(false);
    note_->setText(kLoading);
    if (!writer_) {
        history::Query<history::Entry> none;
        none.problem = QStringLiteral("no history is kept");
        showEntries(none, f);
        return;
    }
    // f is captured by value, so the note describes the filter this read used even if the field
    // has changed since. An answer whose number is no longer the latest is dropped.
    writer_->list(f, this, [this, read, f](const history::Query<history::Entry>& q) {
        if (read == reads_) showEntries(q, f);
    });
}

// A query's problem replaces the count in the note. Its rows, if any, are still shown.
void HistoryDialog::showEntries(const history::Query<history::Entry>& q, const history::Filter& f) {
    loading_ = false;
    table_->setEnabled(true);
    export_->setEnabled(true);
    table_->setRowCount(static_cast<int>(q.rows.size()));
    for (int r = 0; r < static_cast<int>(q.rows.size()); ++r) {
        const history::Entry& e = q.rows[static_cast<std::size_t>(r)];
        const QString cells[] = {
            e.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            e.port,
            e.unit,
            e.command,
            e.outcome,
            e.reason};
        for (int c = 0; c < static_cast<int>(std::size(cells)); ++c)
            table_->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    table_->resizeColumnsToContents();
    note_->setText(q.problem.isEmpty()
                       ? shownText(static_cast<int>(q.rows.size()), !f.unit.isEmpty())
                       : q.problem);
}

// A cancelled choice does nothing. The writer path shows "Loading…" but does not set loading_.
void HistoryDialog::exportCsv() {
    const QString path = chooser_->saveFileName(this, kExportTitle, kSuggestedCsv, kCsvFilter);
    if (path.isEmpty()) return;
    if (history_) {
        exportRows(path, history_->list(filter()));
        return;
    }
    if (!writer_) return;
    export_->setEnabled(false);
    note_->setText(kLoading);
    writer_->list(filter(), this, [this, path](const history::Query<history::Entry>& q) {
        // If a refresh is still pending, Export stays disabled, and showEntries enables it when
        // that refresh arrives.
        export_->setEnabled(!loading_);
        exportRows(path, q);
    });
}

// Rows are selected whole, so the first selected item's row is enough to find the unit cell. A
// missing cell gives empty.
QString HistoryDialog::selectedUnit() const {
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    if (selected.isEmpty()) return {};
    const QTableWidgetItem* unit = table_->item(selected.front()->row(), kUnitColumn);
    return unit ? unit->text() : QString();
}

// The writer pointer is null in the history modes or once the writer is gone.
void HistoryDialog::serviceReport() {
    saveServiceReport(this, writer_.data(), *chooser_, selectedUnit());
}

// A query problem is shown in the warning box and nothing is written. Success reports the count in
// the note. If writeWhole returns a reason, the message becomes "Cannot write <path>: <why>".
void HistoryDialog::exportRows(const QString& path, const history::Query<history::Entry>& q) {
    QString problem = q.problem;
    if (problem.isEmpty()) {
        const auto why = files::writeWhole(path, history::toCsv(q.rows));
        if (!why) {
            const int n = static_cast<int>(q.rows.size());
            note_->setText(
                QStringLiteral("%1 %2 written to %3")
                    .arg(n)
                    .arg(n == 1 ? QStringLiteral("entry") : QStringLiteral("entries"), path));
            return;
        }
        problem = QStringLiteral("Cannot write %1: %2").arg(path, *why);
    }
    QMessageBox box(QMessageBox::Warning, kExportTitle, problem, QMessageBox::Ok, this);
    box.setObjectName("exportProblem");
    // Plain text, so that paths and reasons are never read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace kivo::ui
