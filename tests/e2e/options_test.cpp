#include <gtest/gtest.h>

#include <QProcess>

// Options are read before a display is needed: help, version and mistakes work on a bare console.
TEST(Options, AnswerWithoutADisplay) {
    const struct {
        QStringList arguments;
        int exitCode;
        const char* says;  // in standard output or standard error
    } cases[] = {
        {{"--help"}, 0, "Usage: kivo-service [options]"},
        {{"--version"}, 0, "kivo-service 1.06"},
        {{"--bogus"}, 2, "Unknown option 'bogus'"},
        {{"--sim-note-every", "abc"},
         2,
         "--sim-note-every takes 0 (never) or seconds from 0.1 to 86400, not abc"},
        {{"--sim-note-every", "0.0001"}, 2, "not 0.0001"},
        {{"--sim-note-every", "inf"}, 2, "not inf"},
        {{"--sim-note-every", "2147484"}, 2, "not 2147484"},
        {{"extra"}, 2, "unexpected argument extra"},
    };
    for (const auto& c : cases) {
        QProcess tool;
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        tool.setProcessEnvironment(env);
        tool.start(qEnvironmentVariable("KIVO_SERVICE"), c.arguments);
        ASSERT_TRUE(tool.waitForFinished(20000)) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(tool.exitCode(), c.exitCode) << c.arguments.join(' ').toStdString();
        const QString said =
            QString::fromLocal8Bit(tool.readAllStandardOutput() + tool.readAllStandardError());
        EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
    }
}
