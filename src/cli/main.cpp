// kivo: the command line for production lines. The same engine as the window, one Station per
// serial line, each on its own thread; one result per port, as text or JSON Lines.
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPortInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "calibration/CalibrationCore.h"
#include "configuration/ConfigurationCore.h"
#include "flash/FlashUpload.h"
#include "line/Clock.h"
#include "line/Line.h"
#include "line/PortList.h"
#include "protocol/CodeEntry.h"
#include "station/StationHost.h"
#include "status/StatusReport.h"
#include "verdict/Verdicts.h"

using namespace kivo;

namespace {

const char* const kVersion = "1.06";
const QString kSimulatedPort = QStringLiteral("sim");
constexpr double kSimulatedNoteEvery = 1.0;  // s

// With several ports the highest exit status wins.
constexpr int kOk = exitStatus(Verdict::Ok);
constexpr int kUsage = exitStatus(Verdict::BadArgument);

std::atomic<bool> interrupted{false};
int signalPipe[2] = {-1, -1};

// The event loops that wait for the end of a watch, one per port thread: Ctrl-C ends them.
std::mutex watchesMutex;
std::vector<QEventLoop*> watches;

void interruptWatches() {
    std::lock_guard<std::mutex> lock(watchesMutex);
    for (QEventLoop* loop : watches)
        QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
}
void onSignal(int) {
    interrupted = true;
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

// What one port's run came to: the JSON object and the line a person reads.
struct Result {
    QJsonObject json;
    QString line;  // standard output (ok) or standard error (not ok), after the device name
    int exit = kOk;
};

Result make(const QString& port, const QString& command, Verdict verdict, const QString& text,
            const QString& reason = {}) {
    Result r;
    r.json["port"] = port;
    r.json["command"] = command;
    r.json["outcome"] = QString::fromLatin1(verdictName(verdict));
    r.json["exit"] = exitStatus(verdict);
    if (!reason.isEmpty()) r.json["reason"] = reason;
    r.line = text;
    r.exit = exitStatus(verdict);
    return r;
}

// The command and its arguments, checked before anything is sent.
struct Command {
    QString name;  // as given: "status", "config read", ...
    QStringList args;
    // config send
    WorkingState settings;
    config::PanelView panel;
    // calibrate
    int stepIndex = -1;  // into kCalibrationSteps
    bool stackerless = false;
    // flash
    QString file;
    // code
    QString code;
    // watch
    int notes = 0;  // 0: until interrupted
    QString csv;
};

// Live progress of one port, read by the main thread's progress line.
struct Progress {
    std::atomic<int> packets{-1};
    std::atomic<int> notes{-1};
    std::atomic<double> started{0.0};
};

// The command line's words.
const QString kConfigSentText = QStringLiteral("Config OK");
const QString kCodeStoredText = QStringLiteral("Code Stored");
const std::array<const char*, config::kInterfaceCount> kInterfaceNames{
    "Standard Pulse",
    "Serial 600 baud",
    "$1 and $5 Credit Lines",
    "$1 through $20 Credit Lines",
    "Always Enabled Pulse",
    "RS232",
    "Parallel",
    "MDB",
    "Hi",
    "Parallel Binary",
    "Special "};
const std::array<const char*, kCalibrationSteps.size()> kStepNames{
    "OAS Cal (1)",       "CB Installed / Stackerless Cal",
    "CB Removed Cal",    "IR & Blue Transmissive Cal",
    "IR Reflective Cal", "Blue Reflective Cal",
    "OAS Cal (2)",       "Store Monitor Voltages"};

QString fileRefusalText(const FileRefusal& r) {
    const QString name = r.fileName.isEmpty() ? QStringLiteral("the file") : r.fileName;
    const auto cannotOpen = [&](const QString& why) { return "Cannot open " + name + ": " + why; };
    switch (r.kind) {
        case FileRefusal::Kind::None: break;
        case FileRefusal::Kind::NoFileChosen: return cannotOpen(QStringLiteral("no file chosen"));
        case FileRefusal::Kind::Folder: return cannotOpen(QStringLiteral("it is a folder"));
        case FileRefusal::Kind::NotRegular: return cannotOpen(QStringLiteral("not a regular file"));
        case FileRefusal::Kind::CannotOpen: return cannotOpen(r.reason);
        case FileRefusal::Kind::TooShort:
            return QStringLiteral("%1 is too short: %2 of %3 bytes")
                .arg(name)
                .arg(r.size)
                .arg(kFirmwareFileLength);
    }
    return {};
}

QString sendRefusalText(const config::SendOutcome& o) {
    if (o.refusedBefore == config::SendRefusal::PulsesOutOfRange)
        return QStringLiteral("Pulses Per Dollar must be a number from 0 to %1")
            .arg(config::kMaxPPD);
    return {};
}

QString faultName(const Fault& f) {
    static const std::array<std::array<const char*, 8>, 3> names{{
        {"# Right Front IR Sensor is Blocked", "# Left Front IR Sensor is Blocked",
         "# Optical Antistringing is Blocked", "# Left Blue Sensor is Blocked",
         "# Rear Sensor Optic is Blocked", "# Right Blue Sensor is Blocked",
         "# Upper Reflective Sensor is Blocked", ""},
        {"# Acceptor Motor Failed", "# Acceptor Jammed", "# Stacker Cassette is Missing",
         "# Stacker is Full", "# Stacker Sensor Error", "# Acceptor Disabled by Host",
         "# Stacker is Jammed", "# Acceptor Just Powered Up"},
        {"# RAM Failure", "# EEPROM Failure", "# Flash Memory Checksum Failure", "", "", "", "",
         ""},
    }};
    return QLatin1String(
        names[static_cast<std::size_t>(f.flagByte - 2)][static_cast<std::size_t>(f.bit)]);
}

QString revisionLine(const StatusReport& report) {
    static const std::array<const char*, 3> models{"Kivo K2 ", "Kivo K4 ", "Kivo K6 "};
    const QString model =
        report.modelCode <= 5 ? QLatin1String(models[report.modelCode % 3]) : QString();
    return model + report.revisionCode + QLatin1Char(' ') + report.version.trimmed();
}

QString faultsText(const StatusReport& report) {
    QStringList texts;
    for (const Fault& f : report.faults) texts << faultName(f);
    return texts.join(QStringLiteral("  "));
}

class ProgressView final : public ProgramEvents {
  public:
    explicit ProgressView(Progress& p) : progress_(p) {}
    void packetDone(int packet) override { progress_.packets = packet + 1; }
    bool stopRequested() override { return interrupted; }

  private:
    Progress& progress_;
};

// Takes each captured note into the CSV file and counts it.
class NoteWriter final {
  public:
    NoteWriter(dataview::NoteCapture& capture, QFile* csv, Progress& progress)
        : capture_(capture), csv_(csv), progress_(progress) {}
    void noteProcessed() {
        ++notes;
        progress_.notes = notes;
        if (csv_) {
            csv_->write(dataview::noteCsvRows(notes, capture_.samples()));
            csv_->flush();
        }
        if (onNote) onNote();
    }
    int notes = 0;
    std::function<void()> onNote;

  private:
    dataview::NoteCapture& capture_;
    QFile* csv_;
    Progress& progress_;
};

QString seconds(double s) { return QString::number(s, 'f', 1) + QStringLiteral(" s"); }

Result fromReadFailure(const QString& port, const QString& command, ReplyFailure failure,
                       const QString& reason) {
    const Verdict v = verdictOf(failure);
    switch (failure) {
        case ReplyFailure::PortClosed:
            return make(port, command, v, "port lost: " + reason, reason);
        case ReplyFailure::NotAReply:
            return make(port, command, v, "no reply (the bytes were not a reply)",
                        "the bytes that came were not a reply");
        default: return make(port, command, v, "no response", "no response");
    }
}

Result fromExchange(const QString& port, const QString& command, const ExchangeOutcome& o,
                    const QString& okText) {
    const Verdict v = verdictOf(o);
    switch (o.reply) {
        case Reply::Acknowledged: return make(port, command, v, okText);
        case Reply::Refused: {
            const QString why =
                QStringLiteral("refused (0x%1)").arg(o.byte, 2, 16, QLatin1Char('0')).toUpper();
            Result r = make(port, command, v, why, why);
            r.json["answer"] = o.byte;
            return r;
        }
        case Reply::PortClosed: return make(port, command, v, "port lost: " + o.reason, o.reason);
        case Reply::LinkDown: return make(port, command, v, "no acceptor", "no acceptor");
        case Reply::NoResponse: break;
    }
    return make(port, command, v, "no response", "no response");
}

// Data viewing: the notes come through the station's receive notification while this waits in
// the event loop, until enough notes came, Ctrl-C, or the line went away.
Result watch(const QString& device, const Command& cmd, Station& station, Progress& progress) {
    std::unique_ptr<QFile> csv;
    if (!cmd.csv.isEmpty()) {
        csv = std::make_unique<QFile>(cmd.csv);
        if (!csv->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return make(device, cmd.name, Verdict::BadArgument,
                        "cannot write " + cmd.csv + ": " + csv->errorString(), csv->errorString());
        csv->write(dataview::noteCsvHeader());
        csv->flush();
    }
    NoteWriter writer(station.capture(), csv.get(), progress);
    const QMetaObject::Connection notes =
        QObject::connect(&station, &Station::noteCaptured, [&writer] { writer.noteProcessed(); });
    progress.notes = 0;
    ExchangeOutcome viewing;
    station.run([&] { viewing = station.capture().enterViewing(); });
    if (!viewing.acknowledged()) {
        QObject::disconnect(notes);
        return fromExchange(device, cmd.name, viewing, {});
    }
    // The notes come through the station's receive notification; this waits for the last one,
    // the loss of the line or Ctrl-C, whichever comes first.
    QEventLoop loop;
    const auto enoughNotes = [&] { return cmd.notes > 0 && writer.notes >= cmd.notes; };
    writer.onNote = [&] {
        if (enoughNotes()) loop.quit();
    };
    QObject::connect(&station, &Station::lineLost, &loop, &QEventLoop::quit);
    {
        std::lock_guard<std::mutex> lock(watchesMutex);
        watches.push_back(&loop);
    }
    if (!interrupted && !enoughNotes() && station.port().isOpen()) loop.exec();
    {
        std::lock_guard<std::mutex> lock(watchesMutex);
        watches.erase(std::find(watches.begin(), watches.end(), &loop));
    }
    QObject::disconnect(notes);
    Result r;
    if (!station.port().isOpen())
        r = make(device, cmd.name, Verdict::PortError, "port lost: " + station.port().failure(),
                 station.port().failure());
    else if (interrupted && (cmd.notes == 0 || writer.notes < cmd.notes))
        r = make(device, cmd.name, cmd.notes == 0 ? Verdict::Ok : Verdict::Interrupted,
                 QStringLiteral("notes: %1").arg(writer.notes),
                 cmd.notes == 0 ? QString() : QStringLiteral("interrupted"));
    else
        r = make(device, cmd.name, Verdict::Ok, QStringLiteral("notes: %1").arg(writer.notes));
    r.json["notes"] = writer.notes;
    if (!cmd.csv.isEmpty()) r.json["csv"] = cmd.csv;
    return r;
}

// One port: its own line, Station and event loop, on the calling thread.
Result runPort(const QString& device, const Command& cmd, const QString& tracePath,
               Progress& progress) {
    StationSetup setup;
    if (device == kSimulatedPort) {
        setup.simulatedPort = 1;
        setup.noteEvery = kSimulatedNoteEvery;
    } else {
        setup.devices = QStringList{device};
    }
    setup.tracePath = tracePath;
    StationHost host(setup);
    if (!host.traceOk())
        return make(device, cmd.name, Verdict::BadArgument,
                    "cannot write the trace file " + tracePath,
                    "cannot write the trace file " + tracePath);
    Station& station = host.station();
    const Clock& clock = host.clock();
    progress.started = clock.now();

    const SearchOutcome search = station.search();
    if (!search.found()) {
        const PortAttempt& first = search.tried.front();
        if (first.result == PortAttempt::Result::CannotOpen)
            return make(device, cmd.name, verdictOf(search),
                        "cannot open: " + withHint(first.reason), first.reason);
        if (first.result == PortAttempt::Result::Lost)
            return make(device, cmd.name, verdictOf(search), "port lost: " + first.reason,
                        first.reason);
        const QString why = QStringLiteral("no acceptor answered");
        return make(device, cmd.name, verdictOf(search), why, why);
    }
    if (cmd.name == "find")
        return make(device, cmd.name, Verdict::Ok, QStringLiteral("acceptor found"));

    Session& s = station.session();
    Result result;
    station.run([&] {
        if (cmd.name == "status") {
            const StatusOutcome o = requestStatus(s);
            if (!o.report) {
                result = fromReadFailure(device, cmd.name, o.failure, o.reason);
                return;
            }
            result = make(device, cmd.name, Verdict::Ok, {});
            QJsonArray faults;
            for (const Fault& f : o.report->faults) faults.append(faultName(f));
            result.json["model"] = o.report->modelCode;
            result.json["revision"] = revisionLine(*o.report);
            result.json["faults"] = faults;
            result.line = revisionLine(*o.report) + "  " +
                          (faults.isEmpty() ? QStringLiteral("no errors") : faultsText(*o.report));
        } else if (cmd.name == "config read") {
            const config::ReadOutcome o = config::readConfiguration(s);
            if (!o.reading) {
                result = fromReadFailure(device, cmd.name, o.failure, o.reason);
                return;
            }
            const WorkingState& st = s.state;
            result = make(device, cmd.name, Verdict::Ok, {});
            QJsonArray bills;
            for (int b = 0; b < config::kBills; ++b)
                if (o.reading->bills[b]) bills.append(b + 1);
            result.json["interface"] = st.Interface;
            result.json["ppd"] = st.PPD;
            result.json["pulse"] = st.PulseSpeed == 0 ? "fast" : "slow";
            result.json["bezel"] = st.Bezel == 0 ? "flashing" : "on";
            result.json["security"] = st.Security == 0 ? "low" : "high";
            result.json["way"] = st.Way == 0 ? "all" : "one";
            result.json["bills"] = bills;
            result.line =
                QStringLiteral("%1  ppd %2 %3  bezel %4  security %5  way %6  bills %7")
                    .arg(QString::fromLatin1(kInterfaceNames[st.Interface - 1]))
                    .arg(st.PPD)
                    .arg(result.json["pulse"].toString(), result.json["bezel"].toString(),
                         result.json["security"].toString(), result.json["way"].toString(),
                         QString::fromUtf8(QJsonDocument(bills).toJson(QJsonDocument::Compact)));
        } else if (cmd.name == "config send") {
            WorkingState& st = s.state;
            st.Interface = cmd.settings.Interface;
            st.PulseSpeed = cmd.settings.PulseSpeed;
            st.Bezel = cmd.settings.Bezel;
            st.Security = cmd.settings.Security;
            st.Way = cmd.settings.Way;
            const config::SendOutcome o = config::sendConfiguration(s, cmd.panel);
            if (o.refused())
                result =
                    make(device, cmd.name, verdictOf(o), sendRefusalText(o), sendRefusalText(o));
            else
                result = fromExchange(device, cmd.name, o.exchange, kConfigSentText);
        } else if (cmd.name == "calibrate") {
            class Quiet final : public CalibrationView {
                void opened(const ExchangeOutcome&) override {}
                void stepCleared() override {}
                void calibrating(std::int16_t) override {}
                void noticeDue(std::int16_t) override {}
                void stepEnded(std::int16_t, const ExchangeOutcome&) override {}
                void paintNow() override {}
                void showProgressBar(bool) override {}
                void showDone(bool) override {}
                void showCbRemoved(bool) override {}
                void finished() override {}
            } view;
            Calibration calibration(s, view);
            (void)calibration.open();
            const ExchangeOutcome type = calibration.chooseType(!cmd.stackerless);
            if (!type.acknowledged()) {
                result = fromExchange(device, cmd.name, type, {});
                return;
            }
            const CalibrationStep& step =
                kCalibrationSteps[static_cast<std::size_t>(cmd.stepIndex)];
            const ExchangeOutcome o =
                step.code == kOas2Code ? calibration.runOas2() : calibration.runStep(step.code);
            result = fromExchange(
                device, cmd.name, o,
                QString::fromUtf8(kStepNames[static_cast<std::size_t>(cmd.stepIndex)]) + " done");
            result.json["step"] = QString(QLatin1Char(step.letter));
        } else if (cmd.name == "flash") {
            s.state.FlashPath = cmd.file;
            ProgressView view(progress);
            const FlashOutcome o = programmingRun(s, view);
            const QString packet = QString::number(o.packet);
            const Verdict v = verdictOf(o);
            switch (o.end) {
                case FlashEnd::Verified:
                    result = make(device, cmd.name, v,
                                  QStringLiteral("PROGRAM VERIFIED OK  %1 packets  %2")
                                      .arg(o.packetsAcknowledged)
                                      .arg(seconds(o.seconds)));
                    break;
                case FlashEnd::FileRefused:
                    result =
                        make(device, cmd.name, v, fileRefusalText(o.file), fileRefusalText(o.file));
                    break;
                case FlashEnd::NotConnected:
                    result = make(device, cmd.name, v, "no acceptor", "no acceptor");
                    break;
                case FlashEnd::StartRefused:
                    result = make(device, cmd.name, v,
                                  "PROGRAMMING ERROR: the program start was refused",
                                  "program start refused");
                    result.json["answer"] = o.answer;
                    break;
                case FlashEnd::StartSilent:
                    result = make(device, cmd.name, v,
                                  "PROGRAMMING ERROR: no response to the program start",
                                  "no response to the program start");
                    break;
                case FlashEnd::NoResponse:
                    result = make(device, cmd.name, v, "NO RESPONSE at packet " + packet,
                                  "no response at packet " + packet);
                    break;
                case FlashEnd::PortLost: {
                    const QString where = o.stage == FlashStage::Start    ? "at the program start"
                                          : o.stage == FlashStage::Verify ? "at the verify"
                                                                          : "at packet " + packet;
                    result =
                        make(device, cmd.name, v, "port lost " + where + ": " + o.reason, o.reason);
                    break;
                }
                case FlashEnd::ErrorAt:
                    result = make(device, cmd.name, v, "ERROR on packet " + packet,
                                  "error at packet " + packet);
                    break;
                case FlashEnd::ResendLimit:
                    result = make(device, cmd.name, v, "too many resends of packet " + packet,
                                  "resend limit at packet " + packet);
                    break;
                case FlashEnd::VerifyRefused:
                    result = make(device, cmd.name, v, "PROGRAM FAILED (verify refused)",
                                  "verify refused");
                    result.json["answer"] = o.answer;
                    break;
                case FlashEnd::VerifySilent:
                    result = make(device, cmd.name, v, "PROGRAM FAILED (no response to the verify)",
                                  "no response to the verify");
                    break;
                case FlashEnd::Interrupted:
                    result = make(device, cmd.name, v, "interrupted at packet " + packet,
                                  "interrupted at packet " + packet);
                    break;
            }
            if (o.end != FlashEnd::FileRefused) {
                result.json["packets"] = o.packetsAcknowledged;
                result.json["resends"] = o.resends;
                result.json["seconds"] = std::round(o.seconds * 1000) / 1000;
                result.json["image_sha256"] = QString::fromLatin1(o.imageSha256);
                if (o.packet >= 0) result.json["packet"] = o.packet;
            }
        } else if (cmd.name == "code") {
            const ExchangeOutcome o = Scoot(s, *codeStoreFrame(cmd.code));
            result = fromExchange(device, cmd.name, o, kCodeStoredText);
            result.json["code"] = cmd.code;
        }
    });
    if (cmd.name == "watch") result = watch(device, cmd, station, progress);
    return result;
}

}  // namespace

namespace {

const char* const kUsageText =
    "usage: kivo [--port DEV]... [--simulate] [--json] [--trace FILE] [--record FILE] COMMAND "
    "[ARGS]\n"
    "\n"
    "commands:\n"
    "  ports                     list the serial ports: device, description, USB vendor:product, "
    "serial number\n"
    "  find                      which of the listed ports (default: all the system's ports) has "
    "an acceptor\n"
    "  status                    the status report: model, revision, faults\n"
    "  config read               the acceptor's configuration\n"
    "  config send [--interface N] [--ppd N] [--pulse fast|slow] [--bezel flashing|on]\n"
    "              [--security low|high] [--way all|one] [--bills LIST|all|none]\n"
    "                            settings not given keep the tool's start values (interface 1, ppd "
    "1,\n"
    "                            fast, flashing, low, all, every bill); LIST is bill numbers 1-12, "
    "e.g. 1,2,5\n"
    "  calibrate STEP [--stackerless]\n"
    "                            one calibration step, STEP a letter B-I (B \"OAS Cal (1)\" ... I "
    "\"Store\n"
    "                            Monitor Voltages\"), after the acceptor type (stackered unless "
    "--stackerless)\n"
    "  flash FILE                program the firmware file and verify it\n"
    "  code CODE                 store a nine-character code\n"
    "  watch [--notes N] [--csv FILE]\n"
    "                            data viewing: capture N notes (default: until interrupted); CSV "
    "columns\n"
    "                            note,sample,TV,TI,BV,BI,LV,LI,RV,RI,M, one row per sample\n"
    "\n"
    "options:\n"
    "  --port DEV     a serial device; several: the command runs on each at once. Without it the\n"
    "                 acceptor is searched on ports 1-6 as the window does ($KIVO_PORTS or the "
    "system's)\n"
    "  --simulate     run on the built-in simulated acceptor\n"
    "  --json         one JSON object per port on standard output (JSON Lines)\n"
    "  --trace FILE   record every byte on the line (FILE.N for the Nth of several ports)\n"
    "  --record FILE  append each result, with time, host and version, to FILE\n"
    "\n"
    "exit status: 0 ok, 1 refused or error reported by the acceptor, 2 bad usage (nothing sent),\n"
    "3 port cannot be opened or no acceptor, 4 no response, 5 unusable firmware file, 130 "
    "interrupted\n";

int usage(const QString& message) {
    std::fprintf(stderr, "kivo: %s\n\n%s", qPrintable(message), kUsageText);
    return kUsage;
}

std::optional<QString> takeValue(QStringList& args, const QString& option) {
    const int i = args.indexOf(option);
    if (i < 0) return std::nullopt;
    if (i + 1 >= args.size()) return QString();
    const QString v = args.at(i + 1);
    args.remove(i, 2);
    return v;
}

bool takeFlag(QStringList& args, const QString& option) { return args.removeAll(option) > 0; }

// Checks the command's arguments; an error text when they do not hold.
QString parseCommand(QStringList args, Command& cmd) {
    if (args.isEmpty()) return QStringLiteral("no command given");
    cmd.name = args.takeFirst();
    if (cmd.name == "config") {
        if (args.isEmpty()) return QStringLiteral("config takes read or send");
        cmd.name += QLatin1Char(' ') + args.takeFirst();
        if (cmd.name != "config read" && cmd.name != "config send")
            return QStringLiteral("config takes read or send");
    }
    auto choice = [&](const QString& option, const QString& first, const QString& second,
                      std::uint8_t& into) -> QString {
        const auto v = takeValue(args, option);
        if (!v) return {};
        if (*v == first)
            into = 0;
        else if (*v == second)
            into = 1;
        else
            return option + " takes " + first + " or " + second;
        return {};
    };
    if (cmd.name == "config send") {
        if (const auto v = takeValue(args, "--interface")) {
            bool ok = false;
            const int n = v->toInt(&ok);
            if (!ok || n < 1 || n > config::kInterfaceCount)
                return QStringLiteral("--interface takes 1 to 11");
            cmd.settings.Interface = static_cast<std::uint8_t>(n);
            cmd.panel.option = n - 1;
        }
        if (const auto v = takeValue(args, "--ppd")) cmd.panel.ppdText = *v;
        for (const QString& e : {choice("--pulse", "fast", "slow", cmd.settings.PulseSpeed),
                                 choice("--bezel", "flashing", "on", cmd.settings.Bezel),
                                 choice("--security", "low", "high", cmd.settings.Security),
                                 choice("--way", "all", "one", cmd.settings.Way)})
            if (!e.isEmpty()) return e;
        if (const auto v = takeValue(args, "--bills")) {
            if (*v == "all")
                cmd.panel.bills.fill(true);
            else if (*v == "none")
                cmd.panel.bills.fill(false);
            else {
                cmd.panel.bills.fill(false);
                for (const QString& part : v->split(QLatin1Char(','))) {
                    bool ok = false;
                    const int b = part.trimmed().toInt(&ok);
                    if (!ok || b < 1 || b > config::kBills)
                        return "--bills takes numbers 1 to 12, all or none, not " + *v;
                    cmd.panel.bills[static_cast<std::size_t>(b - 1)] = true;
                }
            }
        }
        const double pulses = config::pulsesFromText(cmd.panel.ppdText);
        if (!(pulses >= 0 && pulses <= config::kMaxPPD))
            return sendRefusalText({.refusedBefore = config::SendRefusal::PulsesOutOfRange});
    } else if (cmd.name == "calibrate") {
        cmd.stackerless = takeFlag(args, "--stackerless");
        if (args.size() != 1 || args.front().size() != 1)
            return QStringLiteral("calibrate takes one step letter, B to I");
        const char letter = args.takeFirst().toUpper().at(0).toLatin1();
        for (std::size_t i = 0; i < kCalibrationSteps.size(); ++i)
            if (kCalibrationSteps[i].letter == letter) cmd.stepIndex = static_cast<int>(i);
        if (cmd.stepIndex < 0) return QStringLiteral("calibrate takes one step letter, B to I");
    } else if (cmd.name == "flash") {
        if (args.size() != 1) return QStringLiteral("flash takes the firmware file");
        cmd.file = args.takeFirst();
    } else if (cmd.name == "code") {
        if (args.size() != 1) return QStringLiteral("code takes one nine-character code");
        cmd.code = args.takeFirst();
        if (!codeStoreFrame(cmd.code))
            return "not a code that can be sent: \"" + cmd.code +
                   "\" (nine characters, no outer blanks, Latin-1)";
    } else if (cmd.name == "watch") {
        if (const auto v = takeValue(args, "--notes")) {
            bool ok = false;
            cmd.notes = v->toInt(&ok);
            if (!ok || cmd.notes < 1) return QStringLiteral("--notes takes a number from 1");
        }
        if (const auto v = takeValue(args, "--csv")) {
            if (v->isEmpty()) return QStringLiteral("--csv takes a file");
            cmd.csv = *v;
        }
    } else if (cmd.name != "ports" && cmd.name != "find" && cmd.name != "status" &&
               cmd.name != "config read") {
        return "unknown command " + cmd.name;
    }
    if (!args.isEmpty()) return "unexpected argument " + args.front() + " for " + cmd.name;
    return {};
}

// The record line a production line keeps: the result, when, where and with what.
class Recorder {
  public:
    explicit Recorder(const QString& path)
        : wanted_(!path.isEmpty()),
          file_(wanted_ ? std::fopen(path.toLocal8Bit().constData(), "a") : nullptr) {}
    ~Recorder() {
        if (file_) std::fclose(file_);
    }
    // A record was asked for but the file cannot be appended to.
    bool failed() const { return wanted_ && !file_; }
    void add(QJsonObject json) {
        if (!file_) return;
        json["time"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        json["host"] = QHostInfo::localHostName();
        json["version"] = QString::fromLatin1(kVersion);
        const QByteArray line = QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n';
        std::lock_guard<std::mutex> lock(mutex_);
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), file_);
        std::fflush(file_);  // one whole line per result, kept if the run dies later
        fsync(fileno(file_));
    }

  private:
    bool wanted_;
    std::FILE* file_;
    std::mutex mutex_;
};

void printResult(const Result& r, const QString& device, bool json) {
    if (json) {
        std::printf("%s\n", QJsonDocument(r.json).toJson(QJsonDocument::Compact).constData());
    } else if (r.exit == kOk) {
        std::printf("%s  %s\n", qPrintable(device), qPrintable(r.line));
    } else {
        std::fprintf(stderr, "%s: %s\n", qPrintable(device), qPrintable(r.line));
    }
    std::fflush(stdout);
}

int listPorts(bool json) {
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString usb = info.hasVendorIdentifier() && info.hasProductIdentifier()
                                ? QStringLiteral("%1:%2")
                                      .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                      .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'))
                                : QString();
        if (json) {
            QJsonObject o{{"port", info.systemLocation()},
                          {"command", "ports"},
                          {"outcome", "ok"},
                          {"exit", 0},
                          {"description", info.description()},
                          {"usb", usb},
                          {"serial", info.serialNumber()}};
            std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
        } else {
            std::printf("%s  %s  %s  %s\n", qPrintable(info.systemLocation()),
                        qPrintable(info.description()), qPrintable(usb),
                        qPrintable(info.serialNumber()));
        }
    }
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kivo");
    QCoreApplication::setApplicationVersion(kVersion);

    // Global options come before the command; everything from the command on is its own.
    QStringList global = app.arguments().mid(1), rest;
    for (int i = 0; i < global.size(); ++i) {
        if (!global[i].startsWith("--")) {
            rest = global.mid(i);
            global = global.mid(0, i);
            break;
        }
        if (global[i] == "--port" || global[i] == "--trace" || global[i] == "--record") ++i;
    }
    QStringList ports;
    bool simulate = false, json = false;
    QString tracePath, recordPath;
    for (int i = 0; i < global.size(); ++i) {
        const QString& a = global[i];
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= global.size()) return std::nullopt;
            return global[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsageText, stdout);
            return kOk;
        }
        if (a == "--version") {
            std::printf("kivo %s\n", kVersion);
            return kOk;
        }
        if (a == "--simulate")
            simulate = true;
        else if (a == "--json")
            json = true;
        else if (a == "--port") {
            const auto v = value();
            if (!v || v->isEmpty()) return usage("--port takes a device");
            ports << *v;
        } else if (a == "--trace") {
            const auto v = value();
            if (!v || v->isEmpty()) return usage("--trace takes a file");
            tracePath = *v;
        } else if (a == "--record") {
            const auto v = value();
            if (!v || v->isEmpty()) return usage("--record takes a file");
            recordPath = *v;
        } else {
            return usage("unknown option " + a);
        }
    }
    Command cmd;
    if (const QString error = parseCommand(rest, cmd); !error.isEmpty()) {
        const int status = usage(error);
        if (json && !cmd.name.isEmpty()) {
            const Result r = make(ports.value(0), cmd.name, Verdict::BadArgument, error, error);
            printResult(r, ports.value(0), true);
        }
        return status;
    }
    if (cmd.name == "ports") return listPorts(json);

    if (simulate) ports = QStringList{kSimulatedPort} + ports;
    if (ports.isEmpty()) {
        std::optional<QString> environment;
        if (qEnvironmentVariableIsSet("KIVO_PORTS"))
            environment = qEnvironmentVariable("KIVO_PORTS");
        const QStringList system = portDevices(std::nullopt, environment);
        if (cmd.name == "find") {
            ports = system;
        } else {
            // As the window does: the first of ports 1 to 6 that answers.
            for (const QString& device : system) {
                Progress quiet;
                Command find;
                find.name = "find";
                if (runPort(device, find, {}, quiet).exit == kOk) {
                    ports << device;
                    break;
                }
            }
            if (ports.isEmpty()) {
                const Result r = make(QString(), cmd.name, Verdict::NoAcceptor,
                                      "no acceptor on any port", "no acceptor on any port");
                printResult(r, QStringLiteral("kivo"), json);
                return r.exit;
            }
        }
    }
    Recorder recorder(recordPath);
    if (recorder.failed()) return usage("cannot append to the record file " + recordPath);

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::pipe(signalPipe) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [] {
            char c;
            [[maybe_unused]] const auto n = ::read(signalPipe[0], &c, 1);
            interruptWatches();  // a flash looks at the flag between packets
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }

    // One thread per port, each with its own line, Station and event loop.
    std::vector<std::unique_ptr<Progress>> progress;
    std::vector<Result> results(static_cast<std::size_t>(ports.size()));
    std::vector<std::unique_ptr<QThread>> threads;
    int running = static_cast<int>(ports.size());
    QEventLoop done;
    for (int i = 0; i < ports.size(); ++i) {
        progress.push_back(std::make_unique<Progress>());
        const QString trace = tracePath.isEmpty() || ports.size() == 1
                                  ? tracePath
                                  : tracePath + "." + QString::number(i + 1);
        threads.emplace_back(QThread::create([&, i, trace] {
            results[static_cast<std::size_t>(i)] =
                runPort(ports[i], cmd, trace, *progress[static_cast<std::size_t>(i)]);
            recorder.add(results[static_cast<std::size_t>(i)].json);
        }));
        QObject::connect(threads.back().get(), &QThread::finished, &done, [&, i] {
            printResult(results[static_cast<std::size_t>(i)], ports[i], json);
            if (--running == 0) done.quit();
        });
    }
    // A live line per port on a terminal: packets or notes so far, elapsed and time left.
    const bool live =
        !json && isatty(STDERR_FILENO) && (cmd.name == "flash" || cmd.name == "watch");
    QTimer progressLine;
    SteadyClock clock;
    QObject::connect(&progressLine, &QTimer::timeout, [&] {
        QStringList parts;
        for (int i = 0; i < ports.size(); ++i) {
            const Progress& p = *progress[static_cast<std::size_t>(i)];
            const double elapsed = clock.now() - p.started;
            if (cmd.name == "flash" && p.packets >= 0) {
                const double left =
                    p.packets > 0 ? elapsed * (kProgramPackets - p.packets) / p.packets : 0.0;
                parts << QStringLiteral("%1 packets %2/%3 %4 s, %5 s left")
                             .arg(ports[i])
                             .arg(p.packets.load())
                             .arg(kProgramPackets)
                             .arg(elapsed, 0, 'f', 0)
                             .arg(left, 0, 'f', 0);
            } else if (cmd.name == "watch" && p.notes >= 0) {
                parts << QStringLiteral("%1 notes %2, %3 s")
                             .arg(ports[i])
                             .arg(p.notes.load())
                             .arg(elapsed, 0, 'f', 0);
            }
        }
        if (!parts.isEmpty()) std::fprintf(stderr, "\r%s\033[K", qPrintable(parts.join("  |  ")));
    });
    if (live) progressLine.start(500);
    for (auto& t : threads) t->start();
    if (running > 0) done.exec();
    if (live) std::fprintf(stderr, "\r\033[K");
    int status = kOk;
    for (const Result& r : results) status = std::max(status, r.exit);
    return status;
}
