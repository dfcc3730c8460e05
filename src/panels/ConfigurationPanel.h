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
    void saveSettingsInView();
    void loadSettingsInView();
    void showReading(const config::Reading& reading);
    void tellProblem(const QString& text);
    void setPulseControlsVisible(bool visible);

    std::array<QRadioButton*, config::kInterfaceCount> interfaceOptions_{};  // opInt0 to opInt10
    std::array<QCheckBox*, config::kBills> billBoxes_{};                     // ckE0 to ckE11
    std::array<QPushButton*, 8> settingButtons_{};                           // buCon0 to buCon7
    QLineEdit* bezelBox_ = nullptr;                                          // txBezel
    QLineEdit* securityBox_ = nullptr;                                       // txSecurity
    QLineEdit* wayBox_ = nullptr;                                            // txWay
    QLineEdit* pulseSpeedBox_ = nullptr;                                     // txPulseSpeed
    QLineEdit* pulsesPerDollarBox_ = nullptr;                                // txPPD
    QScrollBar* pulsesPerDollarScroll_ = nullptr;                            // HScroll2
    QLabel* pulsesPerDollarLabel_ = nullptr;                                 // Label16
    DialogFileChooser dialogs_;
    FileChooser* chooser_ = &dialogs_;
};

}  // namespace kivo::ui
