#pragma once
#include "shell/PanelFrame.h"

namespace kivo::ui {

// The configuration panel (frConfig).
class ConfigurationPanel final : public PanelFrame {
    Q_OBJECT
public:
    ConfigurationPanel(QWidget* parent, Shell& shell);
};

}  // namespace kivo::ui
