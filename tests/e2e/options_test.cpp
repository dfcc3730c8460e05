#include <gtest/gtest.h>
#include <poll.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <utility>

#include "Pty.h"

// Options are read before a display is needed: help, version and mistakes work on a bare console,
// and a start that needs the window says how to get one instead of aborting. kivo needs none.
TEST(Options, AnswerWithoutADisplay) {
    const char* const window = "KIVO_SERVICE";
    const struct {
        const char* program;  // the variable naming it
        QStringList arguments;
        int exitCode;
        const char* says;  // in standard output or standard error
    } cases[] = {
        {window, {"--help"}, 0, "Usage: kivo-service [options]"},
        {window, {"--version"}, 0, "kivo-service 1.06"},
        {window, {"--bogus"}, 2, "Unknown option 'bogus'"},
        {window,
         {"--sim-note-every", "abc"},
         2,
         "--sim-note-every takes 0 (never) or seconds from 0.1 to 86400, not abc"},
        {window, {"--sim-note-every", "0.0001"}, 2, "not 0.0001"},
        {window, {"--sim-note-every", "inf"}, 2, "not inf"},
        {window, {"--sim-note-every", "2147484"}, 2, "not 2147484"},
        {window, {"extra"}, 2, "unexpected argument extra"},
        {window, {"--history", ""}, 2, "no history file given"},
        {window,
         {"--history", "postgresql://bench/kivo"},
         2,
         "postgresql://bench/kivo is not postgresql://USER@HOST[:PORT]/DB"},
        {window,
         {},
         2,
         "kivo-service: no display: run it as 'xvfb-run -a kivo-service', or set "
         "QT_QPA_PLATFORM=offscreen for a window nobody sees\n"},
        {window, {"--simulate"}, 2, "'xvfb-run -a kivo-service --simulate'"},
        {window, {"--procedure", "line.json"}, 2, "--procedure needs --production"},
        {window, {"--sim-units", "2"}, 2, "--sim-units needs --production"},
        {window, {"--require-history"}, 2, "--require-history needs --production"},
        {window, {"--start-on-connect"}, 2, "--start-on-connect needs --production"},
        {window,
         {"--production", "--ports", "/dev/ttyS0,/dev/ttyS1,/dev/ttyS0"},
         2,
         "--ports names /dev/ttyS0 twice"},
        {window,
         {"--production", "--ports", "/dev/null,/dev/../dev/null"},
         2,
         "--ports names /dev/null twice (also as /dev/../dev/null)"},
        {window,
         {"--production", "--require-history", "--history", "none"},
         2,
         "--require-history needs a history, not --history none"},
        {window, {"--production", "--trace", "w.log"}, 2, "--trace is for the bench window"},
        {window, {"--production", "--sim-units", "0"}, 2, "--sim-units takes 1 to 64, not 0"},
        {window, {"--production"}, 2, "'xvfb-run -a kivo-service --production'"},
        {"KIVO_CLI", {"--version"}, 0, "kivo 1.06"},
        {"KIVO_CLI", {"--simulate", "find"}, 0, "acceptor"},
    };
    for (const auto& c : cases) {
        QProcess tool;
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        tool.setProcessEnvironment(env);
        tool.start(qEnvironmentVariable(c.program), c.arguments);
        ASSERT_TRUE(tool.waitForFinished(20000)) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(tool.exitCode(), c.exitCode) << c.arguments.join(' ').toStdString();
        const QString said =
            QString::fromLocal8Bit(tool.readAllStandardOutput() + tool.readAllStandardError());
        EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
        EXPECT_FALSE(said.contains("platform plugin")) << said.toStdString();
    }
}

// --production opens the production window on built-in acceptors with the procedure given, and a
// signal closes it; a procedure that cannot be used is a usage error.
TEST(Options, ProductionWindowOpensAndClosesOnASignal) {
    QTemporaryDir dir;
    const QString good = dir.filePath("status.json"), bad = dir.filePath("bad.json");
    for (const auto& [path, text] :
         {std::pair{good, R"({"procedure":"check","steps":[{"do":"status"}]})"},
          std::pair{bad, R"({"procedure":"check","steps":[{"do":"boil"}]})"}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QStringList common{"--production", "--simulate", "--sim-units",   "2",
                             "--history",    "none",       "--startup-time"};

    QProcess refused;
    refused.setProcessEnvironment(env);
    refused.start(qEnvironmentVariable("KIVO_SERVICE"), common + QStringList{"--procedure", bad});
    ASSERT_TRUE(refused.waitForFinished(20000));
    EXPECT_EQ(refused.exitCode(), 2);
    EXPECT_TRUE(refused.readAllStandardError().contains("cannot use the procedure"));

    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.setReadChannel(QProcess::StandardError);
    tool.start(qEnvironmentVariable("KIVO_SERVICE"), common + QStringList{"--procedure", good});
    QByteArray said;
    while (!said.contains("window shown") && tool.waitForReadyRead(20000))
        said += tool.readAllStandardError();
    ASSERT_TRUE(said.contains("window shown")) << said.toStdString();
    // A closed terminal's hang-up does not end the window; SIGTERM after it closes it cleanly.
    ::kill(static_cast<pid_t>(tool.processId()), SIGHUP);
    tool.terminate();
    ASSERT_TRUE(tool.waitForFinished(20000));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

// SIGTERM during the start-up search over silent ports ends the search at once and closes the
// window, rather than after every port's time-out.
TEST(Options, BenchWindowClosesOnASignalDuringTheSearch) {
    kivo::test::Pty silent[3];
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(qEnvironmentVariable("KIVO_SERVICE"),
               {"--history", "none", "--ports",
                silent[0].device + "," + silent[1].device + "," + silent[2].device});
    // The search has begun when the first port is asked.
    pollfd asked{silent[0].master, POLLIN, 0};
    ASSERT_EQ(::poll(&asked, 1, 20000), 1);
    QElapsedTimer closing;
    closing.start();
    tool.terminate();
    ASSERT_TRUE(tool.waitForFinished(20000));
    const qint64 took = closing.elapsed();
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    // Each silent port alone takes longer than this to time out.
    EXPECT_LT(took, 1300) << took << " ms";
    std::printf("closed %lld ms after SIGTERM during the search\n", static_cast<long long>(took));
}
