#pragma once
#include <QString>
#include <cstdint>

#include "calibration/CalibrationCore.h"

namespace kivo {

// The calibration panel's words: txCal, txCalstat, the command line when no acceptor answers, and
// the reminder that closes the sheet.
inline const QString kCalibratingText = QStringLiteral("Calibrating (please wait)");
inline const QString kCalNackText = QStringLiteral("*NACK - ERROR*");
inline const QString kCalNoResponseText = QStringLiteral("No Response");
inline const QString kAcceptorNotFoundText = QStringLiteral("Acceptor not found");
inline const QString kRunCurrencyTitle = QStringLiteral("Run Currency");
inline const QString kRunCurrencyText = QStringLiteral(
    "                   RUN ONE OF EACH DENOMINATION to verify acceptance              ");

// The caption of the button of step `code` (calibrationCode); "&&" shows one "&".
QString stepCaption(std::int16_t code);

// What txCalstat shows when step `code` (calibrationCode) is acknowledged; empty for no step.
QString calibrationAckText(std::int16_t code);
// What txCalstat shows once step `code` was answered (empty: the exchange was not answered).
QString calibrationResultText(std::int16_t code, const ExchangeOutcome& outcome);

// Where the calibration panel shows things; the panel implements it, tests record it.
class CalibrationBoxes {
  public:
    virtual ~CalibrationBoxes() = default;
    virtual void setProgressText(const QString& text) = 0;  // txCal
    virtual void setResultText(const QString& text) = 0;    // txCalstat
    virtual void paintNow() = 0;
    virtual void showProgressBar(bool visible) = 0;
    virtual void showDone(bool visible) = 0;
    virtual void showCashBoxRemovedStep(bool shown) = 0;  // the "CB Removed Cal" button
    virtual void showPanel() = 0;                         // and hide the other panels
    virtual void hidePanel() = 0;
    // A modal message box with one OK button; returns when it is closed.
    virtual void message(const QString& title, const QString& text) = 0;
    virtual void setCommandLine(const QString& text) = 0;  // without giving the focus
    virtual void resetCommandLine() = 0;                   // empty, with the focus
};

// Words what the calibration steps tell onto the panel's boxes.
class CalibrationWording final : public CalibrationView {
  public:
    explicit CalibrationWording(CalibrationBoxes& boxes) : boxes_(boxes) {}
    void opened(const ExchangeOutcome& check) override;
    void stepCleared() override;
    void calibrating(std::int16_t code) override;
    void noticeDue(std::int16_t code) override;
    void stepEnded(std::int16_t code, const ExchangeOutcome& outcome) override;
    void paintNow() override { boxes_.paintNow(); }
    void showProgressBar(bool visible) override { boxes_.showProgressBar(visible); }
    void showDone(bool visible) override { boxes_.showDone(visible); }
    void showCashBoxRemovedStep(bool shown) override { boxes_.showCashBoxRemovedStep(shown); }
    void finished() override;

  private:
    CalibrationBoxes& boxes_;
};

}  // namespace kivo
