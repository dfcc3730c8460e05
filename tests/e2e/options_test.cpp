#include <gtest/gtest.h>

#include <QProcess>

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
