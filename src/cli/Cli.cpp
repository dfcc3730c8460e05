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
#include <map>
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
#include "line/HandOver.h"
#include "line/PortList.h"
#include "verdict/Verdicts.h"
#include "visit/Fixture.h"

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

// Where every result is kept: --history, else $KIVO_HISTORY, else the default file; none for a
// command that neither keeps nor reads the history.
std::variant<history::Location, Refusal> historyOf(const Invocation& inv) {
    if (!(inv.command->flags & (kOnPorts | kReadsHistory)))
        return history::Location{.kind = history::Location::Kind::None};
    const history::LocationParse where = history::chooseLocation(inv.options.history);
    if (!where.location)
        return Refusal{
            QStringLiteral("%1: %2").arg(QLatin1String(history::kHistoryVariable), where.problem)};
    return *where.location;
}

// Help and the version.
int answer(const Invocation& inv, Printer& print) {
    if (inv.kind == Invocation::Kind::Version)
        print.out(QByteArray("kivo ") + kVersion + '\n');
    else
        print.out((inv.command ? commandUsage(*inv.command) : usageText()).toUtf8());
    return 0;
}

// A command without a port writes its own lines.
int runAlone(const Invocation& inv, const history::Location& history, Printer& print) {
    const Command& command = *inv.command;
    const ReportContext context{
        .json = inv.options.json,
        .history = history,
        .out = [&print](const QByteArray& bytes) { print.out(bytes); },
        .err = [&print](const QByteArray& bytes) { print.err(bytes); },
        .result =
            [&](const Result& r) {
                print.out(inv.options.json ? jsonLine(r) : textLine(r, &command));
            }};
    return command.runAlone(context, *inv.args);
}

// A command on each port: the set-up they share, then one thread per port.
class PortsRun {
  public:
    PortsRun(const Invocation& inv, Io& io, Printer& print, const history::Location& history)
        : inv_(inv),
          command_(*inv.command),
          args_(*inv.args),
          io_(io),
          print_(print),
          history_(history),
          interrupt_(io.interrupt ? *io.interrupt : ownInterrupt_) {}

    // The ports, the outputs, the record, the history and the acceptor's search; an exit status
    // when the run ends before any port begins.
    std::optional<int> setUp() {
        if (const auto ended = choosePorts()) return ended;
        watchSignals();
        if (const auto ended = openOutputs()) return ended;
        openHistory();
        if (searchFirst()) return searchAcceptor();
        return std::nullopt;
    }

    // Each port on its own thread, with its own line, Station and event loop; each result
    // recorded, kept and printed as it comes. The exit status.
    int run();

  private:
    // Without --port: every listed port for find, else the first that has an acceptor.
    bool searchFirst() const {
        return inv_.options.ports.isEmpty() && !inv_.options.simulate &&
               !(command_.flags & kEveryPort);
    }

    // Checked against the ports before anything is sent; a port still to be searched has no
    // name yet.
    std::optional<int> choosePorts() {
        given_ = portsToRun(inv_, io_, print_, &status_);
        if (given_.isEmpty()) return status_;
        QStringList named = inv_.options.ports;
        if (inv_.options.simulate) named.prepend(QStringLiteral("sim"));
        if (named.isEmpty()) named << QString();
        if (const auto r = args_.checkPorts(named)) return refuse(print_, *r, &inv_);
        ports_ = given_;
        return std::nullopt;
    }

    void watchSignals() {
        if (io_.signalFd < 0) return;
        signalNotifier_ = std::make_unique<QSocketNotifier>(io_.signalFd, QSocketNotifier::Read);
        QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, [this] {
            if (platform::takeSignal(io_.signalFd)) interrupt_.request();
        });
    }

    // Outputs are checked before anything is sent, the files the command reads being read.
    std::optional<int> openOutputs() {
        const bool several = inv_.options.ports.size() + (inv_.options.simulate ? 1 : 0) > 1 ||
                             (inv_.options.ports.isEmpty() && !inv_.options.simulate &&
                              (command_.flags & kEveryPort) && ports_.size() > 1);
        count_ = several ? static_cast<int>(ports_.size()) : 1;
        output_ = args_.output();
        const QString outputOption = "the output file " + QLatin1String(output_.option);
        std::vector<Output> outputs;
        for (int i = 0; i < count_; ++i) {
            if (!inv_.options.trace.isEmpty())
                outputs.push_back({"the output file --trace", nth(inv_.options.trace, i, count_)});
            if (!output_.path.isEmpty())
                outputs.push_back(
                    {outputOption, nth(output_.path, i, count_),
                     output_.replaced ? Output::Way::Replaced : Output::Way::Written});
        }
        if (!inv_.options.record.isEmpty())
            outputs.push_back({"the output file --record", inv_.options.record});
        if (history_.kind == history::Location::Kind::SQLite)
            outputs.push_back({"the history file", history_.path, Output::Way::History});
        else if (history_.kind == history::Location::Kind::PostgreSQL && !history_.spool.isEmpty())
            outputs.push_back({"the history's spool", history_.spool, Output::Way::History});
        if (const auto r = checkOutputs(outputs, args_.inputs())) return refuse(print_, *r, &inv_);
        recorder_.emplace(inv_.options.record);
        if (recorder_->wanted() && !recorder_->failure().isEmpty())
            return refuse(print_,
                          {"cannot append to the record file " + quoted(inv_.options.record) +
                           ": " + recorder_->failure()},
                          &inv_);
        return std::nullopt;
    }

    // A history that cannot be opened or written is named once; the results stand. Entries are
    // written on the writer's thread.
    void openHistory() {
        kept_ = std::make_unique<history::HistoryWriter>(
            history_, history::History::Identity{"kivo", QString::fromLatin1(kVersion), {}});
        QObject::connect(kept_.get(), &history::HistoryWriter::problem,
                         [this](const QString& problem) {
                             print_.err("kivo: " + printable(problem).toUtf8() + '\n');
                         });
    }

    // The first listed port that has an acceptor; an exit status when none has.
    std::optional<int> searchAcceptor() {
        const Command& find = *findCommand(QStringLiteral("find"));
        ParsedArgs none;
        (void)find.parse({}, none);
        ports_.clear();
        for (const QString& device : given_) {
            if (interrupt_.requested()) break;
            PortProgress quiet;
            PortJob job{.device = device,
                        .command = &find,
                        .args = &*none,
                        .progress = &quiet,
                        .interrupt = &interrupt_,
                        .setUp = io_.setUp,
                        .built = io_.built,
                        .outputFailed = [](const QString&, const QString&) {}};
            bool found = false;
            job.resultReady = [&found](const Result& r) { found = r.verdict == Verdict::Ok; };
            runOnPort(job);
            if (found) {
                ports_ << device;
                return std::nullopt;
            }
        }
        Result r;
        r.command = QString::fromLatin1(command_.name);
        r.verdict = Verdict::NoAcceptor;
        r.reason = QStringLiteral("no acceptor on any port");
        if (interrupt_.requested()) {
            const Stopped stopped = verdictOnStop(QStringLiteral("the search"));
            r.verdict = stopped.verdict;
            r.reason = stopped.reason;
        }
        r.port = QStringLiteral("kivo");
        if (inv_.options.json)
            print_.out(jsonLine(r));
        else
            print_.err(textLine(r, &command_));
        return exitStatus(r.verdict);
    }

    const Invocation& inv_;
    const Command& command_;
    Args& args_;
    Io& io_;
    Printer& print_;
    const history::Location& history_;
    Interrupt ownInterrupt_;
    Interrupt& interrupt_;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
    QStringList given_;  // the ports listed
    QStringList ports_;  // the ports run on
    int status_ = 0;
    int count_ = 1;  // the outputs written per port: FILE.N for the Nth of several
    OutputFile output_;
    std::optional<Recorder> recorder_;
    // Lives on this thread while the history's writer posts to it; made before the writer, so
    // gone after it.
    QObject resultsContext_;
    std::unique_ptr<history::HistoryWriter> kept_;
};

int PortsRun::run() {
    ProgressLine progress(ports_, kProgramPackets);
    const bool live = !inv_.options.json && io_.errIsTerminal && (command_.flags & kShowsProgress);
    bool progressShown = false;
    const auto clearProgress = [&] {
        if (progressShown) print_.err("\r\033[K");
        progressShown = false;
    };
    // The results not yet printed, by the order they came in (a port waiting for units gives one
    // per unit, for as long as the shift lasts: none is kept once printed), and the worst exit
    // status of them all.
    std::map<std::size_t, Result> unprintedResults;
    std::size_t resultsCame = 0;
    int worstStatus = 0;
    QEventLoop done;
    std::vector<std::unique_ptr<QThread>> threads;
    int portsRunning = static_cast<int>(ports_.size());
    int unprinted = 0;
    bool stoppedWaiting = false;
    const auto endWhenAllOut = [&] {
        if (portsRunning == 0 && unprinted == 0) done.quit();
    };
    // Prints a result once (its entry stored, or its time up); the last one ends the loop.
    const auto printResult = [&](std::size_t at) {
        const auto found = unprintedResults.find(at);
        if (found == unprintedResults.end()) return;
        const Result& r = found->second;
        clearProgress();
        if (inv_.options.json)
            print_.out(jsonLine(r));
        else if (r.verdict == Verdict::Ok)
            print_.out(textLine(r, &command_));
        else
            print_.err(textLine(r, &command_));
        unprintedResults.erase(found);
        --unprinted;
        endWhenAllOut();
    };
    // A result that came from a port (`ended`: when its port made it): recorded, kept, then
    // printed.
    const auto keepResult = [&](const Result& result, const QDateTime& ended) {
        const std::size_t at = resultsCame++;
        worstStatus = std::max(worstStatus, exitStatus(result.verdict));
        const Result& r = unprintedResults.emplace(at, result).first->second;
        ++unprinted;
        // The record first: a unit without its record is not done.
        if (recorder_->wanted())
            if (const QString why = recorder_->add(r); !why.isEmpty())
                print_.outputFailed("the record file " + inv_.options.record, why);
        history::Entry entry = history::entryOf(jsonOf(r), r.digest);
        entry.time = ended;
        kept_->add(std::move(entry), [this, &printResult, at] {
            QMetaObject::invokeMethod(&resultsContext_,
                                      handOver([&printResult, at] { printResult(at); }),
                                      Qt::QueuedConnection);
        });
        QTimer::singleShot(kPrintWithinMs, &resultsContext_,
                           [&printResult, at] { printResult(at); });
    };
    // Said once each time it changes: a port waiting for units that cannot be used, and why.
    const auto sayPortProblem = [&](const QString& device, const QString& reason) {
        clearProgress();
        print_.err("kivo: " +
                   printable(reason.isEmpty() ? device + QStringLiteral(": open again")
                                              : QStringLiteral("%1: %2; tried again every %3 s")
                                                    .arg(device, reason)
                                                    .arg(visit::kPortRetryEvery))
                       .toUtf8() +
                   '\n');
    };
    const auto outputFailed = [this](const QString& what, const QString& why) {
        print_.outputFailed(what, why);
    };
    for (int i = 0; i < ports_.size(); ++i) {
        const QString device = ports_[i];
        PortJob job{.device = device,
                    .simulated = inv_.options.simulate && i == 0,
                    .command = &command_,
                    .args = &args_,
                    .tracePath = nth(inv_.options.trace, i, count_),
                    .outputPath = nth(output_.path, i, count_),
                    .progress = &progress.port(i),
                    .interrupt = &interrupt_,
                    .setUp = io_.setUp,
                    .built = io_.built,
                    .finished = io_.finished,
                    .outputFailed = outputFailed,
                    .resultReady =
                        [this, &keepResult](const Result& r) {
                            // The entry's time is taken here, where the action ended.
                            QMetaObject::invokeMethod(
                                &resultsContext_,
                                handOver([&keepResult, r, ended = QDateTime::currentDateTimeUtc()] {
                                    keepResult(r, ended);
                                }),
                                Qt::QueuedConnection);
                        },
                    .portProblem =
                        [this, &sayPortProblem, device,
                         said = std::make_shared<QString>()](const QString& reason) {
                            if (reason == *said) return;
                            *said = reason;
                            QMetaObject::invokeMethod(&resultsContext_,
                                                      handOver([&sayPortProblem, device, reason] {
                                                          sayPortProblem(device, reason);
                                                      }),
                                                      Qt::QueuedConnection);
                        }};
        auto ended = std::make_shared<PortEnd>(PortEnd::Done);
        threads.emplace_back(QThread::create([job, ended] {
            *ended = runOnPort(job);
            handedOver(ended.get());
        }));
        QObject::connect(threads.back().get(), &QThread::finished, &done, [&, ended] {
            takenOver(ended.get());
            if (*ended == PortEnd::StoppedWaiting) stoppedWaiting = true;
            --portsRunning;
            endWhenAllOut();
        });
    }
    SteadyClock clock;
    QTimer progressTimer;
    QObject::connect(&progressTimer, &QTimer::timeout, [&] {
        const QString line = progress.render(clock.now(), io_.columns);
        if (line.isEmpty()) return;
        print_.err("\r" + printable(line).toUtf8() + "\033[K");
        progressShown = true;
    });
    if (live) progressTimer.start(kProgressEvery);
    for (auto& t : threads) t->start();
    if (portsRunning > 0) done.exec();
    progressTimer.stop();
    clearProgress();
    for (auto& t : threads) t->wait();
    endHistory(*kept_, interrupt_, print_);
    int status = status_;
    status = std::max(status, worstStatus);
    if (stoppedWaiting) status = std::max(status, exitStatus(Verdict::Interrupted));
    if (print_.failed()) status = std::max(status, 1);
    return status;
}
}  // namespace

// The command line: the options, the command and its own arguments; the set-up its flags ask
// for; its run.
int run(const QStringList& words, Io& io) {
    Printer print(io);
    Invocation inv;  // as far as the words were understood, also when they are refused
    if (const auto parsed = parseArguments(words, &inv); std::holds_alternative<Refusal>(parsed))
        return refuse(print, std::get<Refusal>(parsed), &inv);
    if (inv.kind != Invocation::Kind::Run) return answer(inv, print);
    const Command& command = *inv.command;
    // The command's checks keep what they read (a procedure, a profile) in its arguments.
    if (const auto r = inv.args->check()) return refuse(print, *r, &inv);
    const auto history = historyOf(inv);
    if (const auto* r = std::get_if<Refusal>(&history)) return refuse(print, *r, &inv);
    const auto& where = std::get<history::Location>(history);
    if (!(command.flags & kOnPorts)) return runAlone(inv, where, print);
    PortsRun ports(inv, io, print, where);
    if (const std::optional<int> ended = ports.setUp()) return *ended;
    return ports.run();
}

bool drawsPages(const QStringList& words) {
    const auto parsed = parseArguments(words);
    const auto* inv = std::get_if<Invocation>(&parsed);
    return inv && inv->kind == Invocation::Kind::Run && inv->command &&
           (inv->command->flags & kDrawsPages);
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
