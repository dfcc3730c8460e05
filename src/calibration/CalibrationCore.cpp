#include "calibration/CalibrationCore.h"

#include "protocol/Frames.h"
#include "protocol/PolledExchange.h"
#include "protocol/Search.h"

namespace kivo {

namespace {
// Indexed by California.
const std::array<QString, 10> kCalTexts{
    QStringLiteral("OAS (1) OK"),    QStringLiteral("CB OK"),      QStringLiteral("CB REM OK"),
    QStringLiteral("TRANS. OK"),     QStringLiteral("IR REFL OK"), QStringLiteral("BLUE REFL OK"),
    QStringLiteral("STORED"),        QStringLiteral("ACK"),        QStringLiteral("OAS (2) OK"),
    QStringLiteral("Ready for OAS"),
};

}  // namespace

const CalibrationStep& calibrationStep(std::int16_t code) {
    for (const CalibrationStep& s : kCalibrationSteps)
        if (s.code == code) return s;
    return kCalibrationSteps.front();
}

double calibrationWait(std::int16_t code) { return code == kTransmissiveCode ? 14.0 : 13.0; }

ExchangeOutcome Calibration::open() {
    WorkingState& st = session_.state;
    Display& display = session_.display;
    st.California = kPanelOpenCode;
    CalText = kCalTexts;
    ExchangeOutcome check = connectionCheck(session_);
    const bool notFound = !check.acknowledged();
    if (notFound) display.setCommandLine(kAcceptorNotFoundText);
    view_.showPanel();
    view_.showDone(false);
    view_.setTxCal({});
    view_.setTxCalstat({});
    // The focus goes to the command line either way; only the "not found" text stays in it.
    display.resetCommandLine();
    if (notFound) display.setCommandLine(kAcceptorNotFoundText);
    return check;
}

ExchangeOutcome Calibration::chooseType(bool stackered) {
    session_.state.California = kTypeCode;
    view_.setTxCal({});
    view_.setTxCalstat({});
    view_.showCbRemoved(stackered);
    ExchangeOutcome outcome = exchange(frames::acceptorType(stackered));
    view_.setTxCal({});
    return outcome;
}

ExchangeOutcome Calibration::runStep(int i) {
    if (i < 0 || i >= kStepButtons) return {};
    const std::int16_t code = static_cast<std::int16_t>(i);
    session_.state.California = code;
    view_.showProgressBar(true);
    view_.setTxCal({});
    view_.setTxCalstat({});
    // Stackerless units are calibrated with the cash box installed: the beep marks the moment.
    if (!view_.cbRemovedShown() && i == 1) session_.display.beep();
    view_.setTxCal(kCalibratingText);
    view_.paintNow();
    if (code == kStoreCode) view_.showDone(true);  // whatever the outcome
    ExchangeOutcome outcome = exchange(buildFrame(calibrationStep(code).command));
    view_.showProgressBar(false);
    return outcome;
}

ExchangeOutcome Calibration::runOas2() {
    session_.state.California = kOas2Code;
    view_.setTxCalstat({});
    view_.setTxCal(kCalibratingText);
    view_.paintNow();
    return exchange(buildFrame(calibrationStep(kOas2Code).command));
}

void Calibration::done() {
    view_.setTxCal({});
    view_.setTxCalstat({});
    view_.hidePanel();
    view_.message(kRunCurrencyTitle, kRunCurrencyText);
    view_.showDone(false);
    session_.display.resetCommandLine();
}

ExchangeOutcome Calibration::exchange(const Bytes& frame) {
    const std::int16_t code = session_.state.California;
    const QString ackText =
        code >= 0 && code < static_cast<int>(CalText.size()) ? CalText[code] : QString();
    view_.setTxCalstat({});
    view_.setTxCal(kCalibratingText);

    const double wait = calibrationWait(code);
    ExchangeOutcome outcome = runPolledExchange(session_, frame,
                                                {.waitAfterSend = wait + kCalibrationGrace,
                                                 .noticeAfter = wait,
                                                 .onNotice =
                                                     [this] {
                                                         view_.setTxCalstat(kCalNoResponseText);
                                                         view_.setTxCal({});
                                                     },
                                                 // The first byte of the first read decides: 0xAA
                                                 // accepts the step, anything else refuses it.
                                                 .accepts = [](std::uint8_t) { return true; }});
    if (outcome.answered()) {
        view_.setTxCalstat(outcome.acknowledged() ? ackText : kCalNackText);
        view_.setTxCal({});
    }
    return outcome;
}

}  // namespace kivo
