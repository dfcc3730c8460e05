#pragma once
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "cli/Interrupt.h"
#include "verdict/Verdict.h"

class QObject;

namespace kivo {
class Station;
namespace visit {
struct Procedure;
struct Profile;
}  // namespace visit
namespace history {
struct Location;
}
}  // namespace kivo

namespace kivo::cli {

struct PortProgress;

// Why the arguments cannot be used; nothing is opened or sent.
struct Refusal {
    QString text;
    Verdict verdict = Verdict::BadArgument;
};

// Each command's own arguments, typed and checked.
struct NoArgs {
    bool operator==(const NoArgs&) const = default;
};
struct ConfigReadArgs {
    QString save;  // the profile file to write; empty: none
    bool operator==(const ConfigReadArgs&) const = default;
};
struct ConfigSendArgs {
    std::optional<int> interface;                    // 1 to 11
    std::optional<int> ppd;                          // 0 to 127
    std::optional<int> pulse, bezel, security, way;  // index of the word in its choice
    std::optional<std::array<bool, 12>> bills;
    QString profile;  // the profile the options above override; empty: none
    bool verify = false;
    // The profile as the check read it, so that every port sends the same.
    std::shared_ptr<const visit::Profile> loaded;
    bool operator==(const ConfigSendArgs& o) const {
        return interface == o.interface && ppd == o.ppd && pulse == o.pulse && bezel == o.bezel &&
               security == o.security && way == o.way && bills == o.bills && profile == o.profile &&
               verify == o.verify;
    }
};
struct CalibrateArgs {
    char step = 'B';
    bool stackerless = false;
    bool operator==(const CalibrateArgs&) const = default;
};
struct FlashArgs {
    QString file;
    bool operator==(const FlashArgs&) const = default;
};
struct CodeArgs {
    QString code;
    bool operator==(const CodeArgs&) const = default;
};
struct WatchArgs {
    int notes = 0;  // 0: until interrupted
    QString csv;
    bool operator==(const WatchArgs&) const = default;
};
struct RunArgs {
    QString procedure;
    QStringList units;  // each --unit: CODE, or DEV=CODE
    // The procedure as the check read it (every file and digest checked), so that every port
    // runs the same.
    std::shared_ptr<const visit::Procedure> checked;
    QMap<QString, QString> codes;  // each port's unit code, once checked against the ports
    bool operator==(const RunArgs& o) const { return procedure == o.procedure && units == o.units; }
};
struct HistoryArgs {
    enum class Format { Text, Json, Csv };
    QString unit;
    QString since;    // YYYY-MM-DD as given
    QString outcome;  // a verdict's name
    int limit = 0;    // 0: every entry
    bool summary = false;
    Format format = Format::Text;
    bool operator==(const HistoryArgs&) const = default;
};
using Args = std::variant<NoArgs, ConfigSendArgs, CalibrateArgs, FlashArgs, CodeArgs, WatchArgs,
                          ConfigReadArgs, RunArgs, HistoryArgs>;

// What one port's command came to: a value; the renderers make lines of it.
struct Result {
    QString port;
    QString command;
    Verdict verdict = Verdict::Ok;
    QString reason;    // in words, when not ok
    QString step;      // where it stopped, when interrupted
    QJsonObject data;  // the command's figures (model, revision, packets, notes, ...)
    QString digest;    // a visit's procedure file, SHA-256 (hex): for the history
};

// What a command runs on: one port's Station, its progress and the stop request.
struct PortContext {
    Station& station;
    QString device;
    PortProgress& progress;
    Interrupt& interrupt;
    QObject* wakeContext;  // lives on the port's thread; emits nothing, hosts wake-ups
    QString outputPath;    // this port's output file (watch's CSV, a saved profile), checked
    // Set by the command as it goes: where a stop would find it ("search", "packet 15", ...).
    std::function<void(const QString&)> enterStep;
    // Output the command writes besides its result (a CSV file) that failed: named once.
    std::function<void(const QString& what, const QString& reason)> outputFailed;
};

enum CommandFlag : unsigned {
    kNeedsAcceptor = 1,  // searches the port first
    kShowsProgress = 2,  // a live progress line on a terminal
    kInterruptible = 4,  // Ctrl-C ends it between frames
    kListsAlone = 8,     // runs without a port (ports)
    kEveryPort = 16,     // without --port: every listed port, not the first that answers (find)
};

// What a command that runs without a port and writes its own lines (history) is given.
struct ReportContext {
    bool json = false;
    const history::Location& history;
    std::function<void(const QByteArray&)> out;
    std::function<void(const QByteArray&)> err;
};

// One entry of the table of commands.
struct Command {
    const char* name;   // "status", "config send", ...
    const char* usage;  // the arguments after the name
    const char* help;   // what it does, a few lines
    // Parses the command's own arguments (after its name) into `args`.
    std::optional<Refusal> (*parse)(const QStringList& words, Args& args);
    // The arguments as they would be typed: parse(print(a)) gives a again.
    QStringList (*print)(const Args& args);
    // Checks what the arguments name (files) before any port is opened, keeping what it read
    // in `args`; may be null.
    std::optional<Refusal> (*check)(Args& args);
    // Runs on one port's Station whose acceptor was found (unless kListsAlone).
    Result (*run)(PortContext& context, const Args& args);
    // The line a person reads for an ok result.
    QString (*describe)(const Result& result);
    unsigned flags;
    // The files the arguments read, once checked (a procedure: it and every file it names); no
    // output may be one of them. May be null.
    QStringList (*inputs)(const Args& args) = nullptr;
    // The file the command writes (watch's CSV; FILE.N for the Nth of several ports); may be null.
    QString (*output)(const Args& args) = nullptr;
    // ports: the results without a port; may be null.
    std::vector<Result> (*list)() = nullptr;
    // Checks the arguments against the ports they will run on (before anything is sent);
    // `ports` holds one empty name when the port is still to be searched. May be null.
    std::optional<Refusal> (*checkPorts)(Args& args, const QStringList& ports) = nullptr;
    // Completes the result of a port where no acceptor was found (run: the visit that could not
    // begin, with its procedure and unit, so that its record and history name them). May be null.
    void (*notFound)(Result& result, const PortContext& context, const Args& args) = nullptr;
    // history: writes its report without a port; the exit status. May be null.
    int (*report)(const ReportContext& context, const Args& args) = nullptr;
    // The output's option, for messages ("--csv"), and whether the output is replaced whole (a
    // saved profile: only a regular file or a new name) rather than written as the command goes.
    const char* outputOption = nullptr;
    bool replacesOutput = false;
};

std::span<const Command> commands();
const Command* findCommand(const QString& name);

}  // namespace kivo::cli
