#include <gtest/gtest.h>

#include <QGuiApplication>

// Qt keeps some allocations until exit; they are not the tool's leaks.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

// The report's pages need fonts: a QGuiApplication as kivo makes one for them, on no display.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("KIVO_HISTORY")) qputenv("KIVO_HISTORY", "none");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
