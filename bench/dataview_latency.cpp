// Note data viewing figures through kivo-sim paced at 19200 baud on a pseudo-terminal, with the
// whole main window: for 20 notes, the time from the last byte of each data block to the tool's
// acknowledge (as the simulator sees them), and from the last block of a note to its curves
// drawn on the plot.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "BenchStation.h"
#include "SimProcess.h"
#include "line/Clock.h"
#include "panels/PlotWidget.h"
#include "shell/MainWindow.h"

using namespace kivo;

namespace {
constexpr int kNotes = 20;
constexpr double kBetweenNotes = 2.2;  // the tool polls 1.4 s after every notification

struct Event {
    enum Kind { Rx, TxEnd, Note } kind;
    double t;
    QString bytes;
};

std::vector<Event> readTiming(const QString& path) {
    std::vector<Event> events;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return events;
    while (!f.atEnd()) {
        const QString line = QString::fromLatin1(f.readLine()).trimmed();
        const QStringList parts = line.split(' ');
        if (parts.size() < 2) continue;
        Event e{Event::Rx, parts[1].toDouble(), parts.mid(2).join(' ')};
        if (parts[0] == "txend")
            e.kind = Event::TxEnd;
        else if (parts[0] == "note")
            e.kind = Event::Note;
        else if (parts[0] != "rx")
            continue;
        events.push_back(e);
    }
    return events;
}

void report(const char* what, std::vector<double> v, double goalMs) {
    if (v.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("%s (%zu): median %.3f ms, worst %.3f ms, best %.3f ms (goal under %.0f ms)\n",
                what, v.size(), v[v.size() / 2] * 1e3, v.back() * 1e3, v.front() * 1e3, goalMs);
}
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // An argument keeps the simulator's timing log there.
    QStringList arguments = app.arguments().mid(1);
    // --one-thread: the station on the window's thread, waiting in its event loop (as the window
    // once did), for comparison; else on a thread of its own, as the program runs it.
    const bool oneThread = arguments.removeAll(QStringLiteral("--one-thread")) > 0;
    const QString timingPath =
        !arguments.isEmpty() ? arguments.front() : dir.filePath("timing.log");

    std::vector<double> drawn;    // curves on the plot, per note
    std::vector<double> painted;  // first paint of the plot after that
    int notesInserted = 0;
    {
        sim::SimProcess acceptor({"--paced", "--timing", timingPath}, KIVO_SIM_PATH);
        if (!acceptor.ok()) {
            std::printf("kivo-sim: %s\n", qPrintable(acceptor.error()));
            return 1;
        }
        test::BenchStation station({.devices = {acceptor.device()}}, oneThread);
        const Clock& clock = station.host().clock();
        ui::MainWindow window(station.host().station());
        window.startUp();
        window.show();
        QApplication::processEvents();
        std::printf("start-up: %s\n", qPrintable(window.status()));

        ui::PlotWidget* plot = window.plot();
        bool awaitingPaint = false;
        QObject::connect(plot, &ui::PlotWidget::noteDrawn, plot, [&] {
            drawn.push_back(clock.now());
            awaitingPaint = true;
        });
        struct PaintWatch : QObject {
            std::function<void()> onPaint;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint && onPaint) onPaint();
                return false;
            }
        } watch;
        watch.onPaint = [&] {
            if (!awaitingPaint) return;
            awaitingPaint = false;
            painted.push_back(clock.now());
        };
        plot->installEventFilter(&watch);

        // Every channel marked: the most drawing a note can cause.
        for (const char* name :
             {"cmdTV", "cmdTI", "cmdBV", "cmdBI", "cmdLV", "cmdLI", "cmdRV", "cmdRI", "cmdM"})
            window.findChild<QAbstractButton*>(name)->click();
        window.findChild<QAbstractButton*>("Command15")->click();
        while (window.busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        std::printf("viewing: %s\n", qPrintable(window.status()));

        QTimer next;
        next.setInterval(static_cast<int>(kBetweenNotes * 1000));
        QObject::connect(&next, &QTimer::timeout, [&] {
            if (notesInserted == kNotes) {
                next.stop();
                app.quit();
                return;
            }
            acceptor.insertNote();
            ++notesInserted;
        });
        next.start();
        app.exec();
    }  // kivo-sim quits and closes its log

    // Pair each block's last byte with the acknowledge that follows it.
    const std::vector<Event> events = readTiming(timingPath);
    std::vector<double> ack, toDrawn, toPainted;
    bool inNote = false;
    int block = 0, note = -1;
    double blockEnd = -1;
    for (const Event& e : events) {
        if (e.kind == Event::Note) {
            inNote = true;
            block = 0;
            ++note;
        } else if (e.kind == Event::TxEnd && inNote) {
            blockEnd = e.t;
            ++block;
        } else if (e.kind == Event::Rx && inNote && blockEnd >= 0 && e.bytes == "AA") {
            ack.push_back(e.t - blockEnd);
            if (block == 9) {
                if (note < static_cast<int>(drawn.size()))
                    toDrawn.push_back(drawn[static_cast<std::size_t>(note)] - blockEnd);
                if (note < static_cast<int>(painted.size()))
                    toPainted.push_back(painted[static_cast<std::size_t>(note)] - blockEnd);
                inNote = false;
            }
            blockEnd = -1;
        }
    }
    std::printf("notes inserted %d, notes drawn %zu, blocks acknowledged %zu\n", notesInserted,
                drawn.size(), ack.size());
    report("last byte of a block -> tool's AA", ack, 2);
    report("last block of a note -> curves drawn on the plot", toDrawn, 50);
    report("last block of a note -> plot repainted", toPainted, 50);
    return drawn.size() == static_cast<std::size_t>(kNotes) ? 0 : 1;
}
