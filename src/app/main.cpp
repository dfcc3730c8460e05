// kivo-service: the factory service tool for Kivo bill acceptors.
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <optional>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#include <cstdio>
#include <memory>

#include "AcceptorModel.h"
#include "SimLine.h"
#include "link/Clock.h"
#include "link/EventWait.h"
#include "link/NumberedPort.h"
#include "link/PortList.h"
#include "link/QtSerialLine.h"
#include "link/WireTrace.h"
#include "shell/MainWindow.h"

#ifdef Q_OS_UNIX
namespace {
int signalPipe[2] = {-1, -1};
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}
}  // namespace
#endif

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName("kivo-service");
    QApplication::setApplicationVersion("1.06");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Factory service tool for Kivo bill acceptors.\n\n"
        "Ports 1 to 6 are the first six entries of a list of serial devices: from --ports,\n"
        "else the environment variable KIVO_PORTS (same form), else the serial ports the\n"
        "system reports (USB and ACM adapters first, then by name; COM1 to COM6 on Windows).\n"
        "Numbers beyond the end of the list are ports that do not exist.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portsOption("ports", "Serial devices for ports 1 to 6, comma separated.",
                                         "DEV[,DEV...]");
    const QCommandLineOption simulateOption(
        "simulate", "Port 1 is a built-in simulated acceptor (the listed devices follow as 2 to 6).");
    const QCommandLineOption noteOption("sim-note-every",
                                        "With --simulate: insert a note every S seconds while viewing "
                                        "mode is on (default 4, 0 for never).",
                                        "S", "4");
    const QCommandLineOption traceOption("trace", "Record every byte written and read in FILE.", "FILE");
    const QCommandLineOption startupOption("startup-time",
                                           "Print how long the start-up took until the window was shown.");
    parser.addOptions({portsOption, simulateOption, noteOption, traceOption, startupOption});
    parser.process(app);

    kivo::SteadyClock clock;
    kivo::NumberedPort port;
    std::unique_ptr<kivo::WireTrace> trace;
    if (parser.isSet(traceOption)) {
        trace = std::make_unique<kivo::WireTrace>(parser.value(traceOption).toStdString(), clock);
        if (!trace->ok()) {
            std::fprintf(stderr, "kivo-service: cannot write the trace file %s\n",
                         qPrintable(parser.value(traceOption)));
            return 2;
        }
        port.setTrace(trace.get());
    }

    std::optional<QString> option, environment;
    if (parser.isSet(portsOption)) option = parser.value(portsOption);
    if (qEnvironmentVariableIsSet("KIVO_PORTS")) environment = qEnvironmentVariable("KIVO_PORTS");
    const QStringList devices = kivo::portDevices(option, environment);
    kivo::sim::AcceptorModel model;
    int number = 1;
    if (parser.isSet(simulateOption)) {
        port.setLine(number++, std::make_unique<kivo::sim::SimLine>(&model, clock, nullptr));
    }
    for (const QString& device : devices) {
        if (number > kivo::NumberedPort::kPorts) break;
        port.setLine(number++, std::make_unique<kivo::QtSerialLine>(device, clock));
    }
    kivo::EventWaiter idle(clock);
    port.setIdleWait([&idle](double deadline) { idle.waitUntil(deadline); });

    QTimer notes;
    const double every = parser.value(noteOption).toDouble();
    if (parser.isSet(simulateOption) && every > 0) {
        QObject::connect(&notes, &QTimer::timeout, [&] {
            if (model.viewing) {
                model.insertNote(clock.now());
                if (auto* line = dynamic_cast<kivo::sim::SimLine*>(port.line(1))) line->pull();
            }
        });
        notes.start(static_cast<int>(every * 1000));
    }

    kivo::ui::MainWindow window(port, clock);
    window.startUp();
    window.showMaximized();
    if (parser.isSet(startupOption)) {
        // Runs once the show and first paint events have been handled.
        QTimer::singleShot(0, &window, [&sinceStart] {
            std::fprintf(stderr, "window shown %.1f ms after start\n", sinceStart.nsecsElapsed() / 1e6);
        });
    }

#ifdef Q_OS_UNIX
    // SIGTERM and SIGINT close the window like its close box: after a running exchange.
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::pipe(signalPipe) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &window, [&window] {
            char c;
            [[maybe_unused]] const auto n = ::read(signalPipe[0], &c, 1);
            window.close();
        });
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
#endif
    return app.exec();
}
