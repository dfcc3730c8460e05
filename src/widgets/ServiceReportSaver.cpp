/*
 * Builds and saves a unit's service report as a PDF. The history writer lists the unit's entries
 * asynchronously, and the callback gathers them, asks the chooser for a file, refuses a path that
 * is the history itself and writes the file whole. Each failure along the way ends in a warning
 * box and stops the chain.
 */
#include "widgets/ServiceReportSaver.h"

#include <QCoreApplication>
#include <QDate>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "files/Files.h"
#include "report/ReportPdf.h"
#include "report/ServiceReport.h"

namespace kivo::ui {

namespace {
const QString kReportTitle = QStringLiteral("Service Report");

void reportProblem(QWidget* parent, const QString& problem) {
    // Plain text, so a path or a system message holding markup characters shows as written.
    QMessageBox box(QMessageBox::Warning, kReportTitle, problem, QMessageBox::Ok, parent);
    box.setObjectName("reportProblem");
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
}  // namespace

void saveServiceReport(QWidget* parent, history::HistoryWriter* writer, FileChooser& chooser,
                       const QString& unit) {
    // An empty unit ends here at once, without a box.
    if (unit.isEmpty()) return;
    if (!writer || !writer->kept()) {
        reportProblem(parent, QStringLiteral("No history is kept: there is nothing to report."));
        return;
    }
    history::Filter filter;
    filter.unit = unit;
    // The chooser outlives the windows that lend it; the answer is dropped if `parent` is gone.
    writer->list(
        filter, parent,
        [parent = QPointer<QWidget>(parent), &chooser, unit,
         location = writer->location()](const history::Query<history::Entry>& q) {
            // A read problem is shown as the history reports it, and nothing is gathered.
            if (!q.problem.isEmpty()) {
                reportProblem(parent, q.problem);
                return;
            }
            const report::Gathered gathered = report::gather(
                q.rows, unit, std::nullopt, {QCoreApplication::applicationVersion(), {}});
            if (!gathered.report) {
                reportProblem(parent,
                              QStringLiteral("No entries for unit %1 in the history.").arg(unit));
                return;
            }
            const QString path = chooser.saveFileName(
                parent, kReportTitle, report::defaultFileName(unit, QDate::currentDate()),
                QStringLiteral("PDF (*.pdf)"));
            // An empty path from the chooser ends the chain with no message and no file.
            if (path.isEmpty()) return;
            // Never written over the history it is made from, whatever name the file is given.
            if (const QString history = report::historyFileAt(location, path); !history.isEmpty()) {
                reportProblem(parent, QStringLiteral("%1 is the history file %2: the report is "
                                                     "not written over it")
                                          .arg(path, history));
                return;
            }
            // writeWhole gives a reason only on failure; that reason goes into the box after the
            // path.
            if (const auto why = files::writeWhole(path, report::toPdf(*gathered.report)))
                reportProblem(parent, QStringLiteral("Cannot write %1: %2").arg(path, *why));
        });
}

}  // namespace kivo::ui
