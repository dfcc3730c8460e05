/*
 * Builds the status report panel with its revision line and fault box. On report() it shows the
 * panel, asks the acceptor for its status on the calling thread, fills both boxes from the
 * outcome's texts, and tells the shell the action ended, giving the time it started.
 */
#include "status/StatusPanel.h"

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

    label19_ = new QLabel(kRevisionCaption, this);
    label19_->setObjectName("Label19");
    place(label19_, 660, 840, 1815, 255);

    txRev_ = new QLineEdit(this);
    txRev_->setObjectName("txRev");
    place(txRev_, 1860, 780, 5595, 375);
    txRev_->setReadOnly(true);
    setColors(txRev_, Qt::black, Qt::white);

    txErrors_ = new QPlainTextEdit(this);
    txErrors_->setObjectName("txErrors");
    place(txErrors_, 600, 1500, 8295, 2295);
    txErrors_->setReadOnly(true);
    txErrors_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txErrors_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setColors(txErrors_, Qt::black, Qt::white);
}

void StatusPanel::report() {
    shell_.showPanel(this);
    shell_.repaintNow(this);  // the panel is up while the acceptor is asked
    // The start time is read before the request, so the ended action covers the whole exchange.
    const double started = shell_.session().clock.now();
    const StatusOutcome outcome = requestStatus(shell_.session());
    const StatusTexts texts = shownTexts(outcome);
    txRev_->setText(texts.revision);
    // setText leaves the cursor at the end, so moving it to 0 makes a revision wider than the box
    // show its beginning.
    txRev_->setCursorPosition(0);
    txErrors_->setPlainText(texts.errors);
    shell_.resetCommandLine();
    shell_.actionEnded({StatusDone{outcome}, started});
}

}  // namespace kivo::ui
