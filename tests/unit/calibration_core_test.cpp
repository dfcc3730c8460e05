/*
 * Tests of the calibration panel, driven through a recording view on the simulated bench.
 * RecordingView stands in for the panel's boxes and logs texts, paints and bar changes, and
 * CalBench's write hook logs each frame into the same list, so tests can check the order of screen
 * updates against the writes. CalBench opens the panel first and notes how many frames that wrote,
 * so sent() returns only the frames of the step under test. The tests cover each step's frame and
 * result text, the time edges of the acknowledge wait, the capture flag, the stackerless beep,
 * Done, link-down and opening.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TestFixture.h"
#include "calibration/CalibrationCore.h"
#include "calibration/CalibrationWords.h"

using namespace kivo;

// Readable failure messages for texts.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Wire and screen constants restated, so that a changed constant is caught.
const QString kCalibrating = "Calibrating (please wait)";
const QString kNack = "*NACK - ERROR*";
const QString kNoResponse = "No Response";

// Records what the steps show, in order, with the writes on the line interleaved.
struct RecordingView final : CalibrationBoxes {
    explicit RecordingView(sim::RecordingDisplay& d) : display(d) {}
    void setProgressText(const QString& text) override {
        txCal = text;
        log("txCal=" + text);
    }
    void setResultText(const QString& text) override {
        txCalstat = text;
        // Keeps every result text, so a No Response later overwritten by a late acknowledge can
        // still be seen.
        calstatHistory << text;
        log("txCalstat=" + text);
    }
    void paintNow() override { log("paint"); }
    void showProgressBar(bool visible) override {
        progressBar = visible;
        log(visible ? "bar shown" : "bar hidden");
    }
    void showDone(bool visible) override { done = visible; }
    void showCashBoxRemovedStep(bool shown) override { cbRemoved = shown; }
    void showPanel() override { panel = true; }
    void hidePanel() override { panel = false; }
    void message(const QString& title, const QString& text) override {
        messageTitle = title;
        messageText = text;
        // Records whether Done was showing when the message came up.
        messageWhileDoneShown = done;
    }
    void setCommandLine(const QString& text) override { display.setCommandLine(text); }
    void resetCommandLine() override { display.resetCommandLine(); }
    // Events go into one list in call order, shared with CalBench's write hook.
    void log(const QString& event) { events.push_back(event.toStdString()); }

    QString txCal, txCalstat;
    QStringList calstatHistory;
    bool progressBar = false, done = false, cbRemoved = true, panel = false;
    QString messageTitle, messageText;
    bool messageWhileDoneShown = false;
    std::vector<std::string> events;
    sim::RecordingDisplay& display;
    // Declared last, so the view's other members exist before the wording is built from it.
    CalibrationWording wording{*this};
};

// An opened panel on the virtual clock with the simulated acceptor.
struct CalBench {
    CalBench() {
        // Opening writes frames of its own; their count is noted so sent() skips them.
        cal.open();
        opened = b.line().writes().size();
        // Each write is logged among the view's events, and the state at that moment is captured
        // for checks of what was shown or held while the frame went out.
        b.line().onWrite = [this](const Bytes& bytes) {
            view.log("write " + QString::fromStdString(toHex(bytes)));
            captureNotesAtWrite = b.state.captureNotes;
            beepsAtWrite = b.display.beeps;
            doneAtWrite = view.done;
            barAtWrite = view.progressBar;
        };
    }
    // Frames written since the panel opened.
    std::vector<Bytes> sent() {
        const auto& w = b.line().writes();
        return {w.begin() + static_cast<long>(opened), w.end()};
    }

    sim::Bench b;
    RecordingView view{b.display};
    Calibration cal{b.session, view.wording};
    std::size_t opened = 0;
    int captureNotesAtWrite = -1;
    int beepsAtWrite = -1;
    bool doneAtWrite = false;
    bool barAtWrite = false;
};

using Action = std::function<void(Calibration&)>;
// Wraps runStep so numbered steps can sit in a table beside the type choice and OAS (2).
Action step(int i) {
    return [i](Calibration& c) { c.runStep(i); };
}
const Action kStackered = [](Calibration& c) { c.chooseType(true); };
const Action kStackerless = [](Calibration& c) { c.chooseType(false); };
const Action kOas2 = [](Calibration& c) { c.runOas2(); };

}  // namespace

TEST(CalibrationSteps, EachButtonSendsItsFrameAndShowsItsTextOnAcknowledge) {
    struct Case {
        const char* button;
        Action press;
        const char* frame;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"Stackered", kStackered, "04 FC 9E 01 9F", 9, "Ready for OAS"},
        {"Stackerless", kStackerless, "04 FC 9E 00 9E", 9, "Ready for OAS"},
        {"OAS Cal (1)", step(0), "03 FD 96 96", 0, "OAS (1) OK"},
        {"CB Installed / Stackerless Cal", step(1), "03 FD 97 97", 1, "CB OK"},
        {"CB Removed Cal", step(2), "03 FD 98 98", 2, "CB REM OK"},
        {"IR && Blue Transmissive Cal", step(3), "03 FD 99 99", 3, "TRANS. OK"},
        {"IR Reflective Cal", step(4), "03 FD 9A 9A", 4, "IR REFL OK"},
        {"Blue Reflective Cal", step(5), "03 FD 9B 9B", 5, "BLUE REFL OK"},
        {"OAS Cal (2)", kOas2, "03 FD 96 96", 8, "OAS (2) OK"},
        {"Store Monitor Voltages", step(6), "03 FD 9C 9C", 6, "STORED"},
    };
    // A fresh bench per case, so frames and codes from one button cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        CalBench t;
        const int resets = t.b.display.commandLineResets;
        c.press(t.cal);
        ASSERT_EQ(t.sent().size(), 1u);
        EXPECT_EQ(toHex(t.sent()[0]), c.frame);
        EXPECT_EQ(t.b.state.calibrationCode, c.code);
        EXPECT_EQ(t.view.txCalstat, c.text);
        EXPECT_EQ(t.view.txCal, "");
        EXPECT_FALSE(t.view.progressBar);
        // Each press resets the command line once.
        EXPECT_EQ(t.b.display.commandLineResets, resets + 1);
    }
}

TEST(CalibrationSteps, OasCal2SendsWhatOasCal1SendsWithItsOwnText) {
    CalBench t;
    t.cal.runStep(0);
    const QString first = t.view.txCalstat;
    t.cal.runOas2();
    ASSERT_EQ(t.sent().size(), 2u);
    // OAS (2) writes the same frame as OAS (1); only the result text tells them apart.
    EXPECT_EQ(t.sent()[0], t.sent()[1]);
    EXPECT_EQ(first, "OAS (1) OK");
    EXPECT_EQ(t.view.txCalstat, "OAS (2) OK");
}

TEST(CalibrationSteps, ProgressIsPaintedBeforeTheFrameGoesOut) {
    struct Case {
        const char* button;
        Action press;
        bool bar;
    };
    // Step 3 shows the bar while the frame goes out and OAS (2) does not; both hide it by the end.
    for (const Case& c : {Case{"btcal 3", step(3), true}, Case{"OAS Cal (2)", kOas2, false}}) {
        SCOPED_TRACE(c.button);
        CalBench t;
        c.press(t.cal);
        const auto& e = t.view.events;
        const auto painted = std::find(e.begin(), e.end(), "paint");
        const auto written = std::find_if(
            e.begin(), e.end(), [](const std::string& s) { return s.rfind("write", 0) == 0; });
        ASSERT_NE(painted, e.end());
        ASSERT_NE(written, e.end());
        // The paint must come before the first write, straight after the progress text is set.
        EXPECT_LT(painted, written);
        EXPECT_EQ(*std::prev(painted), "txCal=" + kCalibrating.toStdString());
        EXPECT_EQ(t.barAtWrite, c.bar);
        EXPECT_FALSE(t.view.progressBar);
    }
}

TEST(CalibrationExchange, TimeEdgesOfTheWaitAndItsGrace) {
    struct Case {
        const char* what;
        Action press;
        double answerAt;  // seconds after the frame
        std::optional<std::uint8_t> refusal;
        const char* text;
        bool noResponseSeen;
        bool answerLeftWaiting;
    };
    // Step 0 shows No Response before 13.2 s yet still takes the answer at 13.2 s; step 3 takes
    // 13.5 s without No Response and 14.2 s after it, but not 14.5 s; step 4, OAS (2) and the type
    // choice do not take 13.5 s.
    const Case cases[] = {
        {"step B, ack at 13.2 s", step(0), 13.2, {}, "OAS (1) OK", true, false},
        {"step B, refusal at 13.2 s", step(0), 13.2, 0x55, "*NACK - ERROR*", true, false},
        {"step E, ack at 13.5 s", step(3), 13.5, {}, "TRANS. OK", false, false},
        {"step E, ack at 14.2 s", step(3), 14.2, {}, "TRANS. OK", true, false},
        {"step E, ack at 14.5 s", step(3), 14.5, {}, "No Response", true, true},
        {"step F, ack at 13.5 s", step(4), 13.5, {}, "No Response", true, true},
        {"step H, ack at 13.5 s", kOas2, 13.5, {}, "No Response", true, true},
        {"type choice, ack at 13.5 s", kStackered, 13.5, {}, "No Response", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CalBench t;
        t.b.model().calibrationDelay = c.answerAt;
        t.b.model().faults.refusal = c.refusal;
        c.press(t.cal);
        EXPECT_EQ(t.view.txCalstat, c.text);
        EXPECT_EQ(t.view.txCal, "");
        EXPECT_EQ(t.view.calstatHistory.contains(kNoResponse), c.noResponseSeen);
        // An answer that came too late stays unread on the port after two idle seconds.
        t.b.rig.idle(2.0);
        EXPECT_EQ(t.b.rig.port.bytesWaiting() > 0, c.answerLeftWaiting);
        // Each case writes its frame exactly once.
        EXPECT_EQ(t.sent().size(), 1u);
    }
}

TEST(CalibrationExchange, OnlyTheFirstByteOfTheFirstReadCounts) {
    struct Case {
        Bytes answer;
        const char* text;
    };
    // Only the first byte of the first read decides: 00 AA is a refusal, AA 00 an acknowledge.
    for (const Case& c : {Case{{0x00, 0xAA}, "*NACK - ERROR*"}, Case{{0xAA, 0x00}, "OAS (1) OK"}}) {
        SCOPED_TRACE(toHex(c.answer));
        CalBench t;
        t.b.model().faults.silent = true;
        // Scheduled one second after the step's own write, so the answer is not stale.
        t.b.line().onWrite = [&t, &c](const Bytes&) {
            t.b.model().sendRaw(t.b.now() + 1.0, c.answer);
        };
        t.cal.runStep(0);
        EXPECT_EQ(t.view.txCalstat, c.text);
    }
}

TEST(CalibrationExchange, AStaleAcknowledgeWaitingBeforeTheStepDoesNotCount) {
    CalBench t;
    t.b.model().faults.silent = true;
    // The byte arrives and waits before the step, which discards it, so no acknowledge is seen.
    t.b.model().sendRaw(t.b.now(), {0xAA});
    t.b.rig.idle(0.1);
    ASSERT_EQ(t.b.rig.port.bytesWaiting(), 1);
    t.cal.runStep(0);
    EXPECT_EQ(t.view.txCalstat, kNoResponse);
}

TEST(CalibrationExchange, HoldsTheCaptureFlagAtZeroAndRestoresIt) {
    CalBench t;
    t.b.state.captureNotes = 1;
    t.cal.runStep(4);
    // The capture flag is 0 while the frame goes out and back to 1 afterwards.
    EXPECT_EQ(t.captureNotesAtWrite, 0);
    EXPECT_EQ(t.b.state.captureNotes, 1);
}

TEST(CalibrationSteps, StackerlessHidesCbRemovedAndBeepsBeforeStepC) {
    struct Case {
        const char* what;
        Action type;
        int stepIndex;
        bool cbRemoved;
        int beeps;
    };
    const Case cases[] = {
        {"stackerless, step C", kStackerless, 1, false, 1},
        {"stackerless, step B", kStackerless, 0, false, 0},
        {"stackered, step C", kStackered, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CalBench t;
        c.type(t.cal);
        EXPECT_EQ(t.view.cbRemoved, c.cbRemoved);
        t.cal.runStep(c.stepIndex);
        // The beep comes before the frame goes out, and only for step index 1 after a stackerless
        // choice.
        EXPECT_EQ(t.beepsAtWrite, c.beeps);
        EXPECT_EQ(t.b.display.beeps, c.beeps);
    }
}

TEST(CalibrationSteps, StoreMonitorVoltagesOffersDoneAtOnceEvenWithoutAnAnswer) {
    CalBench t;
    t.b.model().faults.silent = true;
    t.cal.runStep(6);
    // Done is already shown when the frame is written, and stays even when no answer comes.
    EXPECT_TRUE(t.doneAtWrite);
    EXPECT_TRUE(t.view.done);
    EXPECT_EQ(t.view.txCalstat, kNoResponse);
}

TEST(CalibrationSteps, DoneEndsWithTheRunCurrencyMessage) {
    CalBench t;
    t.cal.runStep(6);
    const int resets = t.b.display.commandLineResets;
    t.cal.done();
    EXPECT_EQ(t.view.messageTitle, "Run Currency");
    const QString words = "RUN ONE OF EACH DENOMINATION to verify acceptance";
    // 19 spaces, the 49 characters of the words and 14 spaces make 82.
    EXPECT_EQ(t.view.messageText, QString(19, ' ') + words + QString(14, ' '));
    EXPECT_EQ(t.view.messageText.size(), 82);
    EXPECT_FALSE(t.view.panel);
    EXPECT_FALSE(t.view.done);
    EXPECT_EQ(t.view.txCal, "");
    EXPECT_EQ(t.view.txCalstat, "");
    EXPECT_EQ(t.b.display.commandLineResets, resets + 1);
}

TEST(CalibrationSteps, LinkDownSendsNothingAndLeavesTheProgressText) {
    struct Case {
        const char* what;
        Action press;
        const char* txCal;
    };
    const Case cases[] = {
        {"btcal 2", step(2), "Calibrating (please wait)"},
        {"OAS Cal (2)", kOas2, "Calibrating (please wait)"},
        {"type choice", kStackerless, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CalBench t;
        t.b.state.linkOpen = 0;
        t.b.state.captureNotes = 1;
        const int resets = t.b.display.commandLineResets;
        c.press(t.cal);
        EXPECT_TRUE(t.sent().empty());
        // Step buttons leave the progress text they set before finding the link down; the type
        // choice sets none.
        EXPECT_EQ(t.view.txCal, c.txCal);
        EXPECT_EQ(t.view.txCalstat, "");
        EXPECT_FALSE(t.view.progressBar);
        EXPECT_EQ(t.b.state.captureNotes, 1);
        EXPECT_EQ(t.b.display.commandLineResets, resets + 1);
    }
}

TEST(CalibrationOpening, VerifiesTheConnectionAndClearsThePanel) {
    CalBench t;
    t.cal.runStep(6);
    t.cal.chooseType(false);
    t.cal.open();
    // Opening's connection check leaves calibration code 7, whose ack text is ACK.
    EXPECT_EQ(t.b.state.calibrationCode, 7);
    EXPECT_EQ(calibrationAckText(7), "ACK");
    EXPECT_EQ(t.b.display.status(), "Connection Verified");
    EXPECT_EQ(t.b.display.commandLine(), "");
    EXPECT_TRUE(t.view.panel);
    EXPECT_FALSE(t.view.done);
    EXPECT_EQ(t.view.txCal, "");
    EXPECT_EQ(t.view.txCalstat, "");
    EXPECT_FALSE(t.view.cbRemoved);  // the type chosen before stays
}

TEST(CalibrationOpening, WithoutAnAcceptorSaysSoInTheCommandLine) {
    sim::Bench b;
    b.model().faults.silent = true;
    RecordingView view{b.display};
    Calibration cal{b.session, view.wording};
    cal.open();
    // A silent acceptor still opens the panel, with the failure shown in the status and the
    // command line.
    EXPECT_EQ(b.display.status(), "Connection Not Verified");
    EXPECT_EQ(b.display.commandLine(), "Acceptor not found");
    EXPECT_TRUE(view.panel);
}

TEST(CalibrationExchange, APortClosedUnderARaisedLinkFlagGivesNoResponseAtOnce) {
    CalBench t;
    t.b.rig.port.close();
    const double start = t.b.now();
    t.cal.runStep(3);
    EXPECT_EQ(t.view.txCalstat, kNoResponse);
    EXPECT_EQ(t.view.txCal, "");
    EXPECT_LT(t.b.now() - start, 1.0);  // not the 14.3 s of an unanswered step
    EXPECT_TRUE(t.sent().empty());
}
