/*
 * Turns calibration steps into the panel's texts. Free functions map a calibrationCode and an
 * outcome to captions and status strings, and CalibrationWording implements the view by writing
 * those texts onto a CalibrationBoxes. The result box gets the acknowledgement or NACK text and
 * the progress box the waiting text. finished hides the panel before a modal reminder.
 */
#include "calibration/CalibrationWords.h"

#include <array>

#include "words/Vocabulary.h"

namespace kivo {

QString stepCaption(std::int16_t code) {
    // A button shows "&&" as one "&".
    return words::calibrationStepName(code).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString calibrationAckText(std::int16_t code) {
    // Indexed by calibrationCode.
    static const std::array<QString, 10> texts{
        QStringLiteral("OAS (1) OK"), QStringLiteral("CB OK"),
        QStringLiteral("CB REM OK"),  QStringLiteral("TRANS. OK"),
        QStringLiteral("IR REFL OK"), QStringLiteral("BLUE REFL OK"),
        QStringLiteral("STORED"),     QStringLiteral("ACK"),
        QStringLiteral("OAS (2) OK"), QStringLiteral("Ready for OAS"),
    };
    // Codes 0 to 9 index the table, so 7 (panel open) reads ACK and 9 (type choice) reads Ready
    // for OAS; a negative or larger code gives an empty string.
    return code >= 0 && code < static_cast<int>(texts.size()) ? texts[code] : QString();
}

QString calibrationResultText(std::int16_t code, const ExchangeOutcome& outcome) {
    if (!outcome.answered()) return {};
    // An answer that is not an acknowledgement shows the one NACK text, whatever the step.
    return outcome.acknowledged() ? calibrationAckText(code) : kCalNackText;
}

void CalibrationWording::opened(const ExchangeOutcome& check) {
    // Set before showPanel and again after the reset, because resetCommandLine empties the line.
    if (!check.acknowledged()) boxes_.setCommandLine(kAcceptorNotFoundText);
    boxes_.showPanel();
    boxes_.showDone(false);
    boxes_.setProgressText({});
    boxes_.setResultText({});
    // The focus goes to the command line either way; only the "not found" text stays in it.
    boxes_.resetCommandLine();
    if (!check.acknowledged()) boxes_.setCommandLine(kAcceptorNotFoundText);
}

void CalibrationWording::stepCleared() {
    boxes_.setProgressText({});
    boxes_.setResultText({});
}

void CalibrationWording::calibrating(std::int16_t) {
    boxes_.setResultText({});
    boxes_.setProgressText(kCalibratingText);
}

void CalibrationWording::noticeDue(std::int16_t) {
    boxes_.setResultText(kCalNoResponseText);
    boxes_.setProgressText({});
}

void CalibrationWording::stepEnded(std::int16_t code, const ExchangeOutcome& outcome) {
    // An unanswered step leaves the result box as the notice left it.
    if (outcome.answered()) boxes_.setResultText(calibrationResultText(code, outcome));
    // The type choice never leaves its progress text behind.
    if (outcome.answered() || code == kTypeCode) boxes_.setProgressText({});
}

void CalibrationWording::finished() {
    boxes_.hidePanel();
    boxes_.message(kRunCurrencyTitle, kRunCurrencyText);
}

}  // namespace kivo
