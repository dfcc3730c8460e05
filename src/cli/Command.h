#pragma once
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <variant>

#include "verdict/Verdict.h"

class QObject;

namespace kivo {
class Station;
}

namespace kivo::cli {

class Interrupt;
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
struct ConfigSendArgs {
    std::optional<int> interface;                    // 1 to 11
    std::optional<int> ppd;                          // 0 to 127
    std::optional<int> pulse, bezel, security, way;  // index of the word in its choice
    std::optional<std::array<bool, 12>> bills;
    bool operator==(const ConfigSendArgs&) const = default;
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
using Args = std::variant<NoArgs, ConfigSendArgs, CalibrateArgs, FlashArgs, CodeArgs, WatchArgs>;

// What one port's command came to: a value; the renderers make lines of it.
struct Result {
    QString port;
    QString command;
    Verdict verdict = Verdict::Ok;
    QString reason;    // in words, when not ok
    QString step;      // where it stopped, when interrupted
    QJsonObject data;  // the command's figures (model, revision, packets, notes, ...)
};

// What a command runs on: one port's Station, its progress and the stop request.
struct PortContext {
    Station& station;
    QString device;
    PortProgress& progress;
    Interrupt& interrupt;
    QObject* wakeContext;  // lives on the port's thread; emits nothing, hosts wake-ups
    QString csvPath;       // watch: this port's CSV file, already checked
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

// One entry of the table of commands.
struct Command {
    const char* name;   // "status", "config send", ...
    const char* usage;  // the arguments after the name
    const char* help;   // what it does, a few lines
    // Parses the command's own arguments (after its name) into `args`.
    std::optional<Refusal> (*parse)(const QStringList& words, Args& args);
    // The arguments as they would be typed: parse(print(a)) gives a again.
    QStringList (*print)(const Args& args);
    // Checks what the arguments name (files) before any port is opened; may be null.
    std::optional<Refusal> (*check)(const Args& args);
    // Runs on one port's Station whose acceptor was found (unless kListsAlone).
    Result (*run)(PortContext& context, const Args& args);
    // The line a person reads for an ok result.
    QString (*describe)(const Result& result);
    unsigned flags;
    // The file the arguments read (an output path must not be it); may be null.
    QString (*input)(const Args& args) = nullptr;
    // The file the command writes (watch's CSV; FILE.N for the Nth of several ports); may be null.
    QString (*output)(const Args& args) = nullptr;
    // ports: the results without a port; may be null.
    std::vector<Result> (*list)() = nullptr;
};

std::span<const Command> commands();
const Command* findCommand(const QString& name);

}  // namespace kivo::cli
