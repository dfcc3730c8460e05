#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>

#include "../unit/flash_files.h"
#include "SimProcess.h"
#include "TimingLog.h"

using namespace kivo;

namespace {
// What the simulated acceptor read from the tool, as it reads it (kivo-sim's timing log); the
// test waits on its input instead of on the clock.
class Received {
  public:
    explicit Received(const QString& dir) : log_(dir) {}
    QString path() const { return log_.path(); }
    // Blocks until `done` holds for the bytes read so far, or `ms` pass.
    bool waitFor(const std::function<bool(const QString&)>& done, int ms = 20000) {
        return log_.waitFor(
            [&](const std::vector<test::TimingLog::Line>& l) { return done(test::bytesRead(l)); },
            ms);
    }
    // The bytes read so far, "03 FD B5 B5 ...".
    QString bytes() { return test::bytesRead(log_.lines()); }

  private:
    test::TimingLog log_;
};

std::function<bool(const QString&)> seen(const QString& frame, int times = 1) {
    return [frame, times](const QString& b) { return b.count(frame + ' ') >= times; };
}
std::function<bool(const QString&)> atLeastBytes(int n) {
    return [n](const QString& b) { return b.size() / 3 >= n; };
}

// The bytes the tool wrote, from its trace: each TX line one whole frame.
QString written(const QString& trace) {
    QFile f(trace);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QString rest = QString::fromLatin1(line).section(' ', 1);
        if (rest.startsWith("TX ")) out += rest.mid(3) + ' ';
    }
    return out;
}

QList<QJsonObject> jsonLines(const QByteArray& text) {
    QList<QJsonObject> out;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
}
}  // namespace

// Ctrl-C in each phase ends the run at once, interrupted, with whole frames only on the wire.
TEST(CliSignals, CtrlCInEachPhaseEndsAtOnceBetweenFrames) {
    QTemporaryDir dir;
    const QString file = test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    const struct {
        const char* phase;
        QStringList sim;
        QStringList command;
        std::function<bool(const QString&)> when;
    } rows[] = {
        {"search", {"--silent"}, {"status"}, seen("03 FD B5 B5")},
        {"status", {"--reply-delay", "1.2"}, {"status"}, seen("03 FD B5 B5", 2)},
        {"config read", {"--reply-delay", "1.2"}, {"config", "read"}, seen("03 FD F9 F9")},
        {"calibrate", {"--cal-delay", "10"}, {"calibrate", "E"}, seen("03 FD 99 99")},
        {"code", {"--reply-delay", "1.2"}, {"code", "ABCDEFGHI"}, seen("0C F4 3F 41")},
        {"flash", {"--paced"}, {"flash", file}, atLeastBytes(20 * 134)},
        {"watch", {}, {"watch"}, seen("03 FD 55 55")},
    };
    for (const auto& row : rows) {
        Received received(dir.path());
        sim::SimProcess acceptor(row.sim + QStringList{"--timing", received.path()});
        ASSERT_TRUE(acceptor.ok()) << row.phase;
        const QString trace = dir.filePath(QString("trace-%1.log").arg(row.phase));
        QProcess kivo;
        kivo.start(
            qEnvironmentVariable("KIVO_CLI"),
            QStringList{"--json", "--trace", trace, "--port", acceptor.device()} + row.command);
        ASSERT_TRUE(kivo.waitForStarted()) << row.phase;
        ASSERT_TRUE(received.waitFor(row.when))
            << row.phase << ": " << received.bytes().toStdString();
        ::kill(static_cast<pid_t>(kivo.processId()), SIGINT);
        QElapsedTimer stopping;
        stopping.start();
        ASSERT_TRUE(kivo.waitForFinished(10000)) << row.phase;
        const qint64 ms = stopping.elapsed();
        std::printf("[ figure   ] %s: Ctrl-C to exit %lld ms\n", row.phase,
                    static_cast<long long>(ms));
        EXPECT_LT(ms, 5000) << row.phase;
        EXPECT_EQ(kivo.exitCode(), 130) << row.phase;
        const QList<QJsonObject> lines = jsonLines(kivo.readAllStandardOutput());
        ASSERT_EQ(lines.size(), 1) << row.phase;
        EXPECT_EQ(lines[0]["outcome"].toString(), "interrupted") << row.phase;
        EXPECT_FALSE(lines[0]["step"].toString().isEmpty()) << row.phase;
        // Every frame the tool wrote reached the acceptor whole, and nothing else did.
        const QString frames = written(trace);
        EXPECT_TRUE(
            received.waitFor([&](const QString& b) { return b.size() >= frames.size(); }, 3000));
        EXPECT_EQ(received.bytes(), frames) << row.phase;
    }
}

namespace {
// kivo with standard output into `head -1`: closed after the first line.
QProcess* startIntoHead(QProcess& p, const QStringList& arguments) {
    p.start("bash", QStringList{"-c", "\"$0\" \"$@\" | head -1; exit ${PIPESTATUS[0]}",
                                qEnvironmentVariable("KIVO_CLI")} +
                        arguments);
    return &p;
}

QList<QJsonObject> records(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return jsonLines(f.readAll());
}
}  // namespace

// Standard output closed after the first result (a port that is missing): the units still being
// programmed are finished, verified and recorded.
TEST(CliSignals, ClosedStandardOutputAbandonsNoUnit) {
    QTemporaryDir dir;
    const QString file = test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    const QString record = dir.filePath("units.jsonl");
    sim::SimProcess a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    QProcess p;
    startIntoHead(p, {"--json", "--record", record, "--port", "/dev/kivo-missing", "--port",
                      a.device(), "--port", b.device(), "flash", file});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 3);  // the missing port
    EXPECT_EQ(jsonLines(p.readAllStandardOutput()).size(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains("standard output cannot be written"));
    const QList<QJsonObject> lines = records(record);
    ASSERT_EQ(lines.size(), 3);
    int verified = 0;
    for (const QJsonObject& o : lines)
        verified += o["outcome"].toString() == "ok" && o["packets"].toInt() == 480;
    EXPECT_EQ(verified, 2);
}

// A closed terminal (SIGHUP) mid-run does not end it.
TEST(CliSignals, HangUpAbandonsNoUnit) {
    QTemporaryDir dir;
    const QString file = test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    const QString record = dir.filePath("units.jsonl");
    Received received(dir.path());
    sim::SimProcess a({"--timing", received.path()}), b;
    ASSERT_TRUE(a.ok() && b.ok());
    QProcess kivo;
    kivo.start(qEnvironmentVariable("KIVO_CLI"), {"--json", "--record", record, "--port",
                                                  a.device(), "--port", b.device(), "flash", file});
    ASSERT_TRUE(received.waitFor(atLeastBytes(20 * 134)));
    ::kill(static_cast<pid_t>(kivo.processId()), SIGHUP);
    ASSERT_TRUE(kivo.waitForFinished(60000));
    EXPECT_EQ(kivo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kivo.exitCode(), 0);
    const QList<QJsonObject> lines = records(record);
    ASSERT_EQ(lines.size(), 2);
    for (const QJsonObject& o : lines) EXPECT_EQ(o["packets"].toInt(), 480);
}

// Record, CSV and trace on a full device: named on standard error, the run is not ok, and
// nothing half-written is left where something could be written.
TEST(CliSignals, OutputsOnAFullDeviceAreNamed) {
    const QStringList rows[] = {
        {"--simulate", "--record", "/dev/full", "status"},
        {"--simulate", "--trace", "/dev/full", "status"},
        {"--simulate", "watch", "--notes", "1", "--csv", "/dev/full"},
    };
    for (const QStringList& words : rows) {
        QProcess kivo;
        kivo.start(qEnvironmentVariable("KIVO_CLI"), words);
        ASSERT_TRUE(kivo.waitForFinished(30000));
        EXPECT_NE(kivo.exitCode(), 0) << words.join(' ').toStdString();
        const QString err = QString::fromLocal8Bit(kivo.readAllStandardError());
        EXPECT_TRUE(err.contains("/dev/full"))
            << words.join(' ').toStdString() << ": " << err.toStdString();
    }
}
