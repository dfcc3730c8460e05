// kivo run --wait-for-unit in process, on the virtual clock: the simulated acceptor answers only
// while a unit is on the fixture (its faults.silent, set as each frame reaches it).
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <mutex>

#include "../unit/flash_files.h"
#include "InProcess.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "flash/FlashUpload.h"
#include "history/History.h"
#include "protocol/Frames.h"

using namespace kivo;

namespace {
const char* const kProcedure = R"({
    "procedure": "line",
    "steps": [
        {"do": "status"},
        {"do": "flash", "file": "K4A106.PDB"},
        {"do": "config", "settings": {"interface": 1, "ppd": 1, "pulse": "fast", "bezel": "on",
         "security": "low", "way": "all", "bills": [1]}}
    ]})";

// The command line on one fixture, port "A": a unit is on it while `unitOn(seconds since the
// port's start)` says so. What the port was sent, and when, is kept.
class OneFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        test::writeFile(dir_.path(), "K4A106.PDB", test::firmwareBytes());
        procedure_ = test::writeFile(dir_.path(), "line.json", kProcedure);
        history_ = dir_.filePath("history.sqlite");
        record_ = dir_.filePath("record.jsonl");
        cli_.io.interrupt = interrupt_.get();
        const auto built = cli_.io.built;
        cli_.io.built = [this, built](const QString& device, StationHost& host) {
            built(device, host);
            portStart_ = host.clock().now();
            host.simLine(1)->beforeWrite = [this, &host](const Bytes& frame) {
                const double t = host.clock().now() - portStart_;
                if (stopAt_ > 0 && t >= stopAt_) interrupt_->request();
                int on = -1;  // the unit on the fixture now, from 0
                for (std::size_t i = 0; i < unitsOn_.size(); ++i)
                    if (t >= unitsOn_[i].first && t < unitsOn_[i].second) on = static_cast<int>(i);
                host.model().faults.silent = on < 0;
                if (frame == frames::programStart(host.model().status.model)) ++flashes_;
                if (stopInFlash_ > 0 && flashes_ == stopInFlash_ && ++framesInFlash_ == 100) {
                    interrupt_->request();
                    stopAt_ = t;
                }
                // The first frame after the check that found the unit opens its visit.
                if (answeredAt_ >= 0) {
                    firstFrameAfter_.push_back(t - answeredAt_);
                    answeredAt_ = -1;
                }
                if (on >= 0 && on != lastOn_) {
                    answeredAt_ = t;
                    foundAfter_.push_back(t - unitsOn_[static_cast<std::size_t>(on)].first);
                    lastOn_ = on;
                }
            };
        };
        const auto finished = cli_.io.finished;
        cli_.io.finished = [this, finished](const QString& device, StationHost& host) {
            finished(device, host);
            endedAt_ = host.clock().now() - portStart_;
        };
    }
    int run(const QStringList& options) {
        return cli_.run(QStringList{"--json", "--history", history_, "--record", record_, "--port",
                                    "A", "run", procedure_, "--wait-for-unit"} +
                        options);
    }
    std::size_t historyEntries() {
        history::History h(*history::parseLocation(history_).location, {"test", "0", {}});
        return h.list({}).rows.size();
    }
    int recordLines() {
        QFile f(record_);
        return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\n')) : -1;
    }
    static void measured(const char* what, double seconds) {
        std::fprintf(stderr, "measured: %s: %.1f ms (virtual)\n", what, seconds * 1000.0);
    }

    QTemporaryDir dir_;
    QString procedure_, history_, record_;
    test::InProcessCli cli_;
    std::unique_ptr<cli::Interrupt> interrupt_ = std::make_unique<cli::Interrupt>();
    // Each unit's time on the fixture, from the port's start: put on, taken off (seconds).
    std::vector<std::pair<double, double>> unitsOn_;
    double stopAt_ = 0;    // the stop (Ctrl-C) that long after the start; 0: none
    int stopInFlash_ = 0;  // else the stop in the middle of this flash (from 1); 0: none
    int framesInFlash_ = 0;
    // On the port's thread while it runs.
    int flashes_ = 0;
    int lastOn_ = -1;
    double portStart_ = 0, answeredAt_ = -1, endedAt_ = -1;
    std::vector<double> foundAfter_;       // from a unit put on to the check it answered
    std::vector<double> firstFrameAfter_;  // from that check to its visit's first frame
};

}  // namespace

// A silent fixture, then a unit put on and left there: its visit starts by the next check, it
// is programmed once however long it stays, and the run ends once it has been taken off (the
// port silent for 2 s).
TEST_F(OneFixture, AUnitIsProgrammedOnceAndTheRunEndsWhenItIsTakenOff) {
    unitsOn_ = {{5.5, 200.0}};
    EXPECT_EQ(run({}), 0) << cli_.err.text.toStdString();
    const QList<QJsonObject> lines = cli_.json();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]["outcome"].toString(), "ok");
    EXPECT_EQ(flashes_, 1);
    EXPECT_EQ(cli_.acceptor("A").packetsReceived, kProgramPackets);
    ASSERT_EQ(firstFrameAfter_.size(), 1u);
    EXPECT_LE(foundAfter_[0], 1.01);
    EXPECT_LT(firstFrameAfter_[0], 2.0);
    measured("the check a unit answered to its visit's first frame", firstFrameAfter_[0]);
    EXPECT_GE(endedAt_, 202.0);
    EXPECT_LT(endedAt_, 203.1);
    EXPECT_EQ(historyEntries(), 1u);
    EXPECT_EQ(recordLines(), 1);
}

// With --repeat: a unit put on, taken off and put back is programmed twice, each visit a result
// line, a record and a history entry; Ctrl-C ends the run with 130, while waiting or in the
// middle of a visit (then recorded as interrupted, as without waiting).
TEST_F(OneFixture, RepeatVisitsEachUnitPutOnUntilTheStop) {
    unitsOn_ = {{5.5, 200.0}, {210.0, 500.0}};
    const struct {
        const char* name;
        double stopAt;
        int stopInFlash;
        QStringList outcomes;
        int flashes;
    } rows[] = {
        {"stopped with the second unit still on", 400.0, 0, {"ok", "ok"}, 2},
        {"stopped during the second unit's flash", 0, 2, {"ok", "interrupted"}, 2},
        {"stopped while the first unit is still on", 150.0, 0, {"ok"}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(history_);
        QFile::remove(record_);
        flashes_ = 0;
        lastOn_ = -1;
        answeredAt_ = -1;
        firstFrameAfter_.clear();
        foundAfter_.clear();
        interrupt_ = std::make_unique<cli::Interrupt>();
        cli_.io.interrupt = interrupt_.get();
        stopAt_ = row.stopAt;
        stopInFlash_ = row.stopInFlash;
        framesInFlash_ = 0;
        EXPECT_EQ(run({"--repeat"}), 130) << cli_.err.text.toStdString();
        const QList<QJsonObject> lines = cli_.json();
        QStringList outcomes;
        for (const QJsonObject& o : lines) outcomes << o["outcome"].toString();
        EXPECT_EQ(outcomes, row.outcomes);
        EXPECT_EQ(flashes_, row.flashes);
        EXPECT_EQ(historyEntries(), static_cast<std::size_t>(row.outcomes.size()));
        EXPECT_EQ(recordLines(), row.outcomes.size());
        for (const double found : foundAfter_) EXPECT_LE(found, 1.01);
        for (const double first : firstFrameAfter_) EXPECT_LT(first, 2.0);
        // Stopped within a check's time, not at the end of a long wait.
        EXPECT_LT(endedAt_, stopAt_ + 1.1);
    }
}

// A fixture whose port cannot be opened is tried again every 3 s, its reason said once; the
// stop ends the run with 130 and no result, as nothing was visited.
TEST_F(OneFixture, APortThatCannotBeOpenedIsSaidOnceAndTriedAgain) {
    int opens = 0;
    const auto built = cli_.io.built;
    cli_.io.built = [&](const QString& device, StationHost& host) {
        built(device, host);
        host.simLine(1)->openFails = true;
        VirtualClock* clock = host.virtualClock();
        const double start = clock->now();
        // Time passes as the port table lets it with no line open; Ctrl-C after 30 s.
        host.port().setIdleWait([this, clock, start, &host, &opens](double deadline) {
            clock->set(std::max(deadline, clock->now() + VirtualClock::kTick));
            opens = host.simLine(1)->opensTried;
            if (clock->now() - start > 30.0) interrupt_->request();
        });
    };
    EXPECT_EQ(run({"--repeat"}), 130);
    EXPECT_TRUE(cli_.out.text.isEmpty()) << cli_.out.text.toStdString();
    EXPECT_EQ(cli_.err.text, "kivo: A: No such file or directory; tried again every 3 s\n");
    EXPECT_GE(opens, 10);
    EXPECT_LE(opens, 12);
    EXPECT_EQ(historyEntries(), 0u);
}

// What --wait-for-unit and --repeat cannot go with is refused before any port is opened.
TEST(CliWaitForUnit, RefusedCombinations) {
    QTemporaryDir dir;
    test::writeFile(dir.path(), "K4A106.PDB", test::firmwareBytes());
    const QString procedure = test::writeFile(dir.path(), "line.json", kProcedure);
    const QString withCode = test::writeFile(dir.path(), "code.json",
                                             R"({"procedure": "code", "steps": [{"do": "code"}]})");
    const std::vector<test::UsageRefusal> rows = {
        {{"--port", "A", "run", procedure, "--repeat"}, "--repeat goes with --wait-for-unit"},
        {{"run", procedure, "--wait-for-unit"}, "--wait-for-unit waits on the ports given"},
        {{"--port", "A", "run", procedure, "--wait-for-unit", "--repeat", "--unit", "UNIT00001"},
         "--unit cannot go with --repeat"},
        {{"--port", "A", "run", withCode, "--wait-for-unit", "--repeat"},
         "a code step cannot run with --repeat"},
        {{"--port", "A", "run", procedure, "--wait-for-unit", "--wait-for-unit"},
         "--wait-for-unit is given twice"},
    };
    test::InProcessCli cli;
    cli.io.portsEnvironment = QStringLiteral("/dev/ttyS0");
    test::expectRefusedBeforeAnyPort(cli, rows);
}

// The progress line on a terminal names each fixture's wait, or why its port cannot be used.
TEST(CliWaitForUnit, TheProgressLineTellsEachFixturesWait) {
    cli::ProgressLine line({"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}, kProgramPackets);
    line.port(0).waiting = "waiting for a unit";
    line.port(1).waiting = "remove the unit";
    line.port(2).waiting = "waiting for a unit";
    line.port(2).setProblem("No such file or directory");
    EXPECT_EQ(line.render(0.0, 200),
              "ttyUSB0 waiting for a unit | ttyUSB1 remove the unit | ttyUSB2 No such file or "
              "directory");
    line.port(2).setProblem({});
    EXPECT_EQ(line.render(0.0, 40), "1 waiting for a unit 2 remove the unit ");
}
