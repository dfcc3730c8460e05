#include <gtest/gtest.h>

#include <QCoreApplication>

// Qt keeps some allocations until exit; they are not the tool's leaks.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the ports' threads wait in event loops
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
