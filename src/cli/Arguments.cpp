/*
 * Parses kivo's command line into an Invocation or a Refusal, and prints an Invocation back as
 * words. Global options must come before the command: parse reads them one by one and checks their
 * values with portNameProblem and the history location parser. commandAt then picks a one- or
 * two-word command and hands the remaining words to that command's own parser, which can use
 * sortWords. usageText and commandUsage build the help from the command table.
 */
#include "cli/Arguments.h"

#include <QUrl>

#include "history/History.h"
#include "line/PortList.h"

namespace kivo::cli {

namespace {
// Every refusal here is a usage error and carries Verdict::BadArgument.
Refusal refuse(const QString& text) { return {text, Verdict::BadArgument}; }

const char* const kOptionsUsage =
    "options (before the command):\n"
    "  --port DEV     a port: a serial device, socket://HOST:PORT, rfc2217://HOST:PORT or\n"
    "                 usb:SERIAL; several: the command runs on each at once. Without it the\n"
    "                 acceptor is searched on ports 1-6 as the window does ($KIVO_PORTS or the\n"
    "                 system's)\n"
    "  --simulate     run on the built-in simulated acceptor\n"
    "  --json         one JSON object per port on standard output (JSON Lines)\n"
    "  --trace FILE   record every byte on the line (FILE.N for the Nth of several ports)\n"
    "  --record FILE  append each result, with time, host and version, to FILE\n"
    "  --history FILE|none|postgresql://USER@HOST[:PORT]/DB\n"
    "                 where every result is kept ($KIVO_HISTORY, else\n"
    "                 $XDG_DATA_HOME/kivo/history.sqlite); none: nowhere\n"
    "  -h, --help     this text; kivo help COMMAND: that command's\n"
    "  --version      the version\n"
    "\n"
    "exit status: 0 ok, 1 refused, faults or an output that could not be written, 2 bad usage\n"
    "(nothing sent), 3 port cannot be opened or no acceptor, 4 no response, 5 unusable firmware\n"
    "file, 6 check failed, 130 interrupted\n";

bool isControl(QChar c) {
    // Covers C0 controls below 0x20, and DEL with the C1 range 0x7F to 0x9F.
    return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0);
}
}  // namespace

QString quoted(const QString& text) {
    QString out = QStringLiteral("\"");
    // A control character becomes a two-digit hex escape, so a tab is written \x09. A quote or
    // backslash gets a backslash in front of it, and the result is wrapped in double quotes.
    for (const QChar c : text) {
        if (isControl(c))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + c;
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

std::optional<int> wholeNumber(const QString& text, int min, int max) {
    // At most nine digits keep n below 1,000,000,000, so the sum cannot overflow int. An empty
    // word, a sign or any other non-digit gives nullopt.
    if (text.isEmpty() || text.size() > 9) return std::nullopt;
    int n = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        n = n * 10 + (c.unicode() - '0');
    }
    // For example, "65535" with 1 to 65535 gives 65535, while "0" or "65536" gives nullopt.
    if (n < min || n > max) return std::nullopt;
    return n;
}

QString portNameProblem(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("--port takes a port name, not an empty word");
    for (const QChar c : name)
        if (isControl(c) || c.isSpace())
            return "--port takes a port name without blanks or control characters, not " +
                   quoted(name);
    // A serial server: raw TCP or RFC 2217, both HOST:PORT and nothing else.
    for (const QString& scheme : {QStringLiteral("socket://"), QStringLiteral("rfc2217://")}) {
        // Only a name starting with one of the two schemes is checked here; other names fall
        // through to the checks below.
        if (!name.startsWith(scheme)) continue;
        const QString rest = name.mid(scheme.size());
        const int colon = rest.lastIndexOf(QLatin1Char(':'));
        const QString host = colon > 0 ? rest.left(colon) : QString();
        const std::optional<int> port =
            colon > 0 ? wholeNumber(rest.mid(colon + 1), 1, 65535) : std::nullopt;
        const QUrl url(name, QUrl::StrictMode);
        const bool plainHost = !host.contains(QLatin1Char('/')) &&
                               !host.contains(QLatin1Char('@')) &&
                               !host.contains(QLatin1Char('?')) && !host.contains(QLatin1Char('#'));
        if (host.isEmpty() || !port || !plainHost || !url.isValid() || url.host().isEmpty() ||
            url.port() != *port || !url.path().isEmpty())
            return "--port takes " + scheme + "HOST:PORT with a port number 1 to 65535, not " +
                   quoted(name);
        return {};
    }
    // Any other scheme is refused, since both accepted ones have already returned.
    if (name.contains(QStringLiteral("://")))
        return "--port takes a device, socket://HOST:PORT, rfc2217://HOST:PORT or usb:SERIAL, "
               "not " +
               quoted(name);
    if (name.startsWith(QStringLiteral("usb:")) && name.size() == 4)
        return "--port takes usb: with the adapter's serial number, not " + quoted(name);
    // A leading dash means an option word was taken as the port's value.
    if (name.startsWith(QLatin1Char('-')))
        return "--port takes a port name, not the option " + quoted(name);
    return {};
}

std::optional<Refusal> sortWords(const QStringList& words, const char* command,
                                 std::initializer_list<OptionSpec> specs, Words& out) {
    bool optionsEnd = false;
    for (int i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        // Once -- is seen, every later word is positional even if it starts with a dash; a lone -
        // is always positional.
        if (optionsEnd || !w.startsWith(QLatin1Char('-')) || w == QLatin1String("-")) {
            out.positional << w;
            continue;
        }
        if (w == QLatin1String("--")) {
            optionsEnd = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : specs)
            if (w == QLatin1String(s.name)) spec = &s;
        if (!spec)
            return refuse(QStringLiteral("unknown option %1 for %2").arg(quoted(w), command));
        // Options are keyed by their spelling in out.options, so a repeat is refused rather than
        // overwritten.
        if (out.options.count(w)) return refuse(QStringLiteral("%1 is given twice").arg(w));
        if (spec->takesValue) {
            if (i + 1 >= words.size()) return refuse(QStringLiteral("%1 takes a value").arg(w));
            // The next word is the value whatever it looks like, even one starting with a dash.
            out.options[w] = words[++i];
        } else {
            out.options[w] = QString();
        }
    }
    return std::nullopt;
}

QString usageText() {
    QString text = QStringLiteral(
        "usage: kivo [--port DEV]... [--simulate] [--json] [--trace FILE] [--record FILE]\n"
        "            [--history FILE|none|postgresql://USER@HOST[:PORT]/DB] COMMAND [ARGS]\n\n"
        "commands:\n");
    for (const Command& c : commands()) {
        // Trimming drops the trailing space left when a command has no usage text. Each line of
        // its help is then indented six spaces.
        QString head = QStringLiteral("  %1 %2").arg(QLatin1String(c.name), QLatin1String(c.usage));
        text += head.trimmed() + QLatin1Char('\n');
        for (const QString& line : QString::fromUtf8(c.help).split(QLatin1Char('\n')))
            text += QStringLiteral("      ") + line + QLatin1Char('\n');
    }
    return text + QLatin1Char('\n') + QLatin1String(kOptionsUsage);
}

QString commandUsage(const Command& c) {
    return QStringLiteral("usage: kivo [OPTIONS] %1 %2")
               .arg(QLatin1String(c.name), QLatin1String(c.usage))
               .trimmed() +
           QStringLiteral("\n\n") + QString::fromUtf8(c.help) + QStringLiteral("\n\n") +
           QLatin1String(kOptionsUsage);
}

namespace {
bool isHelp(const QString& w) {
    return w == QLatin1String("-h") || w == QLatin1String("--help") || w == QLatin1String("help");
}

// The command named by the first one or two words; how many words it took.
const Command* commandAt(const QStringList& words, int at, int* taken) {
    // Two-word commands are tried first, so a two-word name beats a one-word command made of its
    // first word. taken tells the caller how many words were used.
    if (at + 1 < words.size())
        if (const Command* c = findCommand(words[at] + QLatin1Char(' ') + words[at + 1])) {
            *taken = 2;
            return c;
        }
    *taken = 1;
    // Past the end of the list there is no word to look up, so nullptr comes back with taken set
    // to 1.
    return at < words.size() ? findCommand(words[at]) : nullptr;
}

Refusal unknownCommand(const QStringList& words, int at) {
    const QString& w = words[at];
    // config alone names no command, so the hint lists the words that can follow it.
    if (w == QLatin1String("config"))
        return refuse(at + 1 < words.size()
                          ? "config takes read or send, not " + quoted(words[at + 1])
                          : QStringLiteral("config takes read or send"));
    // Only reached from help followed by a dash word, since the command position itself never
    // starts with a dash.
    if (w.startsWith(QLatin1Char('-')))
        return refuse("unknown option " + quoted(w) + " (options come before the command)");
    return refuse("unknown command " + quoted(w));
}
}  // namespace

namespace {
std::variant<Invocation, Refusal> parse(const QStringList& words, Invocation& inv) {
    int i = 0;
    // The loop stops at the first word without a dash. Everything after it belongs to the command,
    // so global options given later are not read here.
    for (; i < words.size(); ++i) {
        const QString& w = words[i];
        if (!w.startsWith(QLatin1Char('-'))) break;
        // Help and version return at once and ignore every later word, even ones that would be
        // refused.
        if (w == QLatin1String("-h") || w == QLatin1String("--help")) {
            inv.kind = Invocation::Kind::Help;
            return inv;
        }
        if (w == QLatin1String("--version")) {
            inv.kind = Invocation::Kind::Version;
            return inv;
        }
        if (w == QLatin1String("--simulate") || w == QLatin1String("--json")) {
            bool& flag = w == QLatin1String("--json") ? inv.options.json : inv.options.simulate;
            if (flag) return refuse(w + " is given twice");
            flag = true;
            continue;
        }
        const bool port = w == QLatin1String("--port");
        if (w == QLatin1String("--history")) {
            if (i + 1 >= words.size())
                return refuse(QStringLiteral("--history takes a file, none or a server's address"));
            const QString& v = words[++i];
            // The value is consumed before the repeat check, so --history a --history b is refused
            // as given twice.
            if (inv.options.history) return refuse(w + " is given twice");
            if (v.isEmpty() || v.startsWith(QLatin1Char('-')))
                return refuse("--history takes a file, none or a server's address, not " +
                              quoted(v));
            const history::LocationParse where = history::parseLocation(v);
            if (!where.location) return refuse("--history: " + where.problem);
            inv.options.history = v;
            continue;
        }
        if (!port && w != QLatin1String("--trace") && w != QLatin1String("--record"))
            return refuse("unknown option " + quoted(w));
        if (i + 1 >= words.size())
            return refuse(w + (port ? " takes a port name" : " takes a file name"));
        const QString& v = words[++i];
        if (port) {
            if (const QString problem = portNameProblem(v); !problem.isEmpty())
                return refuse(problem);
            // samePort catches two spellings of one port; when they differ, the message also names
            // the earlier spelling.
            for (const QString& given : inv.options.ports)
                if (samePort(given, v))
                    return refuse("--port " + quoted(v) + " is given twice" +
                                  (given == v ? QString() : " (also as " + quoted(given) + ")"));
            inv.options.ports << v;
            continue;
        }
        QString& path = w == QLatin1String("--trace") ? inv.options.trace : inv.options.record;
        if (v.isEmpty() || v.startsWith(QLatin1Char('-')))
            return refuse(w + " takes a file name, not " + quoted(v));
        // --port may repeat for several ports, but --trace and --record may each be given once.
        if (!path.isEmpty()) return refuse(w + " is given twice");
        path = v;
    }
    // Options alone, or no words at all, are refused before any command runs.
    if (i >= words.size()) return refuse(QStringLiteral("no command given (kivo help lists them)"));
    if (words[i] == QLatin1String("help")) {
        inv.kind = Invocation::Kind::Help;
        // help may name one command of one or two words; any further word is refused.
        if (i + 1 < words.size()) {
            int taken = 0;
            inv.command = commandAt(words, i + 1, &taken);
            if (!inv.command) return unknownCommand(words, i + 1);
            if (i + 1 + taken < words.size())
                return refuse("help takes one command, not also " + quoted(words[i + 1 + taken]));
        }
        return inv;
    }
    int taken = 0;
    inv.command = commandAt(words, i, &taken);
    if (!inv.command) return unknownCommand(words, i);
    const QStringList rest = words.mid(i + taken);
    // -h or --help anywhere among the command's words turns the call into that command's help. A
    // bare help word is left as an argument.
    for (const QString& w : rest)
        if (isHelp(w) && w != QLatin1String("help")) {
            inv.kind = Invocation::Kind::Help;
            return inv;
        }
    // The command's own parser fills inv.args, and returns a refusal or nothing when the words
    // fit.
    if (std::optional<Refusal> r = inv.command->parse(rest, inv.args)) return *r;
    return inv;
}

}  // namespace

std::variant<Invocation, Refusal> parseArguments(const QStringList& words, Invocation* partial) {
    // With partial, the caller keeps whatever was filled in before a refusal, such as ports and
    // flags. Without it, a local Invocation is used and then dropped.
    Invocation own;
    return parse(words, partial ? *partial : own);
}

QStringList printArguments(const Invocation& inv) {
    // Options come out before the command and in a fixed order, since parse reads them only there.
    QStringList out;
    // Version is printed alone, without the other options.
    if (inv.kind == Invocation::Kind::Version) return {QStringLiteral("--version")};
    for (const QString& p : inv.options.ports) out << QStringLiteral("--port") << p;
    if (inv.options.simulate) out << QStringLiteral("--simulate");
    if (inv.options.json) out << QStringLiteral("--json");
    if (!inv.options.trace.isEmpty()) out << QStringLiteral("--trace") << inv.options.trace;
    if (!inv.options.record.isEmpty()) out << QStringLiteral("--record") << inv.options.record;
    if (inv.options.history) out << QStringLiteral("--history") << *inv.options.history;
    if (inv.kind == Invocation::Kind::Help) {
        out << QStringLiteral("help");
        // A two-word command name splits back into two words for commandAt to match.
        if (inv.command) out << QString::fromLatin1(inv.command->name).split(QLatin1Char(' '));
        return out;
    }
    if (!inv.command) return out;
    out << QString::fromLatin1(inv.command->name).split(QLatin1Char(' '));
    if (inv.args) out << inv.args->print();
    return out;
}

}  // namespace kivo::cli
