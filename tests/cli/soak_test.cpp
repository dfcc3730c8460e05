// A long run of visits in one process: its own binary, so that the sanitizer's own bookkeeping
// does not count as growth: its quarantine (freed memory held back from reuse to catch late uses)
// and its depot of allocation stacks, which every new port thread adds to.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "../unit/flash_files.h"
#include "InProcess.h"
#include "history/History.h"

extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:quarantine_size_mb=0:malloc_context_size=0";
}

using namespace kivo;

namespace {
// The resident set of this process in kB.
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}
}  // namespace

// 200 visits in a row on the simulated acceptor (virtual clock): the process does not grow, and
// the history gets one entry per visit.
TEST(CliSoak, TwoHundredVisitsKeepMemoryFlatAndOneEntryEach) {
    constexpr int kVisits = 200, kSettle = 20;
    QTemporaryDir dir;
    test::writeFile(dir.path(), "K4A106.PDB", test::firmwareBytes());
    const QString procedure = test::writeFile(dir.path(), "line.json", R"({
        "procedure": "line",
        "steps": [
            {"do": "status", "model": [1], "faults": "none"},
            {"do": "flash", "file": "K4A106.PDB", "skip_if_revision": "K4A 1.06"},
            {"do": "config", "settings": {"interface": 6, "ppd": 25, "pulse": "fast",
             "bezel": "on", "security": "high", "way": "all", "bills": [1, 2, 5]}, "verify": true},
            {"do": "code"}
        ]})");
    const QString file = dir.filePath("history.sqlite");
    test::InProcessCli cli;
    long settled = 0;
    for (int i = 1; i <= kVisits; ++i) {
        ASSERT_EQ(cli.run({"--json", "--history", file, "--port", "A", "run", procedure, "--unit",
                           QStringLiteral("UNIT%1").arg(i, 5, 10, QLatin1Char('0'))}),
                  0)
            << i << ": " << cli.out.text.toStdString() << cli.err.text.toStdString();
        if (i == kSettle) settled = residentKb();
    }
    const long grown = residentKb() - settled;
    EXPECT_GT(settled, 0);
    EXPECT_LT(grown, 1024) << "kB grown from visit " << kSettle << " to " << kVisits;
    RecordProperty("rss_growth_kb", static_cast<int>(grown));

    history::History h(*history::parseLocation(file).location, {"kivo", "1.06", {}});
    const auto all = h.list({});
    ASSERT_TRUE(all.problem.isEmpty()) << all.problem.toStdString();
    ASSERT_EQ(all.rows.size(), static_cast<std::size_t>(kVisits));
    EXPECT_EQ(all.rows.front().unit, "UNIT00200");
    EXPECT_EQ(all.rows.front().procedure, "line");
    EXPECT_EQ(all.rows.front().digest.size(), 64);
    EXPECT_EQ(cli.acceptor("A").codes.size(), static_cast<std::size_t>(kVisits));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
