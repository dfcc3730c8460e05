#pragma once
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "cli/Interrupt.h"
#include "verdict/Verdict.h"

class QObject;

namespace kivo {
class Station;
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

// A file the command writes besides its result (watch's CSV, a saved profile).
struct OutputFile {
    QString path;             // empty: none
    const char* option = "";  // the option that named it, for messages ("--csv")
    bool replaced = false;    // written whole (only a regular file or a new name), not as it goes
};

// How a port's acceptor is come by: searched once (every command), or waited for on the port's
// fixture, a unit put on it after another (run --wait-for-unit).
struct UnitWaiting {
    bool wait = false;    // the command runs each time a unit answers, once it is taken off again
    bool repeat = false;  // on until the stop; else once per port, ending when it is taken off
};

// A command's own arguments: each command's file defines, parses and prints its own. What the
// shared set-up asks of them (the files they read and write, their checks before any port is
// opened) each answers here; nothing, by default.
class Args {
  public:
    virtual ~Args() = default;
    // The arguments as they would be typed: parsing these words gives the same arguments.
    virtual QStringList print() const = 0;
    virtual bool same(const Args& other) const = 0;
    // Checks what the arguments name (files) before any port is opened, keeping what it read.
    virtual std::optional<Refusal> check() { return std::nullopt; }
    // Checks the arguments against the ports they will run on (before anything is sent);
    // `ports` holds one empty name when the port is still to be searched.
    virtual std::optional<Refusal> checkPorts(const QStringList& /*ports*/) { return std::nullopt; }
    // The files the arguments read, once checked (a procedure: it and every file it names); no
    // output may be one of them.
    virtual QStringList inputs() const { return {}; }
    // The file the command writes (FILE.N for the Nth of several ports).
    virtual OutputFile output() const { return {}; }
    // Completes the result of a port where no acceptor was found (run: the visit that could not
    // begin, with its procedure and unit, so that its record and history name them).
    virtual void notFound(Result& /*result*/, const PortContext& /*context*/) const {}
    // Whether the command waits for units on its ports rather than searching once.
    virtual UnitWaiting unitWaiting() const { return {}; }

    // The command's own arguments, from its run function.
    template <class Own>
    const Own& as() const {
        return dynamic_cast<const Own&>(*this);
    }
};

// The base of one command's arguments: the same when their fields are.
template <class Own>
class ArgsOf : public Args {
  public:
    bool same(const Args& other) const override {
        const auto* own = dynamic_cast<const Own*>(&other);
        return own && *own == static_cast<const Own&>(*this);
    }
    bool operator==(const ArgsOf&) const { return true; }
};

// The arguments a command parsed, kept as that command's own; equal when they are the same.
class ParsedArgs {
  public:
    ParsedArgs() = default;
    template <class Own>
    requires std::derived_from<Own, Args> ParsedArgs(Own own)
        : args_(std::make_shared<Own>(std::move(own))) {}
    Args& operator*() const { return *args_; }
    Args* operator->() const { return args_.get(); }
    explicit operator bool() const { return args_ != nullptr; }
    bool operator==(const ParsedArgs& o) const {
        return args_ == o.args_ || (args_ && o.args_ && args_->same(*o.args_));
    }

  private:
    std::shared_ptr<Args> args_;
};

// What the shared set-up does for a command.
enum CommandFlag : unsigned {
    // Runs on each port: the ports are chosen and the acceptor searched, the outputs checked,
    // --trace and --record written and each port's result kept in the history. Without it the
    // command runs alone and writes its own lines.
    kOnPorts = 1,
    // Runs alone on the history, its place chosen as for a command on ports (--history, else
    // $KIVO_HISTORY, else the default file).
    kReadsHistory = 2,
    kShowsProgress = 4,  // a live progress line on a terminal
    kEveryPort = 8,      // without --port: every listed port, not the first that answers (find)
    // Draws pages (fonts): the process runs it under a QGuiApplication, on no display unless one
    // is asked for; every other command needs none.
    kDrawsPages = 16,
};

// What a command that runs without a port (ports, history) is given.
struct ReportContext {
    bool json = false;
    const history::Location& history;  // none, unless the command uses the history
    std::function<void(const QByteArray&)> out;
    std::function<void(const QByteArray&)> err;
    // A result on standard output as every command's: its JSON line with --json, else its line.
    std::function<void(const Result&)> result;
};

// One entry of the table of commands.
struct Command {
    const char* name;   // "status", "config send", ...
    const char* usage;  // the arguments after the name
    const char* help;   // what it does, a few lines
    // Parses the command's own arguments (after its name) into `args`.
    std::optional<Refusal> (*parse)(const QStringList& words, ParsedArgs& args);
    // kOnPorts: runs on one port's Station whose acceptor was found.
    Result (*run)(PortContext& context, const Args& args) = nullptr;
    // Otherwise: runs without a port, writing its own lines; the exit status.
    int (*runAlone)(const ReportContext& context, const Args& args) = nullptr;
    // The line a person reads for an ok result.
    QString (*describe)(const Result& result) = nullptr;
    unsigned flags = 0;
};

std::span<const Command> commands();
const Command* findCommand(const QString& name);

}  // namespace kivo::cli
