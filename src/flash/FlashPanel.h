#pragma once
#include "shell/PanelFrame.h"

namespace kivo::ui {

// The flash panel (FrFlash): firmware file chooser and programming run.
class FlashPanel final : public PanelFrame {
    Q_OBJECT
public:
    FlashPanel(QWidget* parent, Shell& shell);
    // Start-up: the two file type entries and the start folder.
    void initLists();
    // Menu "Flash Program": refresh the drive, folder and file lists, in this order.
    void refreshLists();
};

}  // namespace kivo::ui
