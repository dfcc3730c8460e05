#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

// Qt keeps some allocations until exit; they are not the tool's leaks.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
    // The programs under test, as built beside this one, unless the environment names others.
    if (!qEnvironmentVariableIsSet("KIVO_SIM")) qputenv("KIVO_SIM", KIVO_SIM_PATH);
    if (!qEnvironmentVariableIsSet("KIVO_SERVICE")) qputenv("KIVO_SERVICE", KIVO_SERVICE_PATH);
    if (!qEnvironmentVariableIsSet("KIVO_CLI")) qputenv("KIVO_CLI", KIVO_CLI_PATH);
    // Children built with the sanitizers inherit it.
    if (!qEnvironmentVariableIsSet("ASAN_OPTIONS")) qputenv("ASAN_OPTIONS", "detect_leaks=0");
    // The tools under test keep no history unless a test names one: never in the user's folder.
    if (!qEnvironmentVariableIsSet("KIVO_HISTORY")) qputenv("KIVO_HISTORY", "none");
    // Nor do the windows remember their sizes there.
    const QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
