// A visit's steps run by the station's step commands on the simulated acceptor, on the virtual
// clock.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <cstring>

#include "flash_files.h"
#include "line/Bytes.h"
#include "station/StationHost.h"
#include "status/StatusWords.h"
#include "visit/StationSteps.h"
#include "visit/Visit.h"

using namespace kivo;
using namespace kivo::visit;

namespace {

// The simulated acceptor on port 1 of a station on the virtual clock.
struct SimStation {
    SimStation()
        : host(StationSetup{.clock = StationSetup::ClockKind::Virtual, .simulatedPort = 1}) {}
    StationHost host;
    Station& station() { return host.station(); }
    sim::AcceptorModel& model() { return host.model(); }
};

}  // namespace

TEST(VisitOnTheSimulatedAcceptor, StepsAndChecksAgainstTheEngine) {
    QTemporaryDir dir;
    const QString firmware = test::writeFile(dir.path(), "K4A107.PDB", test::firmwareBytes());
    // Standard Pulse with no pulses: read back as Serial 600 baud, the same on the wire.
    const Profile zeroPulses{.hostInterface = 1, .pulsesPerDollar = 0, .bills = {true, true, true}};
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
        std::function<void(sim::AcceptorModel&)> setUp;
        std::vector<std::uint8_t> models;
        const char* skipIf;
        Verdict verdict;
        std::size_t stepsRun;
        const char* reason = "";
        bool flashed = false;
        bool stored = false;
        bool tamper = false;  // the acceptor keeps something else than it was sent
    };
    const Row rows[] = {
        {"all ok, flash skipped", {}, {1, 2}, "K4A 1.06", Verdict::Ok, 4, "", false, true},
        {"all ok, flashed", {}, {1}, "K4A 1.05", Verdict::Ok, 4, "", true, true},
        {"model not allowed",
         {},
         {2, 3},
         "K4A 1.06",
         Verdict::CheckFailed,
         1,
         "step 1 (status): model 1 not allowed (2, 3)"},
        {"faults present",
         [](sim::AcceptorModel& m) { m.status.sensorFlags = 0x01; },
         {1},
         "K4A 1.06",
         Verdict::CheckFailed,
         1,
         "step 1 (status): faults present: "},
        {"configuration kept differently",
         {},
         {1},
         "K4A 1.06",
         Verdict::CheckFailed,
         3,
         "step 3 (config): configuration read back differs: sent 00 00 00 00 00 07, read 00 00 "
         "00 00 00 0F",
         false,
         false,
         true},
        {"every command refused",
         [](sim::AcceptorModel& m) { m.faults.refusal = 0x55; },
         {1},
         "K4A 1.06",
         Verdict::Refused,
         3,
         "step 3 (config): refused with 55"},
        {"packet 100 refused",
         [](sim::AcceptorModel& m) { m.faults.packetAnswers[100] = {0xAB}; },
         {1},
         "K4A 1.05",
         Verdict::Refused,
         2,
         "step 2 (flash): error reported at packet 100"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SimStation s;
        if (r.setUp) r.setUp(s.model());
        ASSERT_EQ(findAcceptor(s.station()).verdict, Verdict::Ok);
        std::vector<int> progress;
        std::vector<int> started;
        StationHooks hooks;
        hooks.faultWords = [](const Fault& f) { return faultText(f).trimmed(); };
        hooks.stepStarted = [&](int index, const Step&) { started.push_back(index); };
        hooks.flashProgress = [&](int done, int total, double left) {
            EXPECT_EQ(total, 480);
            EXPECT_EQ(left < 0, done == 0);
            progress.push_back(done);
        };
        StepExecutors run = stationSteps(s.station(), hooks);
        if (r.tamper)
            run.sendConfig = [&s, send = run.sendConfig](const Profile& p) {
                const StepRun sent = send(p);
                s.model().config[5] = 0x0F;
                return sent;
            };
        const VisitResult v = runVisit(steps(r.models, r.skipIf),
                                       {.port = "sim", .unit = "K4-000123"}, run, s.host.clock());
        EXPECT_EQ(v.verdict, r.verdict) << v.reason.toStdString();
        EXPECT_EQ(v.reason.left(static_cast<int>(std::strlen(r.reason))).toStdString(), r.reason);
        EXPECT_EQ(v.steps.size(), r.stepsRun);
        EXPECT_EQ(started.size(), r.stepsRun);
        EXPECT_EQ(s.model().packetsReceived == 480, r.flashed);
        EXPECT_EQ(!s.model().codes.empty(), r.stored);
        if (r.flashed) {
            EXPECT_EQ(progress.size(), 481U);
            EXPECT_EQ(v.steps[1].extra["packets"].toInt(), 480);
            EXPECT_EQ(v.steps[1].extra["image_sha256"].toString().size(), 64);
        }
        if (r.verdict == Verdict::Ok) {
            EXPECT_EQ(v.steps[0].extra["firmware"].toString(), "K4A 1.06");
            EXPECT_EQ(v.steps[1].skipped, !r.flashed);
            EXPECT_TRUE(v.steps[2].extra["verified"].toBool());
            EXPECT_EQ(v.steps[3].extra["code"].toString(), "K4-000123");
            EXPECT_EQ(toHex(Bytes(s.model().config.begin(), s.model().config.end())),
                      "00 00 00 00 00 07");
        }
        EXPECT_GT(v.seconds, 0.0);
    }
}

TEST(VisitOnTheSimulatedAcceptor, StopsBetweenPackets) {
    QTemporaryDir dir;
    const QString firmware = test::writeFile(dir.path(), "K4A107.PDB", test::firmwareBytes());
    SimStation s;
    ASSERT_EQ(findAcceptor(s.station()).verdict, Verdict::Ok);
    std::atomic<bool> stop{false};
    StationHooks hooks;
    hooks.stopRequested = [&] { return stop.load(); };
    hooks.flashProgress = [&](int done, int, double) {
        if (done == 212) stop = true;
    };
    const Procedure p{
        .name = "flash",
        .steps = {Step{.kind = StepKind::Flash, .file = firmware}, Step{.kind = StepKind::Status}}};
    const VisitResult v =
        runVisit(p, {.port = "sim"}, stationSteps(s.station(), hooks), s.host.clock());
    EXPECT_EQ(v.verdict, Verdict::Interrupted);
    EXPECT_EQ(v.reason, "step 1 (flash): interrupted before packet 212");
    EXPECT_EQ(v.steps.size(), 1U);
    EXPECT_EQ(s.model().packetsReceived, 212);
}
