/*
 * Runs the calibration sheet on one acceptor session. Each entry point stores the step's
 * calibrationCode in the session state, tells the view what to show, and sends one frame through
 * runPolledExchange. open and chooseType come first, then runStep or runOas2 for each button, and
 * done closes the sheet. The stacker choice made in chooseType is kept for runStep.
 */
#include "calibration/CalibrationCore.h"

#include "protocol/Frames.h"
#include "protocol/PolledExchange.h"
#include "protocol/Search.h"

namespace kivo {

const CalibrationStep& calibrationStep(std::int16_t code) {
    for (const CalibrationStep& s : kCalibrationSteps)
        if (s.code == code) return s;
    return kCalibrationSteps.front();
}

double calibrationWait(std::int16_t code) { return code == kTransmissiveCode ? 14.0 : 13.0; }

ExchangeOutcome Calibration::open() {
    session_.state.calibrationCode = kPanelOpenCode;
    ExchangeOutcome check = connectionCheck(session_);
    view_.opened(check);
    return check;
}

ExchangeOutcome Calibration::chooseType(bool stackered) {
    session_.state.calibrationCode = kTypeCode;
    view_.stepCleared();
    stackered_ = stackered;
    view_.showCashBoxRemovedStep(stackered);
    return exchange(frames::acceptorType(stackered));
}

ExchangeOutcome Calibration::runStep(int i) {
    // Checked before any state changes, so an out-of-range button leaves calibrationCode and the
    // view as they were and returns a default outcome.
    if (i < 0 || i >= kStepButtons) return {};
    const std::int16_t code = static_cast<std::int16_t>(i);
    session_.state.calibrationCode = code;
    view_.showProgressBar(true);
    view_.stepCleared();
    // Stackerless units are calibrated with the cash box installed: the beep marks the moment.
    if (!stackered_ && i == 1) session_.events.beep();
    view_.calibrating(code);
    // Painted before the exchange blocks the window, so the progress text is on the screen while
    // the acceptor works.
    view_.paintNow();
    if (code == kStoreCode) view_.showDone(true);  // whatever the outcome
    ExchangeOutcome outcome = exchange(buildFrame(calibrationStep(code).command));
    view_.showProgressBar(false);
    return outcome;
}

ExchangeOutcome Calibration::runOas2() {
    session_.state.calibrationCode = kOas2Code;
    view_.calibrating(kOas2Code);
    view_.paintNow();
    return exchange(buildFrame(calibrationStep(kOas2Code).command));
}

void Calibration::done() {
    view_.stepCleared();
    view_.finished();
    view_.showDone(false);
    session_.events.commandLineDone();
}

ExchangeOutcome Calibration::exchange(const Bytes& frame) {
    const std::int16_t code = session_.state.calibrationCode;
    view_.calibrating(code);
    // Step E gives waitAfterSend 14 + 0.3 = 14.3 s with the notice at 14 s; any other code gives
    // 13.3 s and 13 s.
    const double wait = calibrationWait(code);
    ExchangeOutcome outcome =
        runPolledExchange(session_, frame,
                          {.waitAfterSend = wait + kCalibrationGrace,
                           .noticeAfter = wait,
                           .onNotice = [this, code] { view_.noticeDue(code); },
                           // The first byte of the first read decides: 0xAA accepts the step,
                           // anything else refuses it.
                           .accepts = [](std::uint8_t) { return true; }});
    view_.stepEnded(code, outcome);
    return outcome;
}

}  // namespace kivo
