/*
 * Runs the kivo command-line tool through runKivo against simulated acceptors started as separate
 * processes on pseudo-terminals, then checks what each run leaves: its JSON result line and exit
 * status, its wire trace and its unit record. The first test is a table of commands and simulator
 * switches, each paired with the outcome, exit code and extra fields expected. Another flashes
 * three ports in one run, one of them set to answer differently at packet 100. Another compares
 * the tool's trace with the in-process engine's after wire() strips the timestamps, and the last
 * reads back the record appended by three runs.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "../unit/flash_files.h"
#include "KivoRun.h"
#include "QuietViews.h"
#include "SimProcess.h"
#include "TestFixture.h"
#include "flash/FlashUpload.h"
#include "line/EventWait.h"
#include "line/PortTable.h"
#include "line/QtSerialLine.h"
#include "line/WireTrace.h"
#include "station/Station.h"

using namespace kivo;
using kivo::test::CliRun;
using kivo::test::runKivo;

namespace {

// A file that cannot be opened gives an empty list, so a missing trace or record fails the later
// size checks instead of crashing; SkipEmptyParts drops the empty piece after the final newline.
QStringList linesOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The trace without its timestamps: direction and bytes, and the notes.
QStringList wire(const QString& path) {
    QStringList out;
    for (const QString& line : linesOf(path)) {
        // Everything after the first space, which drops the leading timestamp field: "0.512 TX 03
        // FD" becomes "TX 03 FD".
        const QString rest = line.section(' ', 1);
        // Only direction lines survive, so any other line in the trace is left out of the
        // comparison.
        if (rest.startsWith("TX") || rest.startsWith("RX")) out << rest;
    }
    return out;
}
}  // namespace

// Every command against the simulated acceptor on a pseudo-terminal, with a failure of each kind.
TEST(Cli, EachCommandGivesItsOutcomeAndExitStatus) {
    QTemporaryDir dir;
    const QString good = test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    const QString shortFile = test::writeFile(dir.path(), "CUT.PDB", test::firmwareBytes(1000));
    const struct {
        const char* name;
        QStringList
            sim;  // kivo-sim's switches; empty name list: no simulator, the device is missing
        QStringList command;
        const char* outcome;
        int exit;
        // May be null; the loop then checks only the fields every case shares.
        std::function<void(const QJsonObject&)> check;
    } cases[] = {
        {"status",
         {},
         {"status"},
         "ok",
         0,
         [](const QJsonObject& o) {
             EXPECT_EQ(o["model"].toInt(), 1);
             EXPECT_EQ(o["revision"].toString(), "Kivo K4 K4A 1.06");
             EXPECT_EQ(o["faults"].toArray().size(), 0);
         }},
        {"config read",
         {},
         {"config", "read"},
         "ok",
         0,
         [](const QJsonObject& o) {
             EXPECT_EQ(o["interface"].toInt(), 1);
             EXPECT_EQ(o["ppd"].toInt(), 1);
             EXPECT_EQ(o["pulse"].toString(), "fast");
             EXPECT_EQ(o["bills"].toArray().size(), 12);
         }},
        {"config send",
         {},
         {"config", "send", "--ppd", "25", "--bills", "1,2,5"},
         "ok",
         0,
         nullptr},
        {"calibrate",
         {"--cal-delay", "0.1"},
         {"calibrate", "E"},
         "ok",
         0,
         [](const QJsonObject& o) { EXPECT_EQ(o["step"].toString(), "E"); }},
        {"flash",
         {},
         {"flash", good},
         "ok",
         0,
         [](const QJsonObject& o) {
             EXPECT_EQ(o["packets"].toInt(), 480);
             EXPECT_EQ(o["image_sha256"].toString().size(), 64);
         }},
        {"code",
         {},
         {"code", "ABCDEFGHI"},
         "ok",
         0,
         [](const QJsonObject& o) { EXPECT_EQ(o["code"].toString(), "ABCDEFGHI"); }},
        {"find", {}, {"find"}, "ok", 0, nullptr},
        {"silence", {"--silent"}, {"status"}, "no-acceptor", 3, nullptr},
        {"no answer to a packet",
         {"--silent-from-packet", "3"},
         {"flash", good},
         "no-response",
         4,
         [](const QJsonObject& o) { EXPECT_EQ(o["packet"].toInt(), 3); }},
        {"refusal byte", {"--refuse", "55"}, {"config", "send"}, "refused", 1, nullptr},
        {"missing device",
         {"none"},
         {"status"},
         "port-error",
         3,
         [](const QJsonObject& o) {
             EXPECT_EQ(o["reason"].toString(), "No such file or directory");
         }},
        {"short firmware file", {}, {"flash", shortFile}, "bad-file", 5, nullptr},
        {"bad argument", {}, {"config", "send", "--ppd", "200"}, "bad-argument", 2, nullptr},
    };
    for (const auto& c : cases) {
        std::unique_ptr<sim::SimProcess> acceptor;
        QString device = "/dev/kivo-missing";
        // Only the list {"none"} skips the simulator; an empty list still starts one with default
        // behaviour. Without a simulator the device stays /dev/kivo-missing, which is why that
        // case expects "No such file or directory".
        if (c.sim != QStringList{"none"}) {
            acceptor = std::make_unique<sim::SimProcess>(c.sim);
            ASSERT_TRUE(acceptor->ok());
            device = acceptor->device();
        }
        // With --json the tool must print exactly one result line per port, and here there is one
        // port.
        const CliRun r = runKivo(QStringList{"--json", "--port", device} + c.command);
        EXPECT_EQ(r.exit, c.exit) << c.name << ": " << r.err.toStdString();
        ASSERT_EQ(r.lines.size(), 1) << c.name;
        const QJsonObject& o = r.lines.front();
        EXPECT_EQ(o["outcome"].toString(), c.outcome) << c.name;
        // The exit code is also carried inside the JSON, and it must match the process's own.
        EXPECT_EQ(o["exit"].toInt(), c.exit) << c.name;
        EXPECT_EQ(o["port"].toString(), device) << c.name;
        // A reason is present exactly when the run failed: "silence" (exit 3) must carry one,
        // while "find" (exit 0) must not.
        EXPECT_EQ(o.contains("reason"), c.exit != 0) << c.name;
        if (c.check) c.check(o);
    }
    EXPECT_EQ(runKivo({"code", "AB"}).exit, 2);  // nothing sent, no port needed
}

// Three acceptors at once, one of which reports an error at packet 100.
TEST(Cli, FlashOnThreePortsAtOnce) {
    QTemporaryDir dir;
    const QString file = test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    // Only b gets the packet-100 switch, so a and c must still finish the whole image while b
    // fails.
    sim::SimProcess a, b({"--packet-answer", "100:AB"}), c;
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    const CliRun r = runKivo({"--json", "--port", a.device(), "--port", b.device(), "--port",
                              c.device(), "flash", file});
    // One refused port is enough to make the run's exit 1, even though the other two succeed.
    EXPECT_EQ(r.exit, 1);
    ASSERT_EQ(r.lines.size(), 3);
    for (const QJsonObject& o : r.lines) {
        // Results are matched by port name, not by position, because the order in which the three
        // lines are printed is not fixed.
        if (o["port"].toString() == b.device()) {
            EXPECT_EQ(o["outcome"].toString(), "refused");
            EXPECT_EQ(o["packet"].toInt(), 100);
        } else {
            EXPECT_EQ(o["outcome"].toString(), "ok");
            EXPECT_EQ(o["packets"].toInt(), 480);
        }
    }
}

// The command line speaks the window's wire: the same run through the engine in process (the
// window's programming run) and through kivo leave the same trace, timestamps aside.
TEST(Cli, FlashTraceEqualsTheEnginesInTheWindow) {
    QTemporaryDir dir;
    const QString file = test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    const QString cliTrace = dir.filePath("cli.log"), engineTrace = dir.filePath("engine.log");
    {
        sim::SimProcess acceptor;
        ASSERT_EQ(runKivo({"--trace", cliTrace, "--port", acceptor.device(), "flash", file}).exit,
                  0);
    }
    {
        sim::SimProcess acceptor;
        StationHost host({.devices = {acceptor.device()}, .tracePath = engineTrace});
        Station& station = host.station();
        (void)station.search();
        test::QuietProgramView view;
        // The upload runs inside station.run, with the firmware path set in the station's state
        // the way the window would set it.
        station.run([&] {
            station.state().firmwarePath = file;
            EXPECT_TRUE(programmingRun(station.session(), view).verified());
        });
    }
    const QStringList cli = wire(cliTrace), engine = wire(engineTrace);
    // With 480 packets each written and answered, the trace should hold more than 960 direction
    // lines; a shorter one means the upload did not complete.
    EXPECT_GT(cli.size(), 960);
    EXPECT_EQ(cli, engine);
}

// The unit record: one line per result, with time, host and version.
TEST(Cli, RecordKeepsALinePerResult) {
    QTemporaryDir dir;
    const QString record = dir.filePath("units.jsonl");
    const QString file = test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    // One acceptor serves all three runs, and each run appends to the same record, so the file
    // must end up with three lines in command order.
    sim::SimProcess acceptor;
    for (const QStringList& command :
         {QStringList{"status"}, QStringList{"config", "read"}, QStringList{"flash", file}})
        EXPECT_EQ(
            runKivo(QStringList{"--record", record, "--port", acceptor.device()} + command).exit,
            0);
    const QStringList lines = linesOf(record);
    ASSERT_EQ(lines.size(), 3);
    const QStringList commands{"status", "config read", "flash"};
    for (int i = 0; i < 3; ++i) {
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(lines[i].toUtf8(), &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << lines[i].toStdString();
        EXPECT_EQ(o["command"].toString(), commands[i]);
        EXPECT_EQ(o["outcome"].toString(), "ok");
        // The timestamp must end in 'Z', so it is written in UTC.
        EXPECT_TRUE(o["time"].toString().endsWith('Z'));
        EXPECT_FALSE(o["host"].toString().isEmpty());
        EXPECT_EQ(o["version"].toString(), "1.06");
    }
}
