#pragma once
#include "shell/PanelFrame.h"

namespace kivo::ui {

// The status report panel (frStatus).
class StatusPanel final : public PanelFrame {
    Q_OBJECT
public:
    StatusPanel(QWidget* parent, Shell& shell);
    // Menu "Status Report": show the panel and request the acceptor's status.
    void report();
};

}  // namespace kivo::ui
