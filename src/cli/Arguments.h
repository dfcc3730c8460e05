#pragma once
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <map>
#include <optional>
#include <variant>

#include "cli/Command.h"

namespace kivo::cli {

// The options before the command.
struct Options {
    QStringList ports;  // --port, in order
    bool simulate = false;
    bool json = false;
    QString trace;
    QString record;
    std::optional<QString> history;  // --history as given: a file, "none" or a server's address
    bool operator==(const Options&) const = default;
};

struct Invocation {
    enum class Kind { Run, Help, Version };
    Kind kind = Kind::Run;
    Options options;
    const Command* command = nullptr;  // Help: null for the whole usage
    ParsedArgs args;                   // the command's own, as it parsed them
};

// The whole command line, checked word by word; nothing is opened.
// `partial`, when given, keeps what was understood before a refusal (options, command).
std::variant<Invocation, Refusal> parseArguments(const QStringList& words,
                                                 Invocation* partial = nullptr);
// The words that parse to the same invocation.
QStringList printArguments(const Invocation& invocation);

QString usageText();
QString commandUsage(const Command& command);

// ---- For the commands' own parsers ----

// A whole decimal number within [min, max] (digits only), or nothing.
std::optional<int> wholeNumber(const QString& text, int min, int max);
// Why a port name is not one ("socket://" without HOST:PORT, ...); empty when it is.
QString portNameProblem(const QString& name);
// The text in quotes, control characters shown as escapes.
QString quoted(const QString& text);

struct OptionSpec {
    const char* name;
    bool takesValue;
};
struct Words {
    std::map<QString, QString> options;  // flags hold an empty value
    QStringList positional;
};
// Sorts a command's words into its options and the rest; "--" ends the options.
std::optional<Refusal> sortWords(const QStringList& words, const char* command,
                                 std::initializer_list<OptionSpec> specs, Words& out);

}  // namespace kivo::cli
