// The bench window as the program runs it (its station on a thread of its own) idle on a line
// that chatters: kivo-sim on a pseudo-terminal sends bytes nobody asked for.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include "Chatter.h"
#include "RunUntil.h"
#include "SimProcess.h"
#include "TimingLog.h"
#include "shell/MainWindow.h"
#include "station/StationThread.h"

using namespace kivo;

namespace {
int linesOf(const std::vector<test::TimingLog::Line>& lines, const char* kind) {
    int n = 0;
    for (const auto& l : lines) n += l.kind == QLatin1String(kind);
    return n;
}
}  // namespace

// The window drops the chatter and keeps its line: the status line says nothing of a loss, and
// the status report after it is answered.
TEST(ChatteringLine, TheIdleBenchWindowKeepsItsLine) {
    QTemporaryDir dir;
    test::TimingLog timing(dir.path());
    sim::SimProcess sim({"--paced", "--timing", timing.path()}, QStringLiteral(KIVO_SIM_PATH));
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    const QString trace = dir.filePath("trace.txt");
    StationThread station(StationSetup{.devices = {sim.device()}, .tracePath = trace});
    ui::MainWindow window(station.station(), &station.host().stopToken());
    window.startUp();
    window.show();
    ASSERT_EQ(window.status(), "Acceptor Found on Comm Port 1");

    const int sent = linesOf(timing.lines(), "txend");
    test::sendChatter(sim);
    // Its last byte is out; the window serves its own events meanwhile.
    ASSERT_TRUE(test::runEventsUntil([&] { return linesOf(timing.lines(), "txend") > sent; },
                                     static_cast<int>((test::kChatterSeconds + 10) * 1000)));
    EXPECT_FALSE(window.status().contains("lost")) << window.status().toStdString();

    window.findChild<QAction*>("Diagnostics")->trigger();
    auto* revision = window.findChild<QLineEdit*>("txRev");
    ASSERT_TRUE(test::runEventsUntil([&] { return !revision->text().isEmpty(); }, 10000));
    EXPECT_EQ(revision->text(), " Kivo K4 K4A 1.06 ");
    EXPECT_FALSE(window.status().contains("lost")) << window.status().toStdString();

    QFile traced(trace);
    ASSERT_TRUE(traced.open(QIODevice::ReadOnly));
    const QByteArray traceText = traced.readAll();
    EXPECT_TRUE(traceText.contains("RX(discarded) 85")) << traceText.toStdString();
    EXPECT_FALSE(traceText.contains("lost")) << traceText.toStdString();
}
