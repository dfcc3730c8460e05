/*
 * Sets up the configuration panel's frame with its caption, size and dark blue backdrop, and adds
 * the Command2 close button.
 */
#include "configuration/ConfigurationPanel.h"

#include "shell/Look.h"

namespace kivo::ui {

ConfigurationPanel::ConfigurationPanel(QWidget* parent, Shell& shell)
    : PanelFrame(parent, shell, "frConfig", "Kivo Configuration", 9795, 6735, rgb(0, 0, 128)) {
    addCloseButton("Command2", 9420);
}

}  // namespace kivo::ui
