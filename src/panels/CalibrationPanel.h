#pragma once
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <array>
#include <functional>

#include "calibration/CalibrationCore.h"
#include "calibration/CalibrationWords.h"
#include "widgets/PanelFrame.h"

namespace kivo::ui {

// The calibration panel (Frame1): step A chooses the acceptor type, steps B to I each have a
// button; the outcome of each step shows in txCalstat.
class CalibrationPanel final : public PanelFrame, private CalibrationBoxes {
    Q_OBJECT
  public:
    CalibrationPanel(QWidget* parent, Shell& shell);
    // Menu "Calibrate": connection check, then the panel is shown.
    void openPanel();
    // Its own boxes show every outcome, and its instructions lie under the status line.
    bool statusLineInFront() const override { return false; }

  private:
    // Runs step `code` (calibrationCode) and hands its outcome to the history.
    void stepDone(std::int16_t code, const std::function<ExchangeOutcome()>& step);
    // CalibrationBoxes
    void setProgressText(const QString& text) override;
    void setResultText(const QString& text) override;
    void paintNow() override;
    void showProgressBar(bool visible) override;
    void showDone(bool visible) override;
    void showCashBoxRemovedStep(bool shown) override;
    void showPanel() override;
    void hidePanel() override;
    void message(const QString& title, const QString& text) override;
    void setCommandLine(const QString& text) override;
    void resetCommandLine() override;

    CalibrationWording wording_{*this};
    Calibration calibration_;
    std::array<QPushButton*, kStepButtons> stepButtons_{};  // btcal0 to btcal6
    QPushButton* oas2Button_ = nullptr;                     // btOAS20
    QLineEdit* progressBox_ = nullptr;                      // txCal
    QLineEdit* resultBox_ = nullptr;                        // txCalstat
    QProgressBar* stepProgress_ = nullptr;                  // ProgressBar1
    QPushButton* done_ = nullptr;
};

}  // namespace kivo::ui
