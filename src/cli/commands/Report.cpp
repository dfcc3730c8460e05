/*
 * Builds the "report" command, which makes a unit's service report from the history. parse turns
 * the words into a ReportArgs, requiring --unit and refusing bad combinations, and print turns the
 * fields back into words. write checks the output path before the history is opened, gathers the
 * unit's entries, and writes either one JSON line on standard output or a PDF file. Each problem
 * goes to standard error prefixed "kivo: ". History and argument problems exit with the
 * bad-argument status, and output and gathering problems exit with 1.
 */
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include "cli/Arguments.h"
#include "cli/Cli.h"
#include "cli/Render.h"
#include "cli/commands/Commands.h"
#include "files/Files.h"
#include "history/History.h"
#include "report/ReportJson.h"
#include "report/ReportPdf.h"
#include "report/ServiceReport.h"

namespace kivo::cli {

namespace {

struct ReportArgs final : ArgsOf<ReportArgs> {
    QString unit;
    QString since;   // a day or a time as given
    QString output;  // empty: CODE-YYYY-MM-DD.pdf here
    bool force = false;
    bool json = false;
    QStringList print() const override;
    bool operator==(const ReportArgs&) const = default;
};

std::optional<Refusal> parse(const QStringList& words, ParsedArgs& args) {
    Words w;
    if (auto r = sortWords(words, "report",
                           {{"--unit", true},
                            {"--since", true},
                            {"-o", true},
                            {"--output", true},
                            {"--force", false},
                            {"--json", false}},
                           w))
        return r;
    // Positional words are refused outright: every value comes through an option.
    if (!w.positional.isEmpty())
        return Refusal{"report takes options only, not " + quoted(w.positional.front())};
    const auto given = [&](const char* option) {
        return w.options.count(QLatin1String(option)) > 0;
    };
    // value is only called for an option that given has already found.
    const auto value = [&](const char* option) { return w.options[QLatin1String(option)]; };
    ReportArgs a;
    if (!given("--unit")) return Refusal{QStringLiteral("report takes --unit CODE")};
    a.unit = value("--unit");
    // A --unit given an empty word is refused here, separately from a --unit that is missing
    // altogether.
    if (a.unit.isEmpty()) return Refusal{QStringLiteral("--unit takes a unit code, not \"\"")};
    if (given("--since")) {
        a.since = value("--since");
        // Only the text is kept. It is parsed here just to refuse it early, and parsed again in
        // write.
        if (!history::parseSince(a.since))
            return Refusal{
                "--since takes a day as YYYY-MM-DD or a time as "
                "YYYY-MM-DDTHH:MM:SS, not " +
                quoted(a.since)};
    }
    if (given("-o") && given("--output"))
        return Refusal{QStringLiteral("report takes -o or --output, not both")};
    // Either spelling sets the output. A value starting with '-' is taken as a misplaced option
    // rather than a file name, so "-o --force" is refused.
    if (given("-o") || given("--output")) {
        a.output = value(given("-o") ? "-o" : "--output");
        if (a.output.isEmpty() || a.output.startsWith(QLatin1Char('-')))
            return Refusal{"-o takes a file name, not " + quoted(a.output)};
    }
    a.force = given("--force");
    a.json = given("--json");
    // With --json the report goes to standard output, so a file name or --force would have nothing
    // to act on.
    if (a.json && (!a.output.isEmpty() || a.force))
        return Refusal{QStringLiteral(
            "report --json writes the report on standard output: not with -o or --force")};
    args = a;
    return std::nullopt;
}

QStringList ReportArgs::print() const {
    QStringList out{QStringLiteral("--unit"), unit};
    if (!since.isEmpty()) out << QStringLiteral("--since") << since;
    if (!output.isEmpty()) out << QStringLiteral("-o") << output;
    if (force) out << QStringLiteral("--force");
    if (json) out << QStringLiteral("--json");
    return out;
}

int write(const ReportContext& c, const Args& args) {
    const auto& a = args.as<ReportArgs>();
    const auto said = [&](const QString& text, int status) {
        c.err("kivo: " + printable(text).toUtf8() + '\n');
        return status;
    };
    // With no history location there is nothing to gather, so the run is refused before any file
    // is looked at.
    if (c.history.kind == history::Location::Kind::None)
        return said(QStringLiteral("no history is kept (--history none or KIVO_HISTORY=none)"),
                    exitStatus(Verdict::BadArgument));
    // JSON can come from the command's own --json or from the context's flag. parse saw only the
    // first, so the -o/--force clash is checked again here for the second.
    const bool json = a.json || c.json;
    if (c.json && (!a.output.isEmpty() || a.force))
        return said(
            QStringLiteral(
                "report --json writes the report on standard output: not with -o or --force"),
            exitStatus(Verdict::BadArgument));
    const QString path =
        json
            ? QString()
            : (a.output.isEmpty()
                   ? QDir::current().filePath(report::defaultFileName(a.unit, QDate::currentDate()))
                   : a.output);
    // The output is judged before the history is read: an existing file stays as it is, and the
    // history (its file, the files SQLite keeps beside it, a server's spool) is never replaced by
    // its own report, whatever name it is given and --force or not.
    if (!json) {
        // historyFileAt gives the history file that the path would land on, or an empty string
        // when it lands on none.
        if (const QString history = report::historyFileAt(c.history, path); !history.isEmpty())
            return said(
                "the output file " + quoted(path) + " is the history file " + quoted(history),
                exitStatus(Verdict::BadArgument));
        // An existing file is refused without --force, with status 1, unlike the bad-argument
        // status used for a clash with the history.
        if (!a.force && QFileInfo(path).exists())
            return said(quoted(path) + " exists; --force replaces it", 1);
        if (const auto why = files::replaceProblem(path))
            return said(quoted(path) + " cannot be written: " + *why, 1);
        // Drawing the PDF pages needs a QGuiApplication. A plain core application is refused here,
        // while nothing has been read yet.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return said(QStringLiteral("the report's pages need a QGuiApplication"), 1);
    }
    // The history is opened only once every output check has passed.
    history::History kept(c.history, {"kivo", QString::fromLatin1(kVersion), {}});
    // A server's notices, said once each, as the history's problems are: never raw.
    kept.setNoticeHandler(
        [&c](const QString& text) { c.err("kivo: " + printable(text).toUtf8() + '\n'); });
    const std::optional<QDateTime> since =
        a.since.isEmpty() ? std::nullopt : history::parseSince(a.since);
    // A non-empty problem is a failure to read. An absent report with no problem means the unit
    // has no entries in range.
    const report::Gathered gathered =
        report::gather(kept, a.unit, since, {QString::fromLatin1(kVersion), {}});
    if (!gathered.problem.isEmpty()) return said(gathered.problem, 1);
    if (!gathered.report)
        return said(QStringLiteral("no entries for unit %1 in the history%2")
                        .arg(quoted(a.unit),
                             a.since.isEmpty() ? QString() : QStringLiteral(" since ") + a.since),
                    1);
    if (json) {
        c.out(report::toJsonLine(*gathered.report));
        return 0;
    }
    // The PDF is built in memory first, so the second existence check runs as close as possible to
    // the write.
    const QByteArray pdf = report::toPdf(*gathered.report);
    // Said again as late as can be: a file made meanwhile (another report) stays too.
    if (!a.force && QFileInfo(path).exists())
        return said(quoted(path) + " exists; --force replaces it", 1);
    if (const auto why = files::writeWhole(path, pdf))
        return said(quoted(path) + " cannot be written: " + *why, 1);
    // On success a single line is printed: the unit, its number of entries and the path written.
    c.out(printable(QStringLiteral("%1  %2 entries  %3")
                        .arg(a.unit)
                        .arg(gathered.report->entries.size())
                        .arg(path))
              .toUtf8() +
          '\n');
    return 0;
}
}  // namespace

// The flags mark this command as one that reads the history and draws pages. It runs alone, on no
// port.
Command reportCommand() {
    return {.name = "report",
            .usage = "--unit CODE [--since DATE] [-o FILE.pdf] [--force] [--json]",
            .help =
                "a unit's service report as a PDF from the history: its model, revision and\n"
                "visits, its state as last seen (firmware, faults, configuration, last flash),\n"
                "every entry in time order with its procedure, and a place for signatures;\n"
                "since a day or a time (UTC). Without -o: CODE-YYYY-MM-DD.pdf here; an existing\n"
                "file is replaced only with --force. --json: the same as one JSON object on\n"
                "standard output. A unit with no entries: exit 1, no file. No port is opened",
            .parse = parse,
            .runAlone = write,
            .flags = kReadsHistory | kDrawsPages};
}

}  // namespace kivo::cli
