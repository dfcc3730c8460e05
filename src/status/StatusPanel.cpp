#include "status/StatusPanel.h"

#include "shell/Look.h"

namespace kivo::ui {

StatusPanel::StatusPanel(QWidget* parent, Shell& shell)
    : PanelFrame(parent, shell, "frStatus", "Status Report", 9555, 3975, rgb(255, 192, 128)) {
    setColors(this, Qt::black, rgb(255, 192, 128));
    addCloseButton("Command12", 9120);
}

void StatusPanel::report() {
    shell_.showPanel(this);
    shell_.session().display.resetCommandLine();
}

}  // namespace kivo::ui
