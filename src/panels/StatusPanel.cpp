/*
 * Builds the status report panel: a read-only revision line and a read-only fault box whose
 * vertical bar always shows. report() shows and repaints the panel before the status request, so
 * the panel is on screen while the acceptor is asked. It then turns the outcome into texts, writes
 * them into the boxes through the shell's view, resets the command line and hands the finished
 * action to the shell with the time the request began.
 */
#include "panels/StatusPanel.h"

#include "panels/WindowAction.h"
#include "status/StatusReport.h"
#include "status/StatusWords.h"
#include "widgets/Look.h"

namespace kivo::ui {

namespace {
const QString kRevisionCaption = QStringLiteral("Revision:");
}  // namespace

StatusPanel::StatusPanel(QWidget* parent, Shell& shell)
    : PanelFrame(parent, shell, "frStatus", "Status Report", 9555, 3975, rgb(255, 192, 128)) {
    setColors(this, Qt::black, rgb(255, 192, 128));
    addCloseButton("Command12", 9120);

    revisionCaption_ = new QLabel(kRevisionCaption, this);
    revisionCaption_->setObjectName("Label19");
    place(revisionCaption_, 660, 840, 1815, 255);

    revisionBox_ = new QLineEdit(this);
    revisionBox_->setObjectName("txRev");
    place(revisionBox_, 1860, 780, 5595, 375);
    revisionBox_->setReadOnly(true);
    setColors(revisionBox_, Qt::black, Qt::white);

    faultsBox_ = new QPlainTextEdit(this);
    faultsBox_->setObjectName("txErrors");
    place(faultsBox_, 600, 1500, 8295, 2295);
    faultsBox_->setReadOnly(true);
    faultsBox_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    faultsBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setColors(faultsBox_, Qt::black, Qt::white);
}

void StatusPanel::report() {
    shell_.showPanel(this);
    shell_.inView([this] { shell_.repaintNow(this); });  // up while the acceptor is asked
    // Read before the request, so the recorded start covers the whole exchange with the acceptor.
    const double started = shell_.session().clock.now();
    const StatusOutcome outcome = requestStatus(shell_.session());
    const StatusTexts texts = shownTexts(outcome);
    shell_.inView([&] {
        revisionBox_->setText(texts.revision);
        // Puts the cursor back at the start, so a revision longer than the box shows its
        // beginning.
        revisionBox_->setCursorPosition(0);
        faultsBox_->setPlainText(texts.errors);
    });
    shell_.resetCommandLine();
    // The outcome travels in a StatusDone, paired with the start time, as one completed
    // WindowAction.
    shell_.actionEnded({StatusDone{outcome}, started});
}

}  // namespace kivo::ui
