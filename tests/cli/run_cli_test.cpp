/*
 * Runs the `run` command in process against simulated acceptors. One test feeds faulty `--unit`
 * and option words and expects each refused, with a given message, before any port is opened. The
 * other runs two ports through a flash, holds both at the same write, raises the interrupt, and
 * reads the JSON result lines. Both tests write the firmware file and the four-step procedure into
 * a temporary directory, beside each other.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>

#include "../unit/flash_files.h"
#include "InProcess.h"
#include "cli/Interrupt.h"

using namespace kivo;

namespace {
// Four steps, with the flash second, so that a stop inside the flash is reported as "step 2
// (flash)", with two steps listed: status done and flash interrupted. The config and code steps
// never run.
const char* const kProcedure = R"({
    "procedure": "line",
    "steps": [
        {"do": "status"},
        {"do": "flash", "file": "K4A106.PDB"},
        {"do": "config", "settings": {"interface": 1, "ppd": 1, "pulse": "fast", "bezel": "on",
         "security": "low", "way": "all", "bills": [1]}},
        {"do": "code"}
    ]})";
}  // namespace

// The unit codes are checked against the ports before any is opened.
TEST(CliRun, UnitCodesAreCheckedAgainstThePorts) {
    QTemporaryDir dir;
    test::writeFile(dir.path(), "K4A106.PDB", test::firmwareBytes());
    const QString procedure = test::writeFile(dir.path(), "line.json", kProcedure);
    // Each row pairs the words given with a piece of text its refusal must contain. The last row
    // names a procedure file that does not exist, and the refusal must name that file.
    const std::vector<test::UsageRefusal> rows = {
        {{"--port", "A", "run", procedure}, "no --unit CODE"},
        {{"--port", "A", "--port", "B", "run", procedure, "--unit", "A=UNIT00001"},
         "no --unit B=CODE"},
        {{"--port", "A", "--port", "B", "run", procedure, "--unit", "UNIT00001"},
         "with several ports give --unit DEV=CODE"},
        {{"--port", "A", "run", procedure, "--unit", "C=UNIT00001"}, "C is not one of the ports"},
        {{"--port", "A", "run", procedure, "--unit", "SHORT"}, "not a code that can be sent"},
        {{"--port", "A", "run", procedure, "--unit"}, "--unit takes a unit code"},
        {{"--port", "A", "run"}, "run takes one procedure file"},
        {{"--port", "A", "run", procedure, "--fast"}, "unknown option \"--fast\" for run"},
        {{"--port", "A", "run", dir.filePath("none.json")}, "none.json"},
    };
    test::InProcessCli cli;
    test::expectRefusedBeforeAnyPort(cli, rows);
}

// Ctrl-C in the middle of a flash ends every port's visit as interrupted between packets; the
// later steps do not run.
TEST(CliRun, CtrlCEndsEveryVisitAsInterrupted) {
    QTemporaryDir dir;
    test::writeFile(dir.path(), "K4A106.PDB", test::firmwareBytes());
    const QString procedure = test::writeFile(dir.path(), "line.json", kProcedure);
    test::InProcessCli cli;
    // Lives on this stack, and the CLI holds only a pointer to it, so it must outlive cli.run
    // below.
    cli::Interrupt interrupt;
    cli.io.interrupt = &interrupt;
    // Each port, at its 100th write (well into the flash), waits for the other to get there too;
    // then Ctrl-C.
    std::mutex mutex;
    std::condition_variable bothThere;
    int there = 0;
    // The default hook is kept and called first, so each host is still set up as usual before the
    // write hook is added.
    const auto built = cli.io.built;
    cli.io.built = [&](const QString& device, StationHost& host) {
        built(device, host);
        // `writes` is a copy owned by this lambda, and each port's line gets its own lambda, so
        // the count of 100 is per port, not shared.
        host.simLine(1)->onWrite = [&, writes = 0](const Bytes&) mutable {
            if (++writes != 100) return;
            std::unique_lock<std::mutex> lock(mutex);
            ++there;
            bothThere.notify_all();
            // The port that arrives second wakes the first, and each then requests the stop. A
            // port left alone gives up after 20 s and stops the run by itself.
            bothThere.wait_for(lock, std::chrono::seconds(20), [&] { return there == 2; });
            interrupt.request();
        };
    };
    EXPECT_EQ(cli.run({"--json", "--port", "A", "--port", "B", "run", procedure, "--unit",
                       "A=UNIT00001", "--unit", "B=UNIT00002"}),
              130);
    const QList<QJsonObject> lines = cli.json();
    ASSERT_EQ(lines.size(), 2);
    for (const QJsonObject& o : lines) {
        EXPECT_EQ(o["outcome"].toString(), "interrupted");
        EXPECT_EQ(o["exit"].toInt(), 130);
        EXPECT_EQ(o["reason"].toString(), "interrupted during step 2 (flash)");
        const QJsonArray steps = o["steps"].toArray();
        ASSERT_EQ(steps.size(), 2);
        EXPECT_EQ(steps[1]["outcome"].toString(), "interrupted");
        // Named as a production tile names the same stop.
        EXPECT_EQ(o["step"].toString(), "step 2 (flash)");
        // toInt(-1) turns a missing packet field into "-1", so the step's reason and its packet
        // number have to agree.
        EXPECT_EQ(steps[1]["reason"].toString(),
                  QStringLiteral("interrupted at packet %1").arg(steps[1]["packet"].toInt(-1)));
    }
    // The code step was never reached, so no unit code was sent.
    EXPECT_TRUE(cli.acceptor("A").codes.empty());
}
