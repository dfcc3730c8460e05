#pragma once
#include "shell/PanelFrame.h"

namespace kivo::ui {

// The calibration panel (Frame1).
class CalibrationPanel final : public PanelFrame {
    Q_OBJECT
public:
    CalibrationPanel(QWidget* parent, Shell& shell);
    // Menu "Calibrate": connection check, then the panel is shown.
    void openPanel();
};

}  // namespace kivo::ui
