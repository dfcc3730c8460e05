/*
 * Runs one calibration step from the command line. parse turns a single letter into CalibrateArgs
 * after checking it against kCalibrationSteps. run drives Calibration through a view that ignores
 * every callback: it connects, chooses the acceptor type and runs the step inside station.run. It
 * then turns the last outcome into a verdict and figures, adding the step's caption for describe.
 */
#include "calibration/CalibrationCore.h"
#include "cli/Arguments.h"
#include "cli/Words.h"
#include "cli/commands/Commands.h"
#include "operations/Operations.h"
#include "station/Station.h"
#include "verdict/Verdicts.h"
#include "words/Vocabulary.h"

namespace kivo::cli {

namespace {
// The calibration sheet without a sheet: the command line reads the outcome values.
struct NoSheet final : CalibrationView {
    // Every callback is empty: the result comes from the outcomes the calibration calls return,
    // not from anything the view is told.
    void opened(const ExchangeOutcome&) override {}
    void stepCleared() override {}
    void calibrating(std::int16_t) override {}
    void noticeDue(std::int16_t) override {}
    void stepEnded(std::int16_t, const ExchangeOutcome&) override {}
    void paintNow() override {}
    void showProgressBar(bool) override {}
    void showDone(bool) override {}
    void showCashBoxRemovedStep(bool) override {}
    void finished() override {}
};

// When nothing is parsed, the step defaults to 'B' and the acceptor to stackered.
struct CalibrateArgs final : ArgsOf<CalibrateArgs> {
    char step = 'B';
    bool stackerless = false;
    QStringList print() const override;
    bool operator==(const CalibrateArgs&) const = default;
};

// Searches kCalibrationSteps in order and returns the first step with that letter, or null when
// none has it.
const CalibrationStep* stepOf(char letter) {
    for (const CalibrationStep& s : kCalibrationSteps)
        if (s.letter == letter) return &s;
    return nullptr;
}

std::optional<Refusal> parse(const QStringList& words, ParsedArgs& args) {
    Words w;
    if (auto r = sortWords(words, "calibrate", {{"--stackerless", false}}, w)) return r;
    // With no word the message asks for a letter; with several, it quotes the second word as the
    // extra one.
    if (w.positional.size() != 1)
        return Refusal{w.positional.isEmpty()
                           ? QStringLiteral("calibrate takes one step letter from B to I")
                           : "calibrate takes one step letter from B to I, not also " +
                                 quoted(w.positional.value(1))};
    const QString v = w.positional.front();
    // Lower case is taken as upper case ("c" becomes 'C'). A word of any other length becomes '\0'
    // and is left to stepOf to reject.
    const char letter = v.size() == 1 ? v.front().toUpper().toLatin1() : '\0';
    if (!stepOf(letter))
        return Refusal{"calibrate takes one step letter from B to I, not " + quoted(v)};
    CalibrateArgs a;
    a.step = letter;
    a.stackerless = w.options.count(QStringLiteral("--stackerless")) > 0;
    args = a;
    return std::nullopt;
}

QStringList CalibrateArgs::print() const {
    const auto& a = *this;
    QStringList out{QString(QLatin1Char(a.step))};
    if (a.stackerless) out << QStringLiteral("--stackerless");
    return out;
}

Result run(PortContext& c, const Args& args) {
    const auto& a = args.as<CalibrateArgs>();
    // Dereferenced without a check, because parse keeps only letters that stepOf finds.
    const CalibrationStep& step = *stepOf(a.step);
    NoSheet view;
    Calibration calibration(c.station.session(), view);
    ExchangeOutcome o;
    c.station.run([&] {
        c.enterStep(words::actionPlace(words::ActionPlace::ConnectionCheck));
        (void)calibration.open();
        c.enterStep(words::actionPlace(words::ActionPlace::AcceptorType));
        o = calibration.chooseType(!a.stackerless);
        // When the type choice is not acknowledged, o keeps that outcome, and the step is neither
        // entered nor run.
        if (!o.acknowledged()) return;
        c.enterStep(words::actionPlace(words::ActionPlace::CalibrationStep, step.letter));
        // The step whose code is kOas2Code has its own run; every other step goes through runStep
        // with its code.
        o = step.code == kOas2Code ? calibration.runOas2() : calibration.runStep(step.code);
    });
    // The verdict and reason come from the step letter and the last outcome, which is the type
    // choice's when that failed.
    const operation::CalibrationStepResult done = operation::calibrationStepResult(step.letter, o);
    Result r = resultOf(c, "calibrate", done.verdict, done.reason);
    // The figures are replaced whole by the step result's JSON; the caption is added afterwards,
    // because describe reads it.
    r.data = done.toJson();
    r.data[QStringLiteral("caption")] = words::calibrationStepName(step.code);
    return r;
}
}  // namespace

Command calibrateCommand() {
    return {.name = "calibrate",
            .usage = "STEP [--stackerless]",
            .help =
                "one calibration step, STEP a letter B-I (B \"OAS Cal (1)\" ... I \"Store "
                "Monitor\nVoltages\"), after the acceptor type (stackered unless "
                "--stackerless)",
            .parse = parse,
            .run = run,
            .describe =
                [](const Result& r) {
                    return r.data[QStringLiteral("caption")].toString() + QStringLiteral(" done");
                },
            .flags = kOnPorts};
}

}  // namespace kivo::cli
