// The history tests' own main: Qt SQL loads its drivers through the application object, and
// the binary started with --write-entries is the second and third writer of the concurrency
// test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "history/History.h"

namespace {

// Waits for a line on standard input (every writer starts at once), then stores `count`
// entries tagged `tag`. Exit 0 when every entry was stored.
int writeEntries(const QString& path, int count, const QString& tag) {
    std::string go;
    std::getline(std::cin, go);
    kivo::history::History history(*kivo::history::parseLocation(path).location,
                                   {"kivo", "test", "writer-" + tag});
    for (int i = 0; i < count; ++i)
        history.add({.port = tag,
                     .unit = QStringLiteral("U%1").arg(i),
                     .command = "status",
                     .outcome = "ok",
                     .result = {{"n", i}}});
    if (!history.retry()) {
        std::fprintf(stderr, "%s\n", qPrintable(history.takeProblem()));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--write-entries") == 0)
        return writeEntries(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                            QString::fromLocal8Bit(argv[4]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
