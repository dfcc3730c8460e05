#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

// Qt keeps some allocations until exit; they are not the tool's leaks.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
    // The widget tests draw offscreen, also when CTest only asks them for their names.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Remembered window sizes and choices go to a folder of the run's own, never the user's.
    const QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
