// shift [VISITS]: a whole shift in the production window (under xvfb-run, or on the offscreen
// platform). Eight tiles with "Start on connect" ticked against eight kivo-sim units paced at 19200
// baud on pseudo-terminals, every fixture empty at first. Each tile's unit is put on (the
// simulator answers), visited, taken off (silent) as the visit ends, and put on again once the
// tile waits for the next unit: VISITS (default 200) visits a tile. The visit is short, the status
// then a configuration sent and read back: a whole visit cycle is mostly the two silent seconds
// that tell a unit was taken off.
//   The window's resident memory, open descriptors and threads from /proc/self at the start
// (every tile armed), after each quarter of the visits and at the end; the history counted at the
// end against the visits seen (one entry per visit, none twice, each at the time its visit ended);
// then clicks on the window's thread with the tiles still armed, each timed from the click to its
// handler; then the time the window takes to close.
//
// shift --kivo [VISITS]: the same shift for `kivo run --wait-for-unit --repeat` on eight ports,
// VISITS (default 1000) visits in all: the process sampled from /proc/PID, ended by Ctrl-C, its
// history counted.
//
// shift --close [TIMES]: the production window with eight idle armed tiles closed TIMES (default
// 8) times after a different wait each: how long each close takes, and where the time went.

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "../tests/unit/flash_files.h"
#include "SimProcess.h"
#include "TimingLog.h"
#include "history/History.h"
#include "production/Cues.h"
#include "production/ProductionTile.h"
#include "production/ProductionWindow.h"
#include "production/ProductionWords.h"
#include "widgets/HistoryWriter.h"

using namespace kivo;

namespace {

constexpr int kLines = 8;
constexpr double kClickGoal = 50;  // ms
const QByteArray kProcedure = R"({"procedure": "shift", "steps": [{"do": "status"},
    {"do": "config", "settings": {"interface": 1, "ppd": 1, "pulse": "fast", "bezel": "on",
     "security": "low", "way": "all", "bills": [1]}, "verify": true}]})";
const char* const kStatusRequest = "03 FD B5 B5";

// Resident memory, open descriptors and threads of a process, from /proc.
struct Sample {
    long rssKb = 0;
    int fds = 0;
    int threads = 0;
};

Sample sample(const QString& proc) {
    Sample s;
    QFile status(proc + "/status");
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) s.rssKb = line.mid(6).trimmed().split(' ')[0].toLong();
            if (line.startsWith("Threads:")) s.threads = line.mid(8).trimmed().toInt();
        }
    s.fds = static_cast<int>(QDir(proc + "/fd")
                                 .entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries)
                                 .size());
    return s;
}

void printSamples(const char* what, const std::vector<std::pair<QString, Sample>>& samples) {
    std::printf("%s\n", what);
    for (const auto& [when, s] : samples)
        std::printf("  %-28s RSS %7.1f MB  descriptors %4d  threads %3d\n", qPrintable(when),
                    s.rssKb / 1024.0, s.fds, s.threads);
}

// Runs the event loop until `done` holds (looked at every 20 ms), at most `seconds`; it waits for
// events meanwhile.
bool runUntil(const std::function<bool()>& done, double seconds) {
    if (done()) return true;
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done() || wall.nsecsElapsed() >= seconds * 1e9) loop.quit();
    });
    look.start(20);
    loop.exec();
    return done();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// The visits seen (port and end time) against the history's entries: per port the same number,
// matched in order of time. Returns whether they agree.
bool countHistory(const history::Location& location,
                  const std::map<QString, std::vector<QDateTime>>& visitsEnded) {
    history::History h(location, {"shift", "0", {}});
    const history::Query<history::Entry> read = h.list({});
    if (!read.problem.isEmpty()) {
        std::printf("history       cannot be read: %s\n", qPrintable(read.problem));
        return false;
    }
    std::map<QString, std::vector<QDateTime>> kept;
    QSet<QString> keys;
    int doubled = 0;
    for (const history::Entry& e : read.rows) {
        kept[e.port].push_back(e.time);
        if (keys.contains(e.key)) ++doubled;
        keys.insert(e.key);
    }
    std::size_t visits = 0;
    int unmatched = 0;
    qint64 worst = 0;
    std::vector<double> gaps;
    for (const auto& [port, ended] : visitsEnded) {
        visits += ended.size();
        std::vector<QDateTime> times = kept[port];
        std::vector<QDateTime> ends = ended;
        std::sort(times.begin(), times.end());
        std::sort(ends.begin(), ends.end());
        if (times.size() != ends.size()) {
            unmatched += static_cast<int>(std::max(times.size(), ends.size()) -
                                          std::min(times.size(), ends.size()));
            std::printf("history       %s: %zu entries for %zu visits\n", qPrintable(port),
                        times.size(), ends.size());
        }
        for (std::size_t i = 0; i < std::min(times.size(), ends.size()); ++i) {
            const qint64 gap = times[i].msecsTo(ends[i]);
            gaps.push_back(static_cast<double>(std::abs(gap)));
            worst = std::max(worst, std::abs(gap));
        }
    }
    for (const auto& [port, times] : kept)
        if (!visitsEnded.count(port)) unmatched += static_cast<int>(times.size());
    std::printf(
        "history       %zu entries for %zu visits; keys doubled %d, entries without their visit "
        "%d; entry time to the visit's end: median %.0f ms, worst %lld ms\n",
        read.rows.size(), visits, doubled, unmatched, percentile(gaps, 0.5),
        static_cast<long long>(worst));
    return read.rows.size() == visits && doubled == 0 && unmatched == 0;
}

// Clicks on the "Sounds" box as the system delivers them (press and release posted to the
// window's thread), one every 100 ms: each from its posting to the end of the box's handler (which
// writes the choice to the settings file). Before them, calls posted to the window's thread: each
// from its posting to its start (`posted`).
std::vector<double> clickLatencies(production::ProductionWindow& window, int clicks,
                                   std::vector<double>& posted) {
    auto* box = window.findChild<QCheckBox*>(QStringLiteral("chkSounds"));
    std::vector<double> ms;
    QElapsedTimer since;
    for (int i = 0; i < clicks; ++i) {
        runUntil([] { return false; }, 0.1);
        since.start();
        bool ran = false;
        QMetaObject::invokeMethod(
            &window,
            [&] {
                posted.push_back(since.nsecsElapsed() / 1e6);
                ran = true;
            },
            Qt::QueuedConnection);
        runUntil([&] { return ran; }, 5);
    }
    const QMetaObject::Connection heard = QObject::connect(
        box, &QCheckBox::toggled, [&] { ms.push_back(since.nsecsElapsed() / 1e6); });
    const QPointF at(box->height() / 2.0, box->height() / 2.0);  // on the box itself
    for (int i = 0; i < clicks; ++i) {
        runUntil([] { return false; }, 0.1);
        const std::size_t before = ms.size();
        since.start();
        QCoreApplication::postEvent(
            box, new QMouseEvent(QEvent::MouseButtonPress, at, box->mapToGlobal(at), Qt::LeftButton,
                                 Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            box, new QMouseEvent(QEvent::MouseButtonRelease, at, box->mapToGlobal(at),
                                 Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        if (!runUntil([&] { return ms.size() > before; }, 5)) ms.push_back(5000);
    }
    QObject::disconnect(heard);
    return ms;
}

struct Window {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<sim::SimProcess>> sims;
    std::unique_ptr<production::ProductionWindow> window;
    history::Location history;

    bool open() {
        QStringList devices;
        for (int i = 0; i < kLines; ++i) {
            sims.push_back(std::make_unique<sim::SimProcess>(QStringList{"--paced", "--silent"},
                                                             QStringLiteral(KIVO_SIM_PATH)));
            if (!sims.back()->ok()) return false;
            devices << sims.back()->device();
        }
        window = std::make_unique<production::ProductionWindow>(production::tileLines(devices));
        window->setSettingsFile(dir.filePath("settings.ini"));
        window->cues().setListener([](production::Cues::Cue) {});  // no speaker on a bench
        history.kind = history::Location::Kind::SQLite;
        history.path = dir.filePath("history.sqlite");
        window->keepHistory(history);
        if (!window->openProcedure(test::writeFile(dir.path(), "shift.json", kProcedure)))
            return false;
        window->showForTiles();
        QApplication::processEvents();
        return true;
    }
    // Closes the window as its close box does (the tiles only watch their fixtures: no question)
    // and returns the seconds until it is gone from the screen.
    double close() {
        QElapsedTimer t;
        t.start();
        window->close();
        runUntil([&] { return !window->isVisible(); }, 30);
        return t.nsecsElapsed() / 1e9;
    }
};

int windowShift(int visitsPerTile) {
    Window w;
    if (!w.open()) return 2;
    production::ProductionWindow& window = *w.window;
    std::vector<int> visits(kLines, 0);
    std::vector<bool> unitOn(kLines, false);
    std::map<QString, std::vector<QDateTime>> ended;
    int failed = 0;
    QObject::connect(&window, &production::ProductionWindow::visitEnded,
                     [&](int tile, const visit::VisitResult& result) {
                         ended[result.port].push_back(QDateTime::currentDateTimeUtc());
                         failed += result.verdict == Verdict::Ok ? 0 : 1;
                         ++visits[static_cast<std::size_t>(tile)];
                         w.sims[static_cast<std::size_t>(tile)]->setSilent(true);  // taken off
                         unitOn[static_cast<std::size_t>(tile)] = false;
                     });
    // A unit put on each fixture whose tile waits for one, while it has visits to go.
    QTimer putOn;
    QObject::connect(&putOn, &QTimer::timeout, [&] {
        for (std::size_t i = 0; i < kLines; ++i) {
            if (unitOn[i] || visits[i] >= visitsPerTile) continue;
            auto* step = window.tile(static_cast<int>(i))->findChild<QLabel*>("lblStep");
            if (step->text() != production::kWaitingForUnitText) continue;
            w.sims[i]->setSilent(false);
            unitOn[i] = true;
        }
    });
    window.setStartOnConnect(true, false);
    std::vector<std::pair<QString, Sample>> samples;
    runUntil([] { return false; }, 1.5);  // every tile's first check
    samples.push_back({"start (every tile armed)", sample("/proc/self")});
    QElapsedTimer wall;
    wall.start();
    putOn.start(20);
    const int all = visitsPerTile * kLines;
    const auto total = [&] {
        int n = 0;
        for (int v : visits) n += v;
        return n;
    };
    const double limit = visitsPerTile * 30.0;
    bool complete = true;
    for (int quarter = 1; quarter <= 3 && complete; ++quarter) {
        complete = runUntil([&] { return total() >= all * quarter / 4; }, limit);
        samples.push_back({QStringLiteral("%1 (%2 visits)")
                               .arg(quarter == 1   ? "a quarter"
                                    : quarter == 2 ? "middle"
                                                   : "three quarters")
                               .arg(total()),
                           sample("/proc/self")});
    }
    complete = complete && runUntil([&] { return total() >= all; }, limit);
    const double seconds = wall.nsecsElapsed() / 1e9;
    putOn.stop();
    runUntil([] { return false; }, 3);  // the last units taken off, every tile armed again
    samples.push_back({QStringLiteral("end (%1 visits)").arg(total()), sample("/proc/self")});

    std::printf("shift         %d tiles, %d visits (%d a tile asked) in %.0f s, %d not passed%s\n",
                kLines, total(), visitsPerTile, seconds, failed,
                complete ? "" : " -- the shift did not end in time");
    printSamples("the window's process", samples);
    window.historyWriter()->flush();
    const bool counted = countHistory(w.history, ended);
    std::vector<double> posted;
    const std::vector<double> clicks = clickLatencies(window, 20, posted);
    std::printf(
        "click         %zu clicks with every tile armed: last %.2f ms, median %.2f ms, worst %.2f "
        "ms (goal < %.0f ms); a posted call's start: median %.2f ms, worst %.2f ms\n",
        clicks.size(), clicks.back(), percentile(clicks, 0.5), percentile(clicks, 1.0), kClickGoal,
        percentile(posted, 0.5), percentile(posted, 1.0));
    std::printf("close         %.3f s with every tile armed\n", w.close());
    return complete && counted && failed == 0 && clicks.back() < kClickGoal ? 0 : 1;
}

int kivoShift(int visitsWanted) {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QTemporaryDir>> fifos;  // a timing log's FIFO each
    std::vector<std::unique_ptr<test::TimingLog>> logs;
    std::vector<std::unique_ptr<sim::SimProcess>> sims;
    QStringList arguments{"--json", "--history", dir.filePath("history.sqlite")};
    for (int i = 0; i < kLines; ++i) {
        fifos.push_back(std::make_unique<QTemporaryDir>());
        logs.push_back(std::make_unique<test::TimingLog>(fifos.back()->path()));
        sims.push_back(std::make_unique<sim::SimProcess>(
            QStringList{"--paced", "--silent", "--timing", logs.back()->path()},
            QStringLiteral(KIVO_SIM_PATH)));
        if (!sims.back()->ok()) return 2;
        arguments << "--port" << sims.back()->device();
    }
    arguments << "run" << test::writeFile(dir.path(), "shift.json", kProcedure) << "--wait-for-unit"
              << "--repeat";
    QProcess kivo;
    kivo.setProcessChannelMode(QProcess::SeparateChannels);
    kivo.start(QStringLiteral(KIVO_CLI_PATH), arguments);
    if (!kivo.waitForStarted()) return 2;
    const QString proc = QStringLiteral("/proc/%1").arg(kivo.processId());
    std::map<QString, int> portIndex;
    for (int i = 0; i < kLines; ++i) portIndex[sims[static_cast<std::size_t>(i)]->device()] = i;

    // Per port: off since this many status requests had been read (-1: on).
    std::vector<int> offAt(kLines, 0);
    const auto checks = [&](int i) {
        int n = 0;
        for (const auto& l : logs[static_cast<std::size_t>(i)]->lines())
            n += l.kind == "rx" && l.bytes == kStatusRequest;
        return n;
    };
    std::map<QString, std::vector<QDateTime>> ended;
    int visits = 0, failed = 0;
    QByteArray out;
    QObject::connect(&kivo, &QProcess::readyReadStandardOutput, [&] {
        out += kivo.readAllStandardOutput();
        for (auto nl = out.indexOf('\n'); nl >= 0; nl = out.indexOf('\n')) {
            const QJsonObject r = QJsonDocument::fromJson(out.left(nl)).object();
            out.remove(0, nl + 1);
            const QString port = r["port"].toString();
            ended[port].push_back(QDateTime::currentDateTimeUtc());
            ++visits;
            failed += r["outcome"].toString() == "ok" ? 0 : 1;
            const auto found = portIndex.find(port);
            if (found == portIndex.end()) continue;
            sims[static_cast<std::size_t>(found->second)]->setSilent(true);  // taken off
            offAt[static_cast<std::size_t>(found->second)] = checks(found->second);
        }
    });
    // A unit put on again once its fixture was silent to three checks (the second ends the
    // removal, a third may have been answered as the visit ended), while visits are to go; every
    // unit at once at first.
    QTimer putOn;
    QObject::connect(&putOn, &QTimer::timeout, [&] {
        int on = 0;
        for (int off : offAt) on += off < 0 ? 1 : 0;
        for (int i = 0; i < kLines && visits + on < visitsWanted; ++i) {
            int& off = offAt[static_cast<std::size_t>(i)];
            if (off < 0 || (off > 0 && checks(i) < off + 3)) continue;
            sims[static_cast<std::size_t>(i)]->setSilent(false);
            off = -1;
            ++on;
        }
    });
    std::vector<std::pair<QString, Sample>> samples;
    runUntil([] { return false; }, 1.5);
    samples.push_back({"start (every fixture empty)", sample(proc)});
    QElapsedTimer wall;
    wall.start();
    putOn.start(20);
    const double limit = visitsWanted * 5.0;
    bool complete = true;
    for (int quarter = 1; quarter <= 3 && complete; ++quarter) {
        complete = runUntil([&] { return visits >= visitsWanted * quarter / 4; }, limit);
        samples.push_back({QStringLiteral("%1 (%2 visits)")
                               .arg(quarter == 1   ? "a quarter"
                                    : quarter == 2 ? "middle"
                                                   : "three quarters")
                               .arg(visits),
                           sample(proc)});
    }
    complete = complete && runUntil([&] { return visits >= visitsWanted; }, limit);
    const double seconds = wall.nsecsElapsed() / 1e9;
    putOn.stop();
    runUntil([] { return false; }, 3);
    samples.push_back({QStringLiteral("end (%1 visits)").arg(visits), sample(proc)});
    ::kill(static_cast<pid_t>(kivo.processId()), SIGINT);
    runUntil([&] { return kivo.state() == QProcess::NotRunning; }, 20);
    std::printf("kivo run      %d ports, %d visits in %.0f s, %d not ok, exit %d%s\n", kLines,
                visits, seconds, failed, kivo.exitCode(),
                complete ? "" : " -- the shift did not end in time");
    printSamples("kivo's process", samples);
    history::Location location;
    location.kind = history::Location::Kind::SQLite;
    location.path = dir.filePath("history.sqlite");
    const bool counted = countHistory(location, ended);
    return complete && counted && failed == 0 ? 0 : 1;
}

int closeTimes(int times) {
    std::vector<double> seconds;
    for (int i = 0; i < times; ++i) {
        Window w;
        if (!w.open()) return 2;
        w.window->setStartOnConnect(true, false);
        // Every other time a unit on every fixture, visited: the tiles wait for its removal.
        const bool unitsOn = i % 2 == 1;
        if (unitsOn) {
            for (auto& sim : w.sims) sim->setSilent(false);
            runUntil(
                [&] {
                    for (int t = 0; t < kLines; ++t)
                        if (w.window->tile(t)->findChild<QLabel*>("lblStep")->text() !=
                            production::kRemoveUnitText)
                            return false;
                    return true;
                },
                30);
        }
        runUntil([] { return false; }, 1.0 + 0.37 * i);
        const double s = w.close();
        QElapsedTimer rest;
        rest.start();
        w.window.reset();
        const double destroyed = rest.nsecsElapsed() / 1e9;
        seconds.push_back(s);
        std::printf(
            "close %d      %s: %.3f s until gone from the screen, %.3f s more to destroy "
            "it\n",
            i + 1, unitsOn ? "units on, their removal awaited" : "every fixture empty", s,
            destroyed);
    }
    std::printf("close         median %.3f s, worst %.3f s\n", percentile(seconds, 0.5),
                percentile(seconds, 1.0));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The history and the windows' settings of this run only.
    const QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", data.path().toLocal8Bit());
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments().mid(1);
    int count = 0;
    for (const QString& a : arguments)
        if (!a.startsWith(QLatin1Char('-'))) count = std::max(1, a.toInt());
    if (arguments.contains(QStringLiteral("--kivo"))) return kivoShift(count ? count : 1000);
    if (arguments.contains(QStringLiteral("--close"))) return closeTimes(count ? count : 8);
    return windowShift(count ? count : 200);
}
