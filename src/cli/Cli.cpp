#include "cli/Cli.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "cli/Arguments.h"
#include "cli/Interrupt.h"
#include "cli/Platform.h"
#include "cli/PortRunner.h"
#include "cli/Progress.h"
#include "cli/Recorder.h"
#include "cli/Render.h"
#include "files/Files.h"
#include "flash/FlashUpload.h"
#include "history/History.h"
#include "history/HistoryWriter.h"
#include "line/Clock.h"
#include "line/PortList.h"
#include "verdict/Verdicts.h"

namespace kivo::cli {

namespace {
constexpr int kProgressEvery = 500;  // ms
// A port's result is printed once its history entry is stored, or this long after the port's
// end when the history is slow: a result never waits for the history.
constexpr int kPrintWithinMs = 150;

// Standard output or error as a file descriptor; a write that fails is dropped and said once.
class FdSink final : public Sink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    QString write(const QByteArray& bytes) override {
        if (!broken_.isEmpty()) return broken_;
        broken_ = platform::writeAll(fd_, bytes);
        return broken_;
    }

  private:
    int fd_;
    QString broken_;
};

// Where the lines go, from any thread, and what could not be written (each said once on
// standard error). Standard output that cannot be written does not change the exit status: it
// says nothing about the units; a record, CSV or trace that cannot be written does.
class Printer {
  public:
    explicit Printer(Io& io) : io_(io) {}
    void out(const QByteArray& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const QString why = io_.out->write(line); !why.isEmpty() && !outSaid_) {
            outSaid_ = true;
            (void)io_.err->write("kivo: standard output cannot be written (" + why.toUtf8() +
                                 "); the results that follow are dropped there\n");
        }
    }
    void err(const QByteArray& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        (void)io_.err->write(line);
    }
    void outputFailed(const QString& what, const QString& why) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        if (what.isEmpty()) return;  // said already by whoever failed
        (void)io_.err->write("kivo: " + printable(what).toUtf8() +
                             " cannot be written: " + why.toUtf8() + '\n');
    }
    bool failed() const { return failed_; }

  private:
    Io& io_;
    std::mutex mutex_;
    bool outSaid_ = false;
    std::atomic<bool> failed_{false};
};

// The history's end: what is handed over is stored within the writer's end wait (a stop ends
// the wait at once); what is left waits in the spool, and that is said.
void endHistory(history::HistoryWriter& writer, Interrupt& interrupt, Printer& print) {
    writer.end();
    if (!writer.isFinished()) {
        QEventLoop ending;
        QObject::connect(&writer, &history::HistoryWriter::finished, &ending, &QEventLoop::quit);
        QObject stopContext;
        const int token = interrupt.subscribe(&stopContext, [&writer] { writer.giveUp(); });
        if (!writer.isFinished()) ending.exec();
        interrupt.unsubscribe(token);
    }
    writer.join();
    const auto count = [](int n) {
        return n == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(n);
    };
    if (writer.left() > 0)
        print.err("kivo: " +
                  printable(QStringLiteral("%1 not yet in the history %2 in %3 for the next run")
                                .arg(count(writer.left()),
                                     writer.left() == 1 ? QStringLiteral("waits")
                                                        : QStringLiteral("wait"),
                                     writer.spoolPath()))
                      .toUtf8() +
                  '\n');
    if (writer.lost() > 0)
        print.err(
            "kivo: " +
            printable(
                QStringLiteral("%1 could not be kept in the history").arg(count(writer.lost())))
                .toUtf8() +
            '\n');
}

int refuse(Printer& print, const Refusal& r, const Invocation* inv) {
    print.err("kivo: " + printable(r.text).toUtf8() + '\n');
    if (inv && inv->options.json && inv->command) {
        Result result;
        result.port = inv->options.ports.value(0);
        result.command = QString::fromLatin1(inv->command->name);
        result.verdict = r.verdict;
        result.reason = r.text;
        print.out(jsonLine(result));
    } else if (r.verdict == Verdict::BadArgument) {
        print.err("kivo help lists the commands; kivo help COMMAND tells one's arguments\n");
    }
    return exitStatus(r.verdict);
}

// The Nth of several ports writes FILE.N.
QString nth(const QString& path, int i, int count) {
    if (path.isEmpty() || count == 1) return path;
    return path + QLatin1Char('.') + QString::number(i + 1);
}

// A file the command writes, as the person gave it.
struct Output {
    QString what;  // "the output file --trace", "the history file", ...
    QString path;
    enum class Way { Written, Replaced, History } way = Way::Written;
    QString named() const { return what + QLatin1Char(' ') + quoted(path); }
};

// Outputs are checked before anything is opened or sent: none of them an input, no two of them
// one file (devices and FIFOs aside: /dev/null takes any number of outputs), each writable.
// One file under two names is one file: device and inode, links followed.
std::optional<Refusal> checkOutputs(const std::vector<Output>& outputs, const QStringList& inputs) {
    std::vector<std::pair<QString, files::Identity>> read;
    for (const QString& input : inputs)
        if (const auto id = files::identityOf(input)) read.emplace_back(input, *id);
    std::vector<std::optional<files::Identity>> written;
    for (const Output& output : outputs) {
        const std::optional<files::Identity> id = files::identityOf(output.path);
        if (id) {
            for (const auto& [input, inputId] : read)
                if (id->same(inputId))
                    return Refusal{output.named() + " is the input file " + quoted(input)};
            const bool shareable = id->kind != files::Identity::Kind::Regular &&
                                   id->kind != files::Identity::Kind::ToBeMade;
            for (std::size_t k = 0; k < written.size() && !shareable; ++k)
                if (written[k] && id->same(*written[k]))
                    return Refusal{output.named() + " is " + outputs[k].named()};
        }
        written.push_back(id);
    }
    for (const Output& output : outputs) {
        if (output.way == Output::Way::History) continue;  // the history names its own problems
        if (output.way == Output::Way::Replaced) {
            if (const auto why = files::replaceProblem(output.path))
                return Refusal{"the profile " + quoted(output.path) +
                               " cannot be written: " + *why};
            continue;
        }
        const bool existed = QFileInfo::exists(output.path);
        QString why;
        if (!platform::openDurableAppend(output.path, &why))
            return Refusal{"cannot write " + quoted(output.path) + ": " + why};
        if (!existed) QFile::remove(output.path);
    }
    return std::nullopt;
}

QStringList portsToRun(const Invocation& inv, const Io& io, Printer& print, int* status) {
    QStringList ports = inv.options.ports;
    if (inv.options.simulate) ports.prepend(QStringLiteral("sim"));
    if (!ports.isEmpty()) return ports;
    const QStringList listed = portDevices(std::nullopt, io.portsEnvironment);
    QStringList devices;
    for (const QString& d : listed)
        if (!d.isEmpty()) devices << d;
    if (devices.isEmpty()) {
        print.err(io.portsEnvironment ? "kivo: no ports to search: KIVO_PORTS is empty\n"
                                      : "kivo: no serial ports found on this system\n");
        *status = exitStatus(Verdict::PortError);
    }
    return devices;
}
}  // namespace

int run(const QStringList& words, Io& io) {
    Printer print(io);
    Invocation partial;
    const auto parsed = parseArguments(words, &partial);
    if (const auto* r = std::get_if<Refusal>(&parsed)) return refuse(print, *r, &partial);
    // The commands' checks keep what they read (a procedure, a profile) in the arguments.
    Invocation inv = std::get<Invocation>(parsed);
    if (inv.kind == Invocation::Kind::Version) {
        print.out(QByteArray("kivo ") + kVersion + '\n');
        return 0;
    }
    if (inv.kind == Invocation::Kind::Help) {
        print.out((inv.command ? commandUsage(*inv.command) : usageText()).toUtf8());
        return 0;
    }
    const Command& command = *inv.command;
    if (command.check)
        if (const auto r = command.check(inv.args)) return refuse(print, *r, &inv);

    if ((command.flags & kListsAlone) && command.list) {
        for (const Result& r : command.list())
            print.out(inv.options.json ? jsonLine(r) : textLine(r, &command));
        return 0;
    }

    // Where every result is kept: --history, else $KIVO_HISTORY, else the default file.
    const history::LocationParse where = history::chooseLocation(inv.options.history);
    if (!where.location)
        return refuse(
            print,
            {QStringLiteral("%1: %2").arg(QLatin1String(history::kHistoryVariable), where.problem)},
            &inv);
    if (command.report) {
        const ReportContext context{.json = inv.options.json,
                                    .history = *where.location,
                                    .out = [&print](const QByteArray& bytes) { print.out(bytes); },
                                    .err = [&print](const QByteArray& bytes) { print.err(bytes); }};
        return command.report(context, inv.args);
    }

    int status = 0;
    const QStringList given = portsToRun(inv, io, print, &status);
    if (given.isEmpty()) return status;
    // Checked against the ports before anything is sent; a port still to be searched has no
    // name yet.
    if (command.checkPorts) {
        QStringList named = inv.options.ports;
        if (inv.options.simulate) named.prepend(QStringLiteral("sim"));
        if (named.isEmpty()) named << QString();
        if (const auto r = command.checkPorts(inv.args, named)) return refuse(print, *r, &inv);
    }

    // Without --port: every listed port for find, else the first that has an acceptor.
    QStringList ports = given;
    Interrupt ownInterrupt;
    Interrupt& interrupt = io.interrupt ? *io.interrupt : ownInterrupt;
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (io.signalFd >= 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(io.signalFd, QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&] {
            if (platform::takeSignal(io.signalFd)) interrupt.request();
        });
    }

    // Outputs are checked before anything is sent, the firmware file being already read.
    const bool several = inv.options.ports.size() + (inv.options.simulate ? 1 : 0) > 1 ||
                         (inv.options.ports.isEmpty() && !inv.options.simulate &&
                          (command.flags & kEveryPort) && ports.size() > 1);
    const int count = several ? static_cast<int>(ports.size()) : 1;
    const QString csv = command.output ? command.output(inv.args) : QString();
    const QString outputOption =
        "the output file " + QLatin1String(command.outputOption ? command.outputOption : "");
    std::vector<Output> outputs;
    for (int i = 0; i < count; ++i) {
        if (!inv.options.trace.isEmpty())
            outputs.push_back({"the output file --trace", nth(inv.options.trace, i, count)});
        if (!csv.isEmpty())
            outputs.push_back(
                {outputOption, nth(csv, i, count),
                 command.replacesOutput ? Output::Way::Replaced : Output::Way::Written});
    }
    if (!inv.options.record.isEmpty())
        outputs.push_back({"the output file --record", inv.options.record});
    const history::Location& keptAt = *where.location;
    if (keptAt.kind == history::Location::Kind::SQLite)
        outputs.push_back({"the history file", keptAt.path, Output::Way::History});
    else if (keptAt.kind == history::Location::Kind::PostgreSQL && !keptAt.spool.isEmpty())
        outputs.push_back({"the history's spool", keptAt.spool, Output::Way::History});
    if (const auto r =
            checkOutputs(outputs, command.inputs ? command.inputs(inv.args) : QStringList()))
        return refuse(print, *r, &inv);
    Recorder recorder(inv.options.record);
    if (recorder.wanted() && !recorder.failure().isEmpty())
        return refuse(print,
                      {"cannot append to the record file " + quoted(inv.options.record) + ": " +
                       recorder.failure()},
                      &inv);
    // Lives on this thread while the history's writer posts to it; made before the writer, so
    // gone after it.
    QObject resultsContext;
    // A history that cannot be opened or written is named once; the results stand. Entries are
    // written on the writer's thread.
    history::HistoryWriter kept(*where.location, {"kivo", QString::fromLatin1(kVersion), {}});
    QObject::connect(&kept, &history::HistoryWriter::problem, [&print](const QString& problem) {
        print.err("kivo: " + printable(problem).toUtf8() + '\n');
    });

    if (inv.options.ports.isEmpty() && !inv.options.simulate && !(command.flags & kEveryPort)) {
        ports.clear();
        for (const QString& device : given) {
            if (interrupt.requested()) break;
            PortProgress quiet;
            PortJob find{.device = device,
                         .command = findCommand(QStringLiteral("find")),
                         .args = &inv.args,
                         .progress = &quiet,
                         .interrupt = &interrupt,
                         .setUp = io.setUp,
                         .built = io.built,
                         .outputFailed = [](const QString&, const QString&) {}};
            if (runOnPort(find).verdict == Verdict::Ok) {
                ports << device;
                break;
            }
        }
        if (ports.isEmpty()) {
            Result r;
            r.command = QString::fromLatin1(command.name);
            r.verdict = Verdict::NoAcceptor;
            r.reason = QStringLiteral("no acceptor on any port");
            if (interrupt.requested()) {
                const Stopped stopped = verdictOnStop(QStringLiteral("the search"));
                r.verdict = stopped.verdict;
                r.reason = stopped.reason;
            }
            r.port = QStringLiteral("kivo");
            if (inv.options.json)
                print.out(jsonLine(r));
            else
                print.err(textLine(r, &command));
            return exitStatus(r.verdict);
        }
    }

    // One thread per port, each with its own line, Station and event loop.
    ProgressLine progress(ports, kProgramPackets);
    const bool live = !inv.options.json && io.errIsTerminal && (command.flags & kShowsProgress);
    bool progressShown = false;
    const auto clearProgress = [&] {
        if (progressShown) print.err("\r\033[K");
        progressShown = false;
    };
    std::vector<Result> results(static_cast<std::size_t>(ports.size()));
    std::vector<char> printed(results.size(), 0);
    QEventLoop done;
    std::vector<std::unique_ptr<QThread>> threads;
    int running = static_cast<int>(ports.size());
    // Prints a port's result once (its entry stored, or its time up); the last one ends the loop.
    const auto printResult = [&](std::size_t at) {
        if (printed[at]) return;
        printed[at] = 1;
        const Result& r = results[at];
        clearProgress();
        if (inv.options.json)
            print.out(jsonLine(r));
        else if (r.verdict == Verdict::Ok)
            print.out(textLine(r, &command));
        else
            print.err(textLine(r, &command));
        if (--running == 0) done.quit();
    };
    const auto outputFailed = [&print](const QString& what, const QString& why) {
        print.outputFailed(what, why);
    };
    for (int i = 0; i < ports.size(); ++i) {
        const auto at = static_cast<std::size_t>(i);
        PortJob job{.device = ports[i],
                    .simulated = inv.options.simulate && i == 0,
                    .command = &command,
                    .args = &inv.args,
                    .tracePath = nth(inv.options.trace, i, count),
                    .outputPath = nth(csv, i, count),
                    .progress = &progress.port(i),
                    .interrupt = &interrupt,
                    .setUp = io.setUp,
                    .built = io.built,
                    .finished = io.finished,
                    .outputFailed = outputFailed};
        threads.emplace_back(
            QThread::create([&results, at, job] { results[at] = runOnPort(job); }));
        QObject::connect(threads.back().get(), &QThread::finished, &done, [&, at] {
            const Result& r = results[at];
            // The record first: a unit without its record is not done.
            if (recorder.wanted())
                if (const QString why = recorder.add(r); !why.isEmpty())
                    print.outputFailed("the record file " + inv.options.record, why);
            kept.add(history::entryOf(jsonOf(r), r.digest), [&resultsContext, &printResult, at] {
                QMetaObject::invokeMethod(
                    &resultsContext, [&printResult, at] { printResult(at); }, Qt::QueuedConnection);
            });
            QTimer::singleShot(kPrintWithinMs, &resultsContext,
                               [&printResult, at] { printResult(at); });
        });
    }
    SteadyClock clock;
    QTimer progressTimer;
    QObject::connect(&progressTimer, &QTimer::timeout, [&] {
        const QString line = progress.render(clock.now(), io.columns);
        if (line.isEmpty()) return;
        print.err("\r" + printable(line).toUtf8() + "\033[K");
        progressShown = true;
    });
    if (live) progressTimer.start(kProgressEvery);
    for (auto& t : threads) t->start();
    if (running > 0) done.exec();
    progressTimer.stop();
    clearProgress();
    for (auto& t : threads) t->wait();
    endHistory(kept, interrupt, print);
    for (const Result& r : results) status = std::max(status, exitStatus(r.verdict));
    if (print.failed()) status = std::max(status, 1);
    return status;
}

int runProcess(const QStringList& words) {
    FdSink out(1), err(2);
    Io io;
    io.out = &out;
    io.err = &err;
    io.errIsTerminal = platform::isTerminal(2);
    io.columns = platform::columns(2);
    if (qEnvironmentVariableIsSet("KIVO_PORTS"))
        io.portsEnvironment = qEnvironmentVariable("KIVO_PORTS");
    io.signalFd = platform::installSignalPipe();
    return run(words, io);
}

}  // namespace kivo::cli
