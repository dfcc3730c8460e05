#include "calibration/CalibrationWords.h"

#include <array>

namespace kivo {

QString stepCaption(std::int16_t code) {
    switch (code) {
        case 0: return QStringLiteral("OAS Cal (1)");
        case 1: return QStringLiteral("CB Installed / Stackerless Cal");
        case 2: return QStringLiteral("CB Removed Cal");
        case 3: return QStringLiteral("IR && Blue Transmissive Cal");
        case 4: return QStringLiteral("IR Reflective Cal");
        case 5: return QStringLiteral("Blue Reflective Cal");
        case 8: return QStringLiteral("OAS Cal (2)");
        case 6: return QStringLiteral("Store Monitor Voltages");
        default: return {};
    }
}

QString calibrationAckText(std::int16_t code) {
    // Indexed by California.
    static const std::array<QString, 10> texts{
        QStringLiteral("OAS (1) OK"), QStringLiteral("CB OK"),
        QStringLiteral("CB REM OK"),  QStringLiteral("TRANS. OK"),
        QStringLiteral("IR REFL OK"), QStringLiteral("BLUE REFL OK"),
        QStringLiteral("STORED"),     QStringLiteral("ACK"),
        QStringLiteral("OAS (2) OK"), QStringLiteral("Ready for OAS"),
    };
    return code >= 0 && code < static_cast<int>(texts.size()) ? texts[code] : QString();
}

QString calibrationResultText(std::int16_t code, const ExchangeOutcome& outcome) {
    if (!outcome.answered()) return {};
    return outcome.acknowledged() ? calibrationAckText(code) : kCalNackText;
}

void CalibrationWording::opened(const ExchangeOutcome& check) {
    if (!check.acknowledged()) boxes_.setCommandLine(kAcceptorNotFoundText);
    boxes_.showPanel();
    boxes_.showDone(false);
    boxes_.setTxCal({});
    boxes_.setTxCalstat({});
    // The focus goes to the command line either way; only the "not found" text stays in it.
    boxes_.resetCommandLine();
    if (!check.acknowledged()) boxes_.setCommandLine(kAcceptorNotFoundText);
}

void CalibrationWording::stepCleared() {
    boxes_.setTxCal({});
    boxes_.setTxCalstat({});
}

void CalibrationWording::calibrating(std::int16_t) {
    boxes_.setTxCalstat({});
    boxes_.setTxCal(kCalibratingText);
}

void CalibrationWording::noticeDue(std::int16_t) {
    boxes_.setTxCalstat(kCalNoResponseText);
    boxes_.setTxCal({});
}

void CalibrationWording::stepEnded(std::int16_t code, const ExchangeOutcome& outcome) {
    if (outcome.answered()) boxes_.setTxCalstat(calibrationResultText(code, outcome));
    // The type choice never leaves its progress text behind.
    if (outcome.answered() || code == kTypeCode) boxes_.setTxCal({});
}

void CalibrationWording::finished() {
    boxes_.hidePanel();
    boxes_.message(kRunCurrencyTitle, kRunCurrencyText);
}

}  // namespace kivo
