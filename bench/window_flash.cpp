// window_flash: a whole programming run from the real window (run it under xvfb-run, or it uses
// the offscreen platform) against kivo-sim paced at 19200 baud on a pseudo-terminal, answering
// at once. From the wire trace: the time from the acceptor's 0xAA to the first byte of the next
// packet (median, 90th percentile) and the run against the line floor.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "../tests/unit/flash_files.h"
#include "BenchStation.h"
#include "SimProcess.h"
#include "panels/FlashPanel.h"
#include "shell/MainWindow.h"

using namespace kivo;

namespace {
// The bytes of a run that cross the line, at 1/1920 s each.
constexpr double kFloor = (4 + 15 + 5 + 1 + 480 * 134 + 480 + 4 + 1) / 1920.0;
}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString firmware = test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    const QString tracePath = dir.filePath("wire.log");
    sim::SimProcess acceptor({"--paced", "--reply-delay", "0"}, QStringLiteral(KIVO_SIM_PATH));
    if (!acceptor.ok()) return 2;
    // As the program runs it: the station on a thread of its own. With --one-thread, on the
    // window's thread, waiting in its event loop (as the window once did), for comparison.
    const bool oneThread = app.arguments().contains(QStringLiteral("--one-thread"));
    test::BenchStation station({.devices = {acceptor.device()}, .tracePath = tracePath}, oneThread);
    ui::MainWindow window(station.host().station());
    window.startUp();
    window.showMaximized();
    window.findChild<QAction*>("Flash")->trigger();
    window.flashPanel()->setFolder(dir.path());
    auto* files = window.findChild<QListView*>("FileFlash");
    QElapsedTimer listing;
    listing.start();
    QModelIndex file;
    while (!file.isValid() && listing.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        const QModelIndex root = files->rootIndex();
        for (int r = 0; r < files->model()->rowCount(root); ++r)
            if (files->model()->index(r, 0, root).data().toString() == "KIVO.PDB")
                file = files->model()->index(r, 0, root);
    }
    if (!file.isValid()) return 2;
    files->selectionModel()->select(file, QItemSelectionModel::ClearAndSelect);
    window.findChild<QPushButton*>("cmdProg")->click();
    while (window.busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("window says: %s\n", qPrintable(window.findChild<QLineEdit*>("txProg")->text()));
    if (const QString shot = qEnvironmentVariable("KIVO_SCREENSHOT"); !shot.isEmpty())
        window.grab().save(shot);

    // From the trace: each 0xAA that answered a packet, and the next packet's write.
    QFile f(tracePath);
    if (!f.open(QIODevice::ReadOnly)) return 2;
    std::vector<double> gaps;
    double ackAt = -1, firstPacket = -1, lastRx = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 3) continue;
        const double t = parts[0].toDouble();
        if (parts[1] == "RX") {
            lastRx = t;
            if (parts[2] == "AA") ackAt = t;
        } else if (parts[1] == "TX" && parts.size() > 100) {
            if (firstPacket < 0) firstPacket = t;
            if (ackAt >= 0) gaps.push_back((t - ackAt) * 1000.0);
            ackAt = -1;
        }
    }
    std::sort(gaps.begin(), gaps.end());
    if (gaps.empty()) return 2;
    const double median = gaps[gaps.size() / 2], p90 = gaps[gaps.size() * 9 / 10];
    const double packets = lastRx - firstPacket;
    const double packetFloor = (480 * 134 + 480 + 4 + 1) / 1920.0;
    std::printf(
        "0xAA to next packet: median %.3f ms, 90th percentile %.3f ms (goal median <= 0.4 ms), %zu "
        "gaps\n",
        median, p90, gaps.size());
    std::printf(
        "packets to verify: %.3f s against %.3f s on the line, ratio %.4f (goal <= 1.008)\n",
        packets, packetFloor, packets / packetFloor);
    (void)kFloor;
    return 0;
}
