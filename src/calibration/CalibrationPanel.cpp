/*
 * Builds the calibration frame with its close button. Opening it runs the connection check first,
 * then shows the panel and resets the session's command line.
 */
#include "calibration/CalibrationPanel.h"

#include "link/Search.h"
#include "shell/Look.h"

namespace kivo::ui {

CalibrationPanel::CalibrationPanel(QWidget* parent, Shell& shell)
    : PanelFrame(parent, shell, "Frame1", QString(), 11655, 8235, rgb(64, 0, 64)) {
    addCloseButton("Command5", 11280);
}

void CalibrationPanel::openPanel() {
    connectionCheck(shell_.session());
    shell_.showPanel(this);
    shell_.session().display.resetCommandLine();
}

}  // namespace kivo::ui
