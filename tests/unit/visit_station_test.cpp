// A visit's steps run by the engine on the simulated acceptor, on the virtual clock.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "QuietViews.h"
#include "TestFixture.h"
#include "flash_files.h"
#include "protocol/CodeEntry.h"
#include "status/StatusReport.h"
#include "status/StatusWords.h"
#include "visit/Visit.h"

using namespace kivo;
using namespace kivo::visit;
using kivo::sim::Bench;

namespace {

StepRun exchanged(const ExchangeOutcome& o) {
    if (o.acknowledged()) return {};
    return {o.answered() ? Verdict::Refused : Verdict::NoResponse,
            QStringLiteral("not acknowledged"),
            {}};
}

// The commands of the steps on the bench's session, as a front end would give them.
StepExecutors onBench(Bench& b, test::QuietProgramView& view,
                      std::function<void()> afterConfigSent = {}) {
    StepExecutors e;
    e.status = [&b] {
        const StatusOutcome o = requestStatus(b.session);
        if (!o.report) return StatusRun{{Verdict::NoResponse, "no response", {}}, std::nullopt};
        return StatusRun{
            {}, statusFacts(*o.report, [](const Fault& f) { return faultText(f).trimmed(); })};
    };
    e.flash = [&b, &view](const Step& step) {
        b.state.FlashPath = step.file;
        const FlashOutcome o = programmingRun(b.session, view);
        return o.end == FlashEnd::Verified
                   ? StepRun{Verdict::Ok, {}, {{"packets", o.packetsAcknowledged}}}
                   : StepRun{Verdict::Refused, "flash failed", {}};
    };
    e.sendConfig = [&b, afterConfigSent](const Profile& p) {
        applyToState(p, b.state);
        const config::SendOutcome o = config::sendConfiguration(b.session, panelView(p));
        if (afterConfigSent) afterConfigSent();
        return exchanged(o.exchange);
    };
    e.readConfig = [&b] {
        const config::ReadOutcome o = config::readConfiguration(b.session);
        if (!o.reading)
            return ConfigReadRun{{Verdict::NoResponse, "no response", {}}, std::nullopt};
        return ConfigReadRun{{}, o.reading->wire};
    };
    e.storeCode = [&b](const QString& code) {
        return exchanged(Scoot(b.session, *codeStoreFrame(code)));
    };
    return e;
}

}  // namespace

TEST(VisitOnTheSimulatedAcceptor, StepsAndChecksAgainstTheEngine) {
    QTemporaryDir dir;
    const QString firmware = test::writeFile(dir.path(), "K4A107.PDB", test::firmwareBytes());
    // Standard Pulse with no pulses: read back as Serial 600 baud, the same on the wire.
    const Profile zeroPulses{.Interface = 1, .PPD = 0, .bills = {true, true, true}};
    const auto steps = [&](std::vector<std::uint8_t> models, const char* skipIf) {
        return Procedure{
            .name = "K4 line",
            .steps = {Step{.kind = StepKind::Status, .models = models, .noFaults = true},
                      Step{.kind = StepKind::Flash, .file = firmware, .skipIfRevision = skipIf},
                      Step{.kind = StepKind::Config, .profile = zeroPulses, .verify = true},
                      Step{.kind = StepKind::Code}}};
    };
    struct Row {
        const char* name;
        std::function<void(Bench&)> setUp;
        std::vector<std::uint8_t> models;
        const char* skipIf;
        Verdict verdict;
        std::size_t stepsRun;
        bool flashed = false;
        bool stored = false;
        bool tamper = false;  // the acceptor keeps something else than it was sent
    };
    const Row rows[] = {
        {"all ok, flash skipped", {}, {1, 2}, "K4A 1.06", Verdict::Ok, 4, false, true},
        {"all ok, flashed", {}, {1}, "K4A 1.05", Verdict::Ok, 4, true, true},
        {"model not allowed", {}, {2, 3}, "K4A 1.06", Verdict::CheckFailed, 1},
        {"faults present",
         [](Bench& b) { b.model().status.sensorFlags = 0xFF; },
         {1},
         "K4A 1.06",
         Verdict::CheckFailed,
         1},
        {"configuration kept differently",
         {},
         {1},
         "K4A 1.06",
         Verdict::CheckFailed,
         3,
         false,
         false,
         true},
        {"every command refused",
         [](Bench& b) { b.model().faults.refusal = 0x55; },
         {1},
         "K4A 1.06",
         Verdict::Refused,
         3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bench b;
        if (r.setUp) r.setUp(b);
        test::QuietProgramView view;
        const auto tamper = [&b, &r] {
            if (r.tamper) b.model().config[5] = 0x0F;
        };
        const VisitResult v =
            runVisit(steps(r.models, r.skipIf), {.port = "sim", .unit = "K4-000123"},
                     onBench(b, view, tamper), b.rig.clock);
        EXPECT_EQ(v.verdict, r.verdict) << v.reason.toStdString();
        EXPECT_EQ(v.steps.size(), r.stepsRun);
        EXPECT_EQ(b.model().packetsReceived > 0, r.flashed);
        EXPECT_EQ(!b.model().codes.empty(), r.stored);
        if (r.verdict == Verdict::Ok) {
            EXPECT_EQ(v.steps[1].skipped, !r.flashed);
            EXPECT_EQ(toHex(Bytes(b.model().config.begin(), b.model().config.end())),
                      "00 00 00 00 00 07");
        }
        EXPECT_GT(v.seconds, 0.0);
    }
}
