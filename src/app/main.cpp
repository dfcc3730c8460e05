// kivo-service: the factory service tool for Kivo bill acceptors.
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTimer>
#include <csignal>
#include <optional>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#endif
#include <cstdio>
#include <functional>
#include <memory>

#include "history/History.h"
#include "line/PortList.h"
#include "production/ProductionWindow.h"
#include "shell/MainWindow.h"
#include "station/StationThread.h"

#ifdef Q_OS_UNIX
namespace {
int signalPipe[2] = {-1, -1};
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}
}  // namespace
#endif

namespace {
constexpr double kMinNoteEvery = 0.1;
constexpr double kMaxNoteEvery = 86400.0;  // a day; anything longer is as good as never
constexpr int kMaxSimulatedUnits = 64;

// Without an application object Qt cannot know the program's name.
QString helpText(const QCommandLineParser& parser) {
    return parser.helpText().replace(QStringLiteral("<executable_name>"),
                                     QStringLiteral("kivo-service"));
}

int usageError(const QCommandLineParser& parser, const QString& message) {
    std::fprintf(stderr, "kivo-service: %s\n\n%s", qPrintable(message),
                 qPrintable(helpText(parser)));
    return 2;
}
#ifdef Q_OS_UNIX
// SIGTERM and SIGINT request `stop` at once, from a thread of their own (the window's thread may be
// waiting for the station, as in the start-up search), and call `close` on `context`'s thread
// when it next serves its events, a question on the screen included. SIGHUP (the terminal it was
// started from closed) is ignored, as `kivo` ignores it: the window is on the screen, not on the
// terminal, and a unit half programmed would otherwise be abandoned without a record.
class CloseOnSignal {
  public:
    CloseOnSignal(QObject* context, std::function<void()> close, kivo::StopToken* stop = nullptr) {
        if (::pipe2(signalPipe, O_CLOEXEC) != 0) return;
        reader_ = std::thread([context, close = std::move(close), stop] {
            char c;
            for (;;) {
                const auto n = ::read(signalPipe[0], &c, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;  // the write end closed: the program is ending
                if (stop) stop->request();
                QMetaObject::invokeMethod(context, close, Qt::QueuedConnection);
            }
        });
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
        std::signal(SIGHUP, SIG_IGN);
    }
    ~CloseOnSignal() {
        if (!reader_.joinable()) return;
        // A signal from here on finds the program ending anyway.
        std::signal(SIGTERM, SIG_IGN);
        std::signal(SIGINT, SIG_IGN);
        ::close(signalPipe[1]);
        reader_.join();
        ::close(signalPipe[0]);
    }
    CloseOnSignal(const CloseOnSignal&) = delete;
    CloseOnSignal& operator=(const CloseOnSignal&) = delete;

  private:
    std::thread reader_;
};
#endif

// The production window: `simulated` built-in acceptors and then the devices (without
// --simulate: those of --ports, else KIVO_PORTS, else the system's; every one, not only six).
struct ProductionChoices {
    QString procedure;  // opened at start; empty: none
    kivo::history::Location history;
    bool historyRequired = false;
    bool startOnConnect = false;  // for this start, not remembered
};

int runProduction(int simulated, const std::optional<QString>& option,
                  const std::optional<QString>& environment, const ProductionChoices& choices,
                  const QElapsedTimer* sinceStart) {
    const QString& procedure = choices.procedure;
    QStringList devices;
    if (simulated == 0)
        devices = kivo::lineDevices(option, environment);
    else if (option)
        devices = kivo::lineDevices(option, std::nullopt);
    kivo::production::ProductionWindow window(kivo::production::tileLines(devices, simulated));
    if (!procedure.isEmpty() && !window.openProcedure(procedure)) {
        const kivo::visit::ProcedureCheck check = kivo::visit::checkProcedure(procedure);
        std::fprintf(stderr, "kivo-service: cannot use the procedure %s: %s\n",
                     qPrintable(procedure),
                     check.problems.empty() ? "" : qPrintable(check.problems.front().text()));
        return 2;
    }
    window.keepHistory(choices.history);
    window.requireHistory(choices.historyRequired);
    if (choices.startOnConnect) window.setStartOnConnect(true, false);
#ifdef Q_OS_UNIX
    // A signal stops the visits between frames and closes, without asking.
    const CloseOnSignal closeOnSignal(&window, [&window] { window.stopAndClose(); });
#endif
    window.showForTiles();
    if (sinceStart)
        QTimer::singleShot(0, &window, [sinceStart] {
            std::fprintf(stderr, "window shown %.1f ms after start\n",
                         sinceStart->nsecsElapsed() / 1e6);
        });
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QCoreApplication::setApplicationName("kivo-service");
    QCoreApplication::setApplicationVersion(QStringLiteral(KIVO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Factory service tool for Kivo bill acceptors.\n\n"
        "Ports 1 to 6 are the first six entries of a list of serial devices: from --ports,\n"
        "else the environment variable KIVO_PORTS (same form), else the serial ports the\n"
        "system reports (USB and ACM adapters first, then by name; COM1 to COM6 on Windows).\n"
        "Numbers beyond the end of the list are ports that do not exist.");
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    // Read before the window's application object exists, so --help, --version and a bad
    // option work without a display.
    const QCommandLineOption portsOption(
        "ports", "Serial devices for ports 1 to 6, comma separated.", "DEV[,DEV...]");
    const QCommandLineOption simulateOption(
        "simulate",
        "Port 1 is a built-in simulated acceptor (the listed devices follow as 2 to 6).");
    const QCommandLineOption noteOption(
        "sim-note-every",
        "With --simulate: insert a note every S seconds while viewing "
        "mode is on (default 4, 0 for never, else at least 0.1).",
        "S", "4");
    const QCommandLineOption traceOption("trace", "Record every byte written and read in FILE.",
                                         "FILE");
    const QCommandLineOption startupOption(
        "startup-time", "Print how long the start-up took until the window was shown.");
    const QCommandLineOption historyOption(
        "history",
        "Keep every completed action in the history FILE (SQLite), at postgresql://USER@HOST"
        "[:PORT]/DB, or nowhere with none. Default: the environment variable KIVO_HISTORY, "
        "else $XDG_DATA_HOME/kivo/history.sqlite.",
        "FILE|none|URL");
    const QCommandLineOption productionOption(
        "production",
        "Open the production window instead: a tile per port (every device of --ports, else "
        "KIVO_PORTS, else the system's serial ports), one procedure, a verdict per unit.");
    const QCommandLineOption procedureOption(
        "procedure", "With --production: the procedure the tiles run, opened at start.", "FILE");
    const QCommandLineOption unitsOption(
        "sim-units",
        "With --production --simulate: that many built-in simulated acceptors, ahead of the "
        "devices of --ports (default 4).",
        "N", "4");
    const QCommandLineOption requireHistoryOption(
        "require-history",
        "With --production: tiles do not start while the history cannot be written (for lines "
        "whose records are mandatory).");
    const QCommandLineOption startOnConnectOption(
        "start-on-connect",
        "With --production: start with \"Start on connect\" ticked: a tile starts by itself when "
        "a unit put on its fixture answers, and again once it has been taken off and another put "
        "on.");
    parser.addOptions({portsOption, simulateOption, noteOption, traceOption, historyOption,
                       startupOption, productionOption, procedureOption, unitsOption,
                       requireHistoryOption, startOnConnectOption});
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments)) return usageError(parser, parser.errorText());
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(helpText(parser)), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("kivo-service %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(parser, "unexpected argument " + parser.positionalArguments().front());
    bool numeric = false;
    const double every = parser.value(noteOption).toDouble(&numeric);
    if (!numeric || !(every == 0 || (every >= kMinNoteEvery && every <= kMaxNoteEvery)))
        return usageError(parser,
                          "--sim-note-every takes 0 (never) or seconds from 0.1 to 86400, not " +
                              parser.value(noteOption));

    const bool production = parser.isSet(productionOption);
    if (!production)
        for (const QCommandLineOption& o :
             {procedureOption, unitsOption, requireHistoryOption, startOnConnectOption})
            if (parser.isSet(o))
                return usageError(parser, "--" + o.names().front() + " needs --production");
    if (production && parser.isSet(traceOption))
        return usageError(parser, "--trace is for the bench window, not --production");
    // One tile per line: two tiles on one port would race for its unit.
    if (production && parser.isSet(portsOption)) {
        const QStringList listed = kivo::lineDevices(parser.value(portsOption), std::nullopt);
        for (qsizetype i = 0; i < listed.size(); ++i)
            for (qsizetype k = 0; k < i; ++k)
                if (kivo::samePort(listed[k], listed[i]))
                    return usageError(parser, listed[k] == listed[i]
                                                  ? "--ports names " + listed[i] + " twice"
                                                  : "--ports names " + listed[k] +
                                                        " twice (also as " + listed[i] + ")");
    }
    const int simulatedUnits = parser.value(unitsOption).toInt(&numeric);
    if (!numeric || simulatedUnits < 1 || simulatedUnits > kMaxSimulatedUnits)
        return usageError(
            parser, QStringLiteral("--sim-units takes 1 to %1, not ").arg(kMaxSimulatedUnits) +
                        parser.value(unitsOption));

    std::optional<QString> historyGiven;
    if (parser.isSet(historyOption)) historyGiven = parser.value(historyOption);
    const kivo::history::LocationParse history = kivo::history::chooseLocation(historyGiven);
    if (!history.location) return usageError(parser, history.problem);
    if (parser.isSet(requireHistoryOption) &&
        history.location->kind == kivo::history::Location::Kind::None)
        return usageError(parser, "--require-history needs a history, not --history none");

#ifdef Q_OS_LINUX
    // Without one Qt aborts with its platform-plugin message; say what to do instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "kivo-service: no display: run it as 'xvfb-run -a %s', or set "
                     "QT_QPA_PLATFORM=offscreen for a window nobody sees\n",
                     qPrintable((QStringList{"kivo-service"} + arguments.mid(1)).join(' ')));
        return 2;
    }
#endif
    QApplication app(argc, argv);
    std::optional<QString> option, environment;
    if (parser.isSet(portsOption)) option = parser.value(portsOption);
    if (qEnvironmentVariableIsSet("KIVO_PORTS")) environment = qEnvironmentVariable("KIVO_PORTS");
    if (production)
        return runProduction(parser.isSet(simulateOption) ? simulatedUnits : 0, option, environment,
                             {.procedure = parser.value(procedureOption),
                              .history = *history.location,
                              .historyRequired = parser.isSet(requireHistoryOption),
                              .startOnConnect = parser.isSet(startOnConnectOption)},
                             parser.isSet(startupOption) ? &sinceStart : nullptr);
    kivo::StationSetup setup;
    setup.devices = kivo::portDevices(option, environment);
    setup.simulatedPort = parser.isSet(simulateOption) ? 1 : 0;
    setup.noteEvery = every;
    setup.tracePath = parser.value(traceOption);
    // The station waits on its line on a thread of its own; the window only shows and asks.
    kivo::StationThread stationThread(setup);
    if (!stationThread.host().traceOk()) {
        std::fprintf(stderr, "kivo-service: cannot write the trace file %s\n",
                     qPrintable(parser.value(traceOption)));
        return 2;
    }
    kivo::ui::MainWindow window(stationThread.station(), &stationThread.host().stopToken());
    window.keepHistory(*history.location);
#ifdef Q_OS_UNIX
    // SIGTERM and SIGINT end a running exchange between frames and close the window. Caught
    // before the start-up search, so a signal during it ends the search at once, and one that
    // follows the window's appearance at once is not fatal.
    const CloseOnSignal closeOnSignal(
        &window, [&window] { window.stopAndClose(); }, &stationThread.host().stopToken());
#endif
    window.startUp();
    // Stopped during the search: the window's close has been and gone; it is not shown at all.
    if (stationThread.host().stopToken().requested()) return 0;
    window.showMaximized();
    if (parser.isSet(startupOption)) {
        // Runs once the show and first paint events have been handled.
        QTimer::singleShot(0, &window, [&sinceStart] {
            std::fprintf(stderr, "window shown %.1f ms after start\n",
                         sinceStart.nsecsElapsed() / 1e6);
        });
    }

    return app.exec();
}
