#pragma once
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "widgets/PanelFrame.h"

namespace kivo::ui {

// The status report panel (frStatus): model and revision line, and the fault box.
class StatusPanel final : public PanelFrame {
    Q_OBJECT
  public:
    StatusPanel(QWidget* parent, Shell& shell);
    // Menu "Status Report": show the panel and request the acceptor's status.
    void report();

  private:
    QLabel* revisionCaption_ = nullptr;    // Label19
    QLineEdit* revisionBox_ = nullptr;     // txRev
    QPlainTextEdit* faultsBox_ = nullptr;  // txErrors
};

}  // namespace kivo::ui
