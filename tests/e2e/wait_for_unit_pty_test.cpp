// kivo run --wait-for-unit --repeat against kivo-sim on a pseudo-terminal: a unit put on (the
// simulator told to answer), taken off (told to be silent) and put on again.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>

#include "SimProcess.h"
#include "TimingLog.h"
#include "history/History.h"

using namespace kivo;

namespace {
const char* const kStatusRequest = "03 FD B5 B5";

using test::TimingLog;

int checksSeen(const std::vector<TimingLog::Line>& lines) {
    int n = 0;
    for (const auto& l : lines) n += l.kind == "rx" && l.bytes == kStatusRequest;
    return n;
}

// Reads kivo's standard output until it holds `count` lines (at most `ms`).
bool readLines(QProcess& kivo, QByteArray& out, int count, int ms = 20000) {
    QElapsedTimer waited;
    waited.start();
    while (out.count('\n') < count && waited.elapsed() < ms) {
        kivo.waitForReadyRead(static_cast<int>(ms - waited.elapsed()));
        out += kivo.readAllStandardOutput();
    }
    return out.count('\n') >= count;
}
}  // namespace

// A silent fixture is checked once a second with the status request alone; a unit put on is
// visited, left on it is not visited again, taken off and put back it is visited again; Ctrl-C
// ends the run with 130 and both visits recorded and kept.
TEST(WaitForUnitPty, AUnitPutOnTwiceIsVisitedTwiceUntilCtrlC) {
    QTemporaryDir dir;
    QFile procedure(dir.filePath("line.json"));
    ASSERT_TRUE(procedure.open(QIODevice::WriteOnly));
    procedure.write(R"({"procedure": "line", "steps": [{"do": "status"},
        {"do": "config", "settings": {"interface": 1, "ppd": 1, "pulse": "fast", "bezel": "on",
         "security": "low", "way": "all", "bills": [1]}, "verify": true}]})");
    procedure.close();
    const QString history = dir.filePath("history.sqlite");
    const QString record = dir.filePath("units.jsonl");
    TimingLog log(dir.path());
    sim::SimProcess acceptor({"--silent", "--paced", "--timing", log.path()});
    ASSERT_TRUE(acceptor.ok()) << acceptor.error().toStdString();
    QProcess kivo;
    kivo.start(qEnvironmentVariable("KIVO_CLI"),
               {"--json", "--history", history, "--record", record, "--port", acceptor.device(),
                "run", procedure.fileName(), "--wait-for-unit", "--repeat"});
    ASSERT_TRUE(kivo.waitForStarted());

    // The empty fixture: the check once a second, nothing else.
    ASSERT_TRUE(log.waitFor([](const auto& l) { return checksSeen(l) >= 3; }));
    QByteArray out;
    acceptor.setSilent(false);
    ASSERT_TRUE(readLines(kivo, out, 1)) << kivo.readAllStandardError().toStdString();
    // Left on for three more checks: not visited again.
    int checks = checksSeen(log.lines());
    ASSERT_TRUE(log.waitFor([&](const auto& l) { return checksSeen(l) >= checks + 3; }));
    EXPECT_EQ(out.count('\n'), 1);
    // Taken off: silent to two checks running, then waited for again.
    acceptor.setSilent(true);
    checks = checksSeen(log.lines());
    ASSERT_TRUE(log.waitFor([&](const auto& l) { return checksSeen(l) >= checks + 4; }));
    acceptor.setSilent(false);
    ASSERT_TRUE(readLines(kivo, out, 2)) << kivo.readAllStandardError().toStdString();

    ::kill(static_cast<pid_t>(kivo.processId()), SIGINT);
    ASSERT_TRUE(kivo.waitForFinished(10000));
    EXPECT_EQ(kivo.exitCode(), 130);
    out += kivo.readAllStandardOutput();
    const QList<QByteArray> results = out.trimmed().split('\n');
    ASSERT_EQ(results.size(), 2) << out.toStdString();
    for (const QByteArray& line : results)
        EXPECT_EQ(QJsonDocument::fromJson(line).object()["outcome"].toString(), "ok");
    QFile kept(record);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().count('\n'), 2);
    history::History h(*history::parseLocation(history).location, {"test", "0", {}});
    EXPECT_EQ(h.list({}).rows.size(), 2u);

    // Before the first answer: status requests alone, a second apart.
    const std::vector<TimingLog::Line> lines = log.lines();
    std::size_t firstReply = 0;
    while (firstReply < lines.size() && lines[firstReply].kind != "txend") ++firstReply;
    ASSERT_LT(firstReply + 1, lines.size());
    double previous = -1;
    for (std::size_t i = 0; i < firstReply; ++i) {
        if (lines[i].kind != "rx") continue;
        EXPECT_EQ(lines[i].bytes, kStatusRequest) << i;
        if (previous >= 0) {
            EXPECT_GT(lines[i].time - previous, 0.9) << i;
            EXPECT_LT(lines[i].time - previous, 1.3) << i;
        }
        previous = lines[i].time;
    }
    // The unit's answer (its last byte out) to the first frame of its visit.
    const TimingLog::Line& visitFrame = lines[firstReply + 1];
    ASSERT_EQ(visitFrame.kind, "rx");
    const double answerToVisit = visitFrame.time - lines[firstReply].time;
    std::printf("[ figure   ] a unit's answer to its visit's first frame: %.1f ms\n",
                answerToVisit * 1000.0);
    EXPECT_LT(answerToVisit, 2.0);
}
