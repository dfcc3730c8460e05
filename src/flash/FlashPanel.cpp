/*
 * Builds the flash panel frame with its title, size and pale yellow colours, and adds two close
 * buttons, the second placed past the panel's right edge.
 */
#include "flash/FlashPanel.h"

#include "shell/Look.h"

namespace kivo::ui {

FlashPanel::FlashPanel(QWidget* parent, Shell& shell)
    : PanelFrame(parent, shell, "FrFlash", "Kivo Flash Programming", 9975, 6255, rgb(255, 255, 192)) {
    setColors(this, Qt::black, rgb(255, 255, 192));
    addCloseButton("Command11", 9600);
    addCloseButton("Command9", 10560);  // beyond the right edge: never seen
}

void FlashPanel::initLists() {}

void FlashPanel::refreshLists() {}

}  // namespace kivo::ui
