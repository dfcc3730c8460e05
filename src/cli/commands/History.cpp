/*
 * Shows the kept results history. parse checks the filter, format and summary options. report
 * opens the history from the context and prints either per-day counts or the filtered entries, as
 * JSON Lines, CSV or a padded table. Entries are streamed in 64 KiB chunks. The table reads the
 * history twice: once to measure the columns and once to write them.
 */
#include "history/History.h"

#include <QTimeZone>
#include <algorithm>

#include "cli/Arguments.h"
#include "cli/Cli.h"
#include "cli/Render.h"
#include "cli/commands/Commands.h"

namespace kivo::cli {

namespace {
// The largest value --limit accepts.
constexpr int kMaxLimit = 999999999;
// Streamed output is held back until at least this many bytes are waiting.
constexpr qsizetype kOutputChunk = 64 * 1024;

// The verdicts --outcome accepts; the same list names them in its refusal.
constexpr Verdict kVerdicts[] = {Verdict::Ok,         Verdict::Refused,     Verdict::Faults,
                                 Verdict::NoResponse, Verdict::NoAcceptor,  Verdict::PortError,
                                 Verdict::BadFile,    Verdict::BadArgument, Verdict::CheckFailed,
                                 Verdict::Interrupted};

struct HistoryArgs final : ArgsOf<HistoryArgs> {
    enum class Format { Text, Json, Csv };
    QString unit;
    QString since;    // YYYY-MM-DD as given
    QString outcome;  // a verdict's name
    int limit = 0;    // 0: every entry
    bool summary = false;
    Format format = Format::Text;
    QStringList print() const override;
    bool operator==(const HistoryArgs&) const = default;
};

QString verdictNames() {
    QStringList names;
    for (const Verdict v : kVerdicts) names << QLatin1String(verdictName(v));
    return names.join(QStringLiteral(", "));
}

// A day as YYYY-MM-DD, its start in UTC.
std::optional<QDateTime> dayStart(const QString& text) {
    const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid() || text.size() != 10) return std::nullopt;
    // The day starts at midnight UTC, whatever the local zone.
    return day.startOfDay(QTimeZone::utc());
}

std::optional<Refusal> parse(const QStringList& words, ParsedArgs& args) {
    Words w;
    if (auto r = sortWords(words, "history",
                           {{"--unit", true},
                            {"--since", true},
                            {"--outcome", true},
                            {"--limit", true},
                            {"--json", false},
                            {"--csv", false},
                            {"--summary", false}},
                           w))
        return r;
    if (!w.positional.isEmpty())
        return Refusal{"history takes options only, not " + quoted(w.positional.front())};
    const auto given = [&](const char* option) {
        return w.options.count(QLatin1String(option)) > 0;
    };
    const auto value = [&](const char* option) { return w.options[QLatin1String(option)]; };
    HistoryArgs a;
    a.summary = given("--summary");
    // --json and --csv together are refused, whatever other options are given.
    if (given("--json") && given("--csv"))
        return Refusal{QStringLiteral("history takes --json or --csv, not both")};
    if (given("--json")) a.format = HistoryArgs::Format::Json;
    if (given("--csv")) a.format = HistoryArgs::Format::Csv;
    if (given("--unit")) {
        a.unit = value("--unit");
        // An empty unit is refused, because a non-empty unit is what marks the filter as given.
        if (a.unit.isEmpty()) return Refusal{QStringLiteral("--unit takes a unit code, not \"\"")};
    }
    if (given("--since")) {
        a.since = value("--since");
        if (!dayStart(a.since))
            return Refusal{"--since takes a day as YYYY-MM-DD, not " + quoted(a.since)};
    }
    if (given("--outcome")) {
        a.outcome = value("--outcome");
        // Matched exactly against each verdict's name in kVerdicts.
        if (std::none_of(std::begin(kVerdicts), std::end(kVerdicts),
                         [&](Verdict v) { return a.outcome == QLatin1String(verdictName(v)); }))
            return Refusal{"--outcome takes one of " + verdictNames() + ", not " +
                           quoted(a.outcome)};
    }
    if (given("--limit")) {
        const QString v = value("--limit");
        // Zero is refused, so limit stays 0 only when --limit is not given.
        const std::optional<int> n = wholeNumber(v, 1, kMaxLimit);
        if (!n) return Refusal{"--limit takes a whole number from 1, not " + quoted(v)};
        a.limit = *n;
    }
    // A summary accepts only --since and a format; --unit, --outcome or --limit with it are
    // refused, the first one found being named.
    if (a.summary)
        for (const char* option : {"--unit", "--outcome", "--limit"})
            if (given(option))
                return Refusal{QStringLiteral("--summary counts every entry (since a day): not "
                                              "with %1")
                                   .arg(QLatin1String(option))};
    args = a;
    return std::nullopt;
}

QStringList HistoryArgs::print() const {
    const auto& a = *this;
    QStringList out;
    if (a.summary) out << QStringLiteral("--summary");
    if (!a.unit.isEmpty()) out << QStringLiteral("--unit") << a.unit;
    if (!a.since.isEmpty()) out << QStringLiteral("--since") << a.since;
    if (!a.outcome.isEmpty()) out << QStringLiteral("--outcome") << a.outcome;
    if (a.limit > 0) out << QStringLiteral("--limit") << QString::number(a.limit);
    if (a.format == HistoryArgs::Format::Json) out << QStringLiteral("--json");
    if (a.format == HistoryArgs::Format::Csv) out << QStringLiteral("--csv");
    return out;
}

// Columns padded to their widest cell, the last one not; no control character reaches the
// terminal.
class Columns {
  public:
    // The widths start as the header's own widths, so a column is never narrower than its heading.
    explicit Columns(const QStringList& header)
        : widths_(static_cast<std::size_t>(header.size()), 0) {
        measure(header);
    }
    void measure(const QStringList& row) {
        // The width is measured on the escaped text, so an escaped control character counts as
        // several columns.
        for (qsizetype i = 0; i < row.size(); ++i)
            widths_[static_cast<std::size_t>(i)] =
                std::max(widths_[static_cast<std::size_t>(i)], printable(row[i]).size());
    }
    QByteArray line(const QStringList& row) const {
        QString text;
        for (qsizetype i = 0; i < row.size(); ++i) {
            const QString cell = printable(row[i]);
            // Every cell except the last is padded to its column's width plus two. For example,
            // with a width of 4, "ab" becomes "ab" followed by four spaces.
            text += i + 1 < row.size()
                        ? cell.leftJustified(widths_[static_cast<std::size_t>(i)] + 2)
                        : cell;
        }
        // The trim removes padding left at the end when the trailing cells are empty, along with
        // any leading blanks.
        return text.trimmed().toUtf8() + '\n';
    }

  private:
    std::vector<qsizetype> widths_;
};

// Measures every row before writing any, so all rows line up.
QByteArray table(const QStringList& header, const std::vector<QStringList>& rows) {
    Columns columns(header);
    for (const QStringList& row : rows) columns.measure(row);
    QByteArray out = columns.line(header);
    for (const QStringList& row : rows) out += columns.line(row);
    return out;
}

// The rows as JSON Lines, CSV or a table of the given columns.
template <class Row, class Cells>
QByteArray listed(HistoryArgs::Format format, const std::vector<Row>& rows,
                  const QStringList& header, const Cells& cells) {
    // JSON and CSV come from the history's own writers; only the table uses the given header and
    // cell function.
    if (format == HistoryArgs::Format::Json) return history::toJsonLines(rows);
    if (format == HistoryArgs::Format::Csv) return history::toCsv(rows);
    std::vector<QStringList> lines;
    lines.reserve(rows.size());
    for (const Row& r : rows) lines.push_back(cells(r));
    return table(header, lines);
}

QString timeText(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Runs without any port. It returns 0 on success, 1 when the history reports a problem, and
// BadArgument's exit status when no history is kept.
int report(const ReportContext& c, const Args& args) {
    const auto& a = args.as<HistoryArgs>();
    if (c.history.kind == history::Location::Kind::None) {
        c.err("kivo: no history is kept (--history none or KIVO_HISTORY=none)\n");
        return exitStatus(Verdict::BadArgument);
    }
    const HistoryArgs::Format format =
        a.format == HistoryArgs::Format::Text && c.json ? HistoryArgs::Format::Json : a.format;
    history::History kept(c.history, {"kivo", QString::fromLatin1(kVersion), {}});
    // A server's notices, said once each, as the history's problems are: never raw.
    kept.setNoticeHandler(
        [&c](const QString& text) { c.err("kivo: " + printable(text).toUtf8() + '\n'); });
    const std::optional<QDateTime> since = a.since.isEmpty() ? std::nullopt : dayStart(a.since);
    // Every history problem is printed escaped after "kivo: " and gives exit status 1.
    const auto failed = [&](const QString& problem) {
        c.err("kivo: " + printable(problem).toUtf8() + '\n');
        return 1;
    };
    if (a.summary) {
        // The summary is read in one query and printed whole, not streamed.
        const history::Query<history::SummaryRow> q = kept.summary(since);
        if (!q.problem.isEmpty()) return failed(q.problem);
        c.out(listed(format, q.rows, {"day", "command", "outcome", "count"},
                     [](const history::SummaryRow& r) -> QStringList {
                         return {r.day.toString(Qt::ISODate), r.command, r.outcome,
                                 QString::number(r.count)};
                     }));
        return 0;
    }
    history::Filter filter;
    filter.unit = a.unit;
    filter.since = since;
    filter.outcome = a.outcome;
    filter.limit = a.limit;
    // Entries go out as they are read, a few at a time: a history of any length takes little
    // memory.
    QByteArray pending;
    // Bytes are added to pending, which is written and emptied once it reaches kOutputChunk.
    const auto put = [&](const QByteArray& bytes) {
        pending += bytes;
        if (pending.size() < kOutputChunk) return;
        c.out(pending);
        pending.clear();
    };
    // Writes whatever is still pending, even when the reading ended with a problem, and then
    // reports that problem.
    const auto ended = [&](const QString& problem) {
        if (!pending.isEmpty()) c.out(pending);
        return problem.isEmpty() ? 0 : failed(problem);
    };
    if (format == HistoryArgs::Format::Json)
        return ended(kept.each(filter, [&](const history::Entry& e) {
            put(history::toJsonLine(e));
            return true;
        }));
    if (format == HistoryArgs::Format::Csv) {
        // The CSV header goes out before the first row.
        put(history::csvHeader());
        return ended(kept.each(filter, [&](const history::Entry& e) {
            put(history::toCsvRow(e));
            return true;
        }));
    }
    // A table: the columns are measured in a first reading, written in a second.
    const QStringList header{"time (UTC)", "program", "port",  "unit",
                             "command",    "outcome", "reason"};
    const auto cells = [](const history::Entry& e) -> QStringList {
        return {timeText(e.time),
                e.program,
                e.port,
                e.unit,
                e.procedure.isEmpty() ? e.command : e.command + ' ' + e.procedure,
                e.outcome,
                e.reason};
    };
    Columns columns(header);
    // In the measuring pass, a problem ends the command before anything is printed.
    if (const QString problem = kept.each(filter,
                                          [&](const history::Entry& e) {
                                              columns.measure(cells(e));
                                              return true;
                                          });
        !problem.isEmpty())
        return failed(problem);
    put(columns.line(header));
    // The second reading uses the same filter, and each entry is written as a padded line.
    return ended(kept.each(filter, [&](const history::Entry& e) {
        put(columns.line(cells(e)));
        return true;
    }));
}
}  // namespace

// Registered with runAlone instead of run, so report is called once, with no port context.
Command historyCommand() {
    return {.name = "history",
            .usage =
                "[--unit CODE] [--since YYYY-MM-DD] [--outcome O] [--limit N] [--json|--csv] | "
                "--summary [--since YYYY-MM-DD] [--json|--csv]",
            .help =
                "the kept results, newest first (every kivo result and the window's actions): a\n"
                "unit's, since a day (UTC), of one outcome, the latest N; --summary counts them "
                "per\nday, command and outcome. No port is opened",
            .parse = parse,
            .runAlone = report,
            .flags = kReadsHistory};
}

}  // namespace kivo::cli
