#pragma once
#include <QString>
#include <array>
#include <cstdint>

#include "line/Bytes.h"
#include "protocol/Outcome.h"
#include "protocol/Session.h"

namespace kivo {

// What the calibration steps tell their panel while they run, as values; the panel words them.
class CalibrationView {
  public:
    virtual ~CalibrationView() = default;
    // The panel opens after the connection check (acknowledged: the acceptor is there).
    virtual void opened(const ExchangeOutcome& check) = 0;
    virtual void stepCleared() = 0;  // nothing of an earlier step is shown
    // Step `code` (calibrationCode) is running; no answer yet.
    virtual void calibrating(std::int16_t code) = 0;
    virtual void noticeDue(std::int16_t code) = 0;  // no answer by the step's wait
    virtual void stepEnded(std::int16_t code, const ExchangeOutcome& outcome) = 0;
    // Paints the panel at once: the exchange that follows blocks the window.
    virtual void paintNow() = 0;
    virtual void showProgressBar(bool visible) = 0;  // ProgressBar1, always at 0
    virtual void showDone(bool visible) = 0;         // Command1 "Done"
    // "CB Removed Cal" (btcal 2): shown for a stackered acceptor.
    virtual void showCashBoxRemovedStep(bool shown) = 0;
    // "Done": the panel closes with the reminder to run currency (returns once it is read).
    virtual void finished() = 0;
};

// One step of the sheet, B to I, in panel order.
struct CalibrationStep {
    char letter;
    std::int16_t code;     // calibrationCode while the step runs
    std::uint8_t command;  // calibration step command, no data
};

// btcal i is the step whose code is i; btOAS2 0 is step H.
inline constexpr std::array<CalibrationStep, 8> kCalibrationSteps{{
    {'B', 0, 0x96},
    {'C', 1, 0x97},
    {'D', 2, 0x98},
    {'E', 3, 0x99},
    {'F', 4, 0x9A},
    {'G', 5, 0x9B},
    {'H', 8, 0x96},
    {'I', 6, 0x9C},
}};

constexpr std::int16_t kPanelOpenCode = 7;  // calibrationCode right after opening: no step uses it
constexpr std::int16_t kTypeCode = 9;       // calibrationCode of the acceptor type choice
constexpr std::int16_t kOas2Code = 8;       // calibrationCode of step H
constexpr std::int16_t kTransmissiveCode = 3;  // step E, the one with the longer wait
constexpr std::int16_t kStoreCode = 6;         // step I, after which "Done" is offered
constexpr int kStepButtons = 7;                // btcal 0 to 6

// The step run with this code (calibrationCode); step B for a code no step has.
const CalibrationStep& calibrationStep(std::int16_t code);

// Seconds the exchange waits for an answer before "No Response" (step E measures longer).
double calibrationWait(std::int16_t code);
constexpr double kCalibrationGrace = 0.3;  // a late answer still counts for this long

// The calibration sheet: opening, acceptor type, steps B to I, "Done", and the exchange that
// runs one step on the acceptor.
class Calibration {
  public:
    Calibration(Session& session, CalibrationView& view) : session_(session), view_(view) {}

    // Menu "Calibrate": the connection check's outcome (acknowledged: the acceptor is there).
    ExchangeOutcome open();
    ExchangeOutcome chooseType(bool stackered);  // "Stackered" / "Stackerless"
    // btcal i, 0 to 6 (steps B to G and I); a number outside them sends nothing (LinkDown).
    ExchangeOutcome runStep(int i);
    ExchangeOutcome runOas2();  // btOAS2 0, step H
    void done();                // "Done"

    // Sends the frame once and tells the step's end (or, from the wait on, the notice).
    ExchangeOutcome exchange(const Bytes& frame);

    // The acceptor type last chosen; a stackerless unit is calibrated with its cash box in.
    bool stackered() const { return stackered_; }

  private:
    Session& session_;
    CalibrationView& view_;
    bool stackered_ = true;
};

}  // namespace kivo
