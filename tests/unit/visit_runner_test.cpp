/*
 * Tests runVisit, which runs a procedure's steps in order through a set of executors and stops at
 * the first step that is not ok, and the helpers that turn its VisitResult into JSON, an exit
 * status and a stop description. FakeStation stands in for a front end. Each executor logs its
 * call, advances a VirtualClock by a fixed time and returns the result the test scripted. The
 * tests can then check which commands ran, in what order, the reason text, the step list and the
 * measured seconds. markStopped is checked to rewrite results into one interrupted form, wherever
 * the stop happened.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <functional>

#include "line/Clock.h"
#include "visit/Visit.h"

using namespace kivo;
using namespace kivo::visit;

namespace {

// Front-end commands that answer as told, take their time on the virtual clock and log calls.
struct FakeStation {
    // Each executor advances this clock by a fixed amount (status 0.5 s, flash 60 s, send and read
    // 0.25 s each, code 1 s), so step and visit seconds are exact.
    VirtualClock clock;
    QStringList calls;
    // Model 1, firmware "K4A 1.05" and no faults, with a default run that the all-ok row shows
    // counts as ok.
    StatusRun status{{}, StatusFacts{.model = 1, .firmware = "K4A 1.05", .faults = {}}};
    StepRun flash;
    StepRun send;
    ConfigReadRun readBack;
    StepRun code;
    // Compared with started, the number of steps begun: 1 asks for a stop once the first step has
    // started, which is before the second step runs.
    int stopBefore = -1;  // the step before which a stop is asked (-1: never)
    int started = 0;

    StepExecutors executors() {
        StepExecutors e;
        e.status = [this] {
            calls << "status";
            clock.advance(0.5);
            return status;
        };
        e.flash = [this](const Step& s) {
            calls << "flash " + s.file;
            clock.advance(60);
            return flash;
        };
        e.sendConfig = [this](const Profile& p) {
            calls << QStringLiteral("config %1").arg(p.hostInterface);
            clock.advance(0.25);
            return send;
        };
        e.readConfig = [this] {
            calls << "read";
            clock.advance(0.25);
            return readBack;
        };
        e.storeCode = [this](const QString& c) {
            calls << "code " + c;
            clock.advance(1);
            return code;
        };
        // True only when exactly stopBefore steps have started, so -1 never matches.
        e.stopRequested = [this] { return started == stopBefore; };
        e.stepStarted = [this](int, const Step&) { ++started; };
        return e;
    }
};

const Profile kSent{.hostInterface = 1, .pulsesPerDollar = 0};

// Wraps the steps in a procedure named "K4 line"; that name appears as "procedure" in the result's
// JSON.
Procedure line(std::vector<Step> steps) {
    return Procedure{.name = "K4 line", .path = {}, .sha256 = "ab12", .steps = std::move(steps)};
}
// No models: any model.
Step status(const std::vector<std::uint8_t>& models = {}, bool noFaults = false) {
    // No models gives nullopt, so any model passes; noFaults makes reported faults fail the step.
    return Step{.kind = StepKind::Status,
                .models = models.empty() ? std::nullopt : std::optional(models),
                .noFaults = noFaults};
}
// An empty skipIf never skips. Otherwise the flash is skipped when the status firmware matches
// skipIf; a trailing space in the firmware still matches.
Step flash(const char* skipIf = "") {
    return Step{.kind = StepKind::Flash, .file = "/fw/K4A106.PDB", .skipIfRevision = skipIf};
}
Step configure(bool verify) {
    // With verify, sending is followed by a read back whose bytes must equal kSent's wire bytes.
    return Step{.kind = StepKind::Config, .profile = kSent, .verify = verify};
}
Step code() { return Step{.kind = StepKind::Code}; }

}  // namespace

// Each row scripts the fake, runs the steps and checks the verdict, the logged calls in order, the
// reason and the exit status, and optionally which steps were skipped. Reasons are prefixed "step
// N (kind): " with N counted from 1.
TEST(VisitRunner, StepsInOrderUntilTheFirstThatIsNotOk) {
    struct Row {
        const char* name;
        std::function<void(FakeStation&)> script;
        std::vector<Step> steps;
        Verdict verdict;
        QStringList calls;
        const char* reason = "";
        std::vector<bool> skipped = {};
    };
    const auto refusedAt100 = [](FakeStation& f) {
        f.flash = {Verdict::Refused, "error at packet 100", {{"packet", 100}}};
    };
    // The all-ok row's read back returns exactly these bytes, so its verify passes.
    const config::ConfigBytes same = wireBytes(kSent);
    const Row rows[] = {
        {"all ok",
         [same](FakeStation& f) { f.readBack.wire = same; },
         {status({1, 2}, true), flash(), configure(true), code()},
         Verdict::Ok,
         {"status", "flash /fw/K4A106.PDB", "config 1", "read", "code K4-000123"}},
        {"a refused packet ends the visit",
         refusedAt100,
         {status(), flash(), configure(false), code()},
         Verdict::Refused,
         {"status", "flash /fw/K4A106.PDB"},
         "step 2 (flash): error at packet 100"},
        {"skipped by revision",
         [](FakeStation& f) { f.status.facts->firmware = "K4A 1.06 "; },
         {status(), flash("K4A 1.06"), code()},
         Verdict::Ok,
         {"status", "code K4-000123"},
         "",
         {false, true, false}},
        {"other revision is flashed",
         {},
         {status(), flash("K4A 1.06")},
         Verdict::Ok,
         {"status", "flash /fw/K4A106.PDB"}},
        {"revision asked for when no status came first",
         [](FakeStation& f) { f.status.facts->firmware = "K4A 1.06"; },
         {flash("K4A 1.06"), flash("K4A 1.06")},
         Verdict::Ok,
         {"status"},
         "",
         {true, true}},
        {"revision not answered ends the flash step",
         [](FakeStation& f) {
             // Status gives no answer and no facts; a flash that needs the revision then ends with
             // that verdict and reason, and the code step never runs.
             f.status = {{Verdict::NoResponse, "no response", {}}, std::nullopt};
         },
         {flash("K4A 1.06"), code()},
         Verdict::NoResponse,
         {"status"},
         "step 1 (flash): no response"},
        {"model not allowed",
         [](FakeStation& f) { f.status.facts->model = 3; },
         {status({1, 2}), flash()},
         Verdict::CheckFailed,
         {"status"},
         "step 1 (status): model 3 not allowed (1, 2)"},
        {"faults present",
         [](FakeStation& f) {
             // With noFaults asked, the reason lists the fault names joined by ", ".
             f.status.facts->faults = {"Stacker Full", "Cash Box Removed"};
         },
         {status({}, true), flash()},
         Verdict::CheckFailed,
         {"status"},
         "step 1 (status): faults present: Stacker Full, Cash Box Removed"},
        {"faults allowed when not asked",
         [](FakeStation& f) { f.status.facts->faults = {"Stacker Full"}; },
         {status()},
         Verdict::Ok,
         {"status"}},
        {"configuration read back different",
         [](FakeStation& f) {
             // The last byte differs from kSent's "00 00 00 00 0F FF", so the check fails and the
             // reason quotes both byte strings in hex.
             f.readBack.wire = config::ConfigBytes{0x00, 0x00, 0x00, 0x00, 0x0F, 0xFE};
         },
         {configure(true), code()},
         Verdict::CheckFailed,
         {"config 1", "read"},
         "step 1 (config): configuration read back differs: sent 00 00 00 00 0F FF, read 00 00 00 "
         "00 0F FE"},
        {"configuration not read back",
         [](FakeStation& f) {
             f.readBack.run = {Verdict::NoResponse, "no response", {}};
         },
         {configure(true)},
         Verdict::NoResponse,
         {"config 1", "read"},
         "step 1 (config): no response"},
        {"configuration refused is not read back",
         [](FakeStation& f) {
             // A refused send ends the step before any read back, so only "config 1" is logged.
             f.send = {Verdict::Refused, "refused (0x55)", {}};
         },
         {configure(true)},
         Verdict::Refused,
         {"config 1"},
         "step 1 (config): refused (0x55)"},
        {"stopped between steps",
         [](FakeStation& f) { f.stopBefore = 1; },
         {status(), flash(), code()},
         Verdict::Interrupted,
         {"status"},
         "interrupted"},
        {"interrupted inside a step",
         [](FakeStation& f) {
             // A stop reported inside a step keeps that step's own reason, while a stop between
             // steps gives just "interrupted".
             f.flash = {Verdict::Interrupted, "interrupted at packet 7", {}};
         },
         {flash(), code()},
         Verdict::Interrupted,
         {"flash /fw/K4A106.PDB"},
         "step 1 (flash): interrupted at packet 7"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeStation f;
        if (r.script) r.script(f);
        // unit is the code that storeCode writes, which is why calls show "code K4-000123".
        const VisitResult v = runVisit(line(r.steps), {.port = "/dev/ttyUSB0", .unit = "K4-000123"},
                                       f.executors(), f.clock);
        EXPECT_EQ(v.verdict, r.verdict);
        EXPECT_EQ(f.calls, r.calls);
        EXPECT_EQ(v.reason.toStdString(), r.reason);
        EXPECT_EQ(v.exit(), exitStatus(r.verdict));
        if (!r.skipped.empty()) {
            ASSERT_EQ(v.steps.size(), r.skipped.size());
            for (std::size_t i = 0; i < r.skipped.size(); ++i)
                EXPECT_EQ(v.steps[i].skipped, r.skipped[i]);
        }
        // Steps after the one that ended the visit do not appear.
        if (r.verdict != Verdict::Ok && r.verdict != Verdict::Interrupted) {
            EXPECT_EQ(v.steps.back().verdict, r.verdict);
        }
    }
}

// The code step is refused as step 3, so the final status never runs and stepEnded fires for steps
// 0, 1 and 2 only. Firmware "K4A 1.05" does not match "K4A 1.06", so the flash runs: 0.5 + 60 + 1
// = 61.5 s.
TEST(VisitRunner, SecondsOnTheClockAndTheResultAsJson) {
    FakeStation f;
    // The flash's extras include "port", but the expected JSON shows no port inside the step; only
    // the visit's own port appears, at the top level.
    f.flash = {Verdict::Ok, {}, {{"packets", 480}, {"port", "ignored"}, {"image_sha256", "cd"}}};
    f.status.run.extra = {{"model", 1}, {"firmware", "K4A 1.05"}};
    f.code = {Verdict::Refused, "refused (0x00)", {{"code", "K4-000123"}}};
    std::vector<int> ended;
    StepExecutors e = f.executors();
    e.stepEnded = [&](int i, const StepResult&) { ended.push_back(i); };
    const VisitResult v = runVisit(line({status(), flash("K4A 1.06"), code(), status()}),
                                   {.port = "/dev/ttyUSB0", .unit = "K4-000123"}, e, f.clock);
    EXPECT_EQ(ended, (std::vector<int>{0, 1, 2}));
    EXPECT_DOUBLE_EQ(v.seconds, 61.5);
    ASSERT_EQ(v.steps.size(), 3u);
    EXPECT_DOUBLE_EQ(v.steps[1].seconds, 60.0);

    // Compact JSON with sorted keys: exit 1 for refused, and each step carries do, outcome,
    // seconds and its extras. A step has a reason only when it is not ok.
    const QJsonObject json = toJson(v);
    EXPECT_EQ(
        QJsonDocument(json).toJson(QJsonDocument::Compact),
        R"j({"command":"run","exit":1,"outcome":"refused","port":"/dev/ttyUSB0",)j"
        R"j("procedure":"K4 line","reason":"step 3 (code): refused (0x00)","seconds":61.5,)j"
        R"j("steps":[{"do":"status","firmware":"K4A 1.05","model":1,"outcome":"ok","seconds":0.5},)j"
        R"j({"do":"flash","image_sha256":"cd","outcome":"ok","packets":480,"seconds":60},)j"
        R"j({"code":"K4-000123","do":"code","outcome":"refused","reason":"refused (0x00)",)j"
        R"j("seconds":1}],"unit":"K4-000123"})j");
}

TEST(VisitRunner, AnOkVisitLeavesOutReasonAndASkipIsMarked) {
    FakeStation f;
    f.status.facts->firmware = "K4A 1.06";
    // The status fact matches skipIf, so the only step is a skipped flash and the visit is ok.
    const VisitResult v =
        runVisit(line({flash("K4A 1.06")}), {.port = "sim", .unit = {}}, f.executors(), f.clock);
    const QJsonObject json = toJson(v);
    // An ok visit leaves out reason, and an empty unit leaves out unit.
    EXPECT_FALSE(json.contains("reason"));
    EXPECT_FALSE(json.contains("unit"));
    EXPECT_EQ(json["outcome"], "ok");
    EXPECT_EQ(json["exit"], 0);
    const QJsonObject step = json["steps"].toArray()[0].toObject();
    EXPECT_EQ(step["skipped"], true);
    // The skipped step records the firmware that decided the skip.
    EXPECT_EQ(step["firmware"], "K4A 1.06");
    EXPECT_EQ(step["outcome"], "ok");
}

TEST(VisitRunner, FactsOfAStatusReport) {
    StatusReport report;
    report.modelCode = 4;
    report.revisionCode = "K4A";
    report.version = "1.06";
    report.faults = {{2, 7}, {3, 0}};
    const auto words = [](const Fault& f) {
        return QStringLiteral("fault %1.%2").arg(f.flagByte).arg(f.bit);
    };
    // Firmware is revisionCode and version joined by a space; each fault is rendered by the given
    // words function, in the report's order.
    const StatusFacts facts = statusFacts(report, words);
    EXPECT_EQ(facts.model, 4);
    EXPECT_EQ(facts.firmware, "K4A 1.06");
    EXPECT_EQ(facts.faults, (QStringList{"fault 2.7", "fault 3.0"}));
}

// A stopped visit is named the same wherever it stopped and whichever front end stopped it: the
// visit interrupted during its step, the step interrupted (at its flash packet when it had one).
TEST(VisitRunner, AStoppedVisitIsNamedInOnePlace) {
    // Rows cover the stop points: during the search before any step (a port error result built by
    // hand), at the start of a step, and inside a step. A stopped step's reason becomes
    // "interrupted at packet N" when its extras hold a packet and "interrupted" otherwise,
    // whatever verdict it had.
    const struct {
        const char* name;
        std::function<void(FakeStation&)> script;
        bool searched;
        const char* where;
        const char* reason;
        const char* stepReason;  // the last step's; empty: it stays ok, or none ran
    } rows[] = {
        {"during the search", nullptr, false, "the search", "interrupted during the search", ""},
        {"between steps", [](FakeStation& f) { f.stopBefore = 1; }, true,
         "the start of step 2 (flash)", "interrupted during the start of step 2 (flash)", ""},
        {"a flash's wait cut short",
         [](FakeStation& f) {
             f.flash = {Verdict::PortError, "port lost at packet 20: interrupted", {}};
             f.flash.extra["packet"] = 20;
         },
         true, "step 2 (flash)", "interrupted during step 2 (flash)", "interrupted at packet 20"},
        {"a flash stopped between packets",
         [](FakeStation& f) {
             f.flash = {Verdict::Interrupted, "interrupted before packet 7", {}};
             f.flash.extra["packet"] = 7;
         },
         true, "step 2 (flash)", "interrupted during step 2 (flash)", "interrupted at packet 7"},
        {"a code's exchange cut short",
         [](FakeStation& f) {
             f.code = {Verdict::NoResponse, "no response", {}};
         },
         true, "step 3 (code)", "interrupted during step 3 (code)", "interrupted"},
    };
    const Procedure p = line({status(), flash(), code()});
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FakeStation f;
        if (r.script) r.script(f);
        VisitResult v;
        // Without a search, the hand-built port error "interrupted" stands for a stop before any
        // step ran, so v.steps stays empty.
        if (r.searched) {
            v = runVisit(p, {.port = "/dev/ttyUSB0", .unit = "K4-000123"}, f.executors(), f.clock);
        } else {
            v.verdict = Verdict::PortError;
            v.reason = "interrupted";
        }
        // markStopped returns the place, stores it in stoppedAt and changes the verdict to
        // Interrupted; toJson writes the place under "step".
        EXPECT_EQ(markStopped(v, p).toStdString(), r.where);
        EXPECT_EQ(v.stoppedAt.toStdString(), r.where);
        EXPECT_EQ(toJson(v)["step"].toString().toStdString(), r.where);
        EXPECT_EQ(v.verdict, Verdict::Interrupted);
        EXPECT_EQ(v.reason.toStdString(), r.reason);
        if (*r.stepReason) {
            EXPECT_EQ(v.steps.back().verdict, Verdict::Interrupted);
            EXPECT_EQ(v.steps.back().reason.toStdString(), r.stepReason);
        } else if (!v.steps.empty()) {
            EXPECT_EQ(v.steps.back().verdict, Verdict::Ok);
        }
    }
}
