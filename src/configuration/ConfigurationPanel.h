#pragma once
#include <array>

#include "configuration/ConfigurationCore.h"
#include "widgets/FileChooser.h"
#include "widgets/PanelFrame.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QScrollBar;

namespace kivo::ui {

// The configuration panel (frConfig): shows and edits the acceptor's configuration, reads it
// from the acceptor and sends it.
class ConfigurationPanel final : public PanelFrame {
    Q_OBJECT
  public:
    ConfigurationPanel(QWidget* parent, Shell& shell);

    // What the encoder reads off the panel.
    config::PanelView view() const;

    // Handlers of the panel's controls.
    void selectInterface(int option);  // opInt
    void pressSetting(int button);     // buCon
    void readConfiguration();          // Command6
    void sendConfiguration();          // Command8
    void saveSettings();               // cmdSaveSettings: a profile of what Send would send
    void loadSettings();               // cmdLoadSettings: shown as a read shows it, not sent

    // Where the settings buttons ask for their file (the system's dialog unless set).
    void setFileChooser(FileChooser* chooser) { chooser_ = chooser ? chooser : &dialogs_; }

  private:
    void showReading(const config::Reading& reading);
    void tellProblem(const QString& text);
    void setPulseControlsVisible(bool visible);

    std::array<QRadioButton*, config::kInterfaceCount> opInt_{};
    std::array<QCheckBox*, config::kBills> ckE_{};
    std::array<QPushButton*, 8> buCon_{};
    QLineEdit* txBezel_ = nullptr;
    QLineEdit* txSecurity_ = nullptr;
    QLineEdit* txWay_ = nullptr;
    QLineEdit* txPulseSpeed_ = nullptr;
    QLineEdit* txPPD_ = nullptr;
    QScrollBar* hScroll2_ = nullptr;
    QLabel* label16_ = nullptr;
    DialogFileChooser dialogs_;
    FileChooser* chooser_ = &dialogs_;
};

}  // namespace kivo::ui
