/*
 * Writes one record into a new SQLite history, then runs the built kivo command-line program
 * against it with every display setting removed from its environment. It checks three things: a
 * report comes out as a PDF, the same report refuses a file that is already there, and the history
 * listing runs.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "history/History.h"

using namespace kivo;

// The built kivo draws a report's pages with no display and no platform named: it makes its
// QGuiApplication offscreen for that command alone.
TEST(ReportProcess, DrawsPagesWithoutADisplay) {
    QTemporaryDir dir;
    const QString file = dir.filePath("history.sqlite");
    {
        history::History h(*history::parseLocation(file).location, {"kivo", "1.06", "bench-1"});
        h.add({.port = "/dev/ttyUSB0",
               .unit = "K4A000119",
               .command = "code",
               .outcome = "ok",
               .result = QJsonObject{{"code", "K4A000119"}}});
        // A pending count of 0 is required before any child process reads the file; takeProblem()
        // gives the reason if records are still held back.
        ASSERT_EQ(h.pending(), 0) << h.takeProblem().toStdString();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removing these three variables leaves the child no display and no platform, which is the
    // case under test.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    const auto run = [&](const QStringList& words) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(qEnvironmentVariable("KIVO_CLI"), QStringList{"--history", file} + words);
        // A child still running after 60 s yields -1, which no assertion below accepts.
        if (!p.waitForFinished(60000)) return -1;
        return p.exitCode();
    };
    const QString pdf = dir.filePath("unit.pdf");
    ASSERT_EQ(run({"report", "--unit", "K4A000119", "-o", pdf}), 0);
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("%PDF-"));
    EXPECT_EQ(run({"report", "--unit", "K4A000119", "-o", pdf}), 1);  // there already
    EXPECT_EQ(run({"history", "--unit", "K4A000119"}), 0);            // no platform needed
}
