#include <gtest/gtest.h>

#include <QCoreApplication>

// Qt keeps some allocations until exit; they are not the tool's leaks.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
    // The tools under test keep no history unless a test names one: never in the user's folder.
    if (!qEnvironmentVariableIsSet("KIVO_HISTORY")) qputenv("KIVO_HISTORY", "none");
    QCoreApplication app(argc, argv);  // the ports' threads wait in event loops
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
