#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimeZone>

#include "../unit/flash_files.h"
#include "InProcess.h"
#include "history/History.h"

using namespace kivo;

namespace {
history::Entry entry(const char* time, const char* port, const char* unit, const char* command,
                     const char* procedure, const char* outcome, const char* reason = "") {
    return {.time = QDateTime::fromString(QLatin1String(time), Qt::ISODate),
            .port = port,
            .unit = unit,
            .command = command,
            .procedure = procedure,
            .outcome = outcome,
            .exit = outcome == QLatin1String("ok") ? 0 : 1,
            .reason = reason};
}

// The lines after the table's header: each row's cells.
QList<QStringList> rowsOf(const QString& text) {
    QList<QStringList> rows;
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i)
        rows << lines[i].split(QRegularExpression("  +"), Qt::SkipEmptyParts);
    return rows;
}

class CliHistory : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = dir_.filePath("history.sqlite");
        history::History h(*history::parseLocation(file_).location, {"kivo", "1.06", "bench-1"});
        for (const history::Entry& e :
             {entry("2026-03-01T08:00:00Z", "A", "U1", "status", "", "ok"),
              entry("2026-03-01T09:00:00Z", "A", "U1", "run", "line", "check-failed",
                    "step 1 (status): faults present"),
              entry("2026-03-02T10:00:00Z", "B", "U2", "run", "line", "ok"),
              entry("2026-03-02T11:00:00Z", "B", "U2", "flash", "", "refused",
                    "error at packet 7")})
            h.add(e);
        ASSERT_EQ(h.pending(), 0) << h.takeProblem().toStdString();
    }
    int history(const QStringList& words) {
        return cli_.run(QStringList{"--history", file_, "history"} + words);
    }
    QTemporaryDir dir_;
    QString file_;
    test::InProcessCli cli_;
};
}  // namespace

// Listing: newest first, each filter narrowing it, in a table, JSON Lines or CSV.
TEST_F(CliHistory, FiltersListNewestFirst) {
    const struct {
        QStringList words;
        QStringList times;  // of the rows listed, in order
    } rows[] = {
        {{}, {"11:00:00", "10:00:00", "09:00:00", "08:00:00"}},
        {{"--unit", "U1"}, {"09:00:00", "08:00:00"}},
        {{"--since", "2026-03-02"}, {"11:00:00", "10:00:00"}},
        {{"--outcome", "ok"}, {"10:00:00", "08:00:00"}},
        {{"--outcome", "check-failed", "--unit", "U1"}, {"09:00:00"}},
        {{"--limit", "1"}, {"11:00:00"}},
        {{"--unit", "U9"}, {}},
    };
    for (const auto& row : rows) {
        const std::string where = row.words.join(' ').toStdString();
        ASSERT_EQ(history(row.words), 0) << where << cli_.err.text.toStdString();
        QStringList times;
        for (const QStringList& cells : rowsOf(cli_.out.text))
            times << cells.value(0).section(' ', 1);  // the time of day
        QStringList expected;
        for (const QString& t : row.times) expected << t;
        EXPECT_EQ(times, expected) << where << "\n" << cli_.out.text.toStdString();
    }
    ASSERT_EQ(history({"--unit", "U1"}), 0);
    EXPECT_EQ(rowsOf(cli_.out.text).value(0),
              (QStringList{"2026-03-01 09:00:00", "kivo", "A", "U1", "run line", "check-failed",
                           "step 1 (status): faults present"}));

    ASSERT_EQ(history({"--json", "--unit", "U2"}), 0);
    const QList<QJsonObject> json = cli_.json();
    ASSERT_EQ(json.size(), 2);
    EXPECT_EQ(json[0]["command"].toString(), "flash");
    EXPECT_EQ(json[0]["time"].toString(), "2026-03-02T11:00:00.000Z");
    EXPECT_EQ(json[1]["procedure"].toString(), "line");

    ASSERT_EQ(history({"--csv", "--limit", "1"}), 0);
    EXPECT_TRUE(cli_.out.text.startsWith("time,host,version,program,port,unit,command,"));
    EXPECT_EQ(cli_.out.text.count('\n'), 2);
}

// The summary counts per day, command and outcome, newest day first, as a table.
TEST_F(CliHistory, SummaryCountsAsATable) {
    ASSERT_EQ(history({"--summary"}), 0) << cli_.err.text.toStdString();
    EXPECT_EQ(cli_.out.text,
              "day         command  outcome       count\n"
              "2026-03-02  flash    refused       1\n"
              "2026-03-02  run      ok            1\n"
              "2026-03-01  run      check-failed  1\n"
              "2026-03-01  status   ok            1\n");
    ASSERT_EQ(history({"--summary", "--since", "2026-03-02", "--json"}), 0);
    const QList<QJsonObject> json = cli_.json();
    ASSERT_EQ(json.size(), 2);
    EXPECT_EQ(
        json[1],
        (QJsonObject{{"day", "2026-03-02"}, {"command", "run"}, {"outcome", "ok"}, {"count", 1}}));
}

// Its arguments are as strict as the other commands'; it opens no port.
TEST_F(CliHistory, StrictArguments) {
    const struct {
        QStringList words;
        const char* says;
    } rows[] = {
        {{"--since", "2026-3-2"}, "--since takes a day as YYYY-MM-DD, not \"2026-3-2\""},
        {{"--since", "2026-02-30"}, "--since takes a day"},
        {{"--outcome", "fine"}, "--outcome takes one of ok, refused, faults"},
        {{"--limit", "0"}, "--limit takes a whole number from 1, not \"0\""},
        {{"--limit", "x"}, "--limit takes a whole number"},
        {{"--json", "--csv"}, "not both"},
        {{"--summary", "--unit", "U1"}, "not with --unit"},
        {{"U1"}, "history takes options only"},
        {{"--unit"}, "--unit takes a value"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(history(row.words), 2) << row.words.join(' ').toStdString();
        EXPECT_TRUE(cli_.err.text.contains(QLatin1String(row.says)))
            << row.words.join(' ').toStdString() << ": " << cli_.err.text.toStdString();
    }
    EXPECT_EQ(cli_.run({"--history", "none", "history"}), 2);
    EXPECT_TRUE(cli_.err.text.contains("no history is kept"));
    EXPECT_EQ(cli_.run({"--history", "postgresql://nobody", "status"}), 2);
    EXPECT_TRUE(cli_.err.text.contains("--history: postgresql://nobody is not"))
        << cli_.err.text.toStdString();
    EXPECT_EQ(cli_.run({"help", "history"}), 0);
    EXPECT_TRUE(cli_.out.text.contains("usage: kivo [OPTIONS] history [--unit CODE]"));
    EXPECT_EQ(cli_.opened, 0);
}

// Every port's result is kept, with its unit: a code command's the code it stored.
TEST_F(CliHistory, EveryResultIsKept) {
    ASSERT_EQ(cli_.run({"--history", file_, "--port", "A", "--port", "B", "status"}), 0);
    ASSERT_EQ(cli_.run({"--history", file_, "--port", "A", "code", "ABCDEFGHI"}), 0);
    cli_.acceptor("C").faults.refusal = 0x55;
    ASSERT_EQ(cli_.run({"--history", file_, "--port", "C", "config", "send"}), 1);

    history::History h(*history::parseLocation(file_).location, {"kivo", "1.06", {}});
    const auto q = h.list({.since = QDateTime::currentDateTimeUtc().addSecs(-3600)});
    ASSERT_EQ(q.rows.size(), 4u) << q.problem.toStdString();
    EXPECT_EQ(q.rows[0].command, "config send");
    EXPECT_EQ(q.rows[0].outcome, "refused");
    EXPECT_EQ(q.rows[0].exit, 1);
    EXPECT_EQ(q.rows[0].reason, "refused with 55");
    EXPECT_EQ(q.rows[0].result["answer"].toInt(), 0x55);
    EXPECT_EQ(q.rows[1].command, "code");
    EXPECT_EQ(q.rows[1].unit, "ABCDEFGHI");
    EXPECT_EQ(q.rows[1].program, "kivo");
    EXPECT_EQ(q.rows[1].version, "1.06");
    EXPECT_FALSE(q.rows[1].host.isEmpty());
    QStringList ports{q.rows[2].port, q.rows[3].port};
    ports.sort();
    EXPECT_EQ(ports, (QStringList{"A", "B"}));
}

// A visit that could not begin (no acceptor answered) is kept against its unit and procedure.
TEST_F(CliHistory, AVisitWithoutAnAcceptorKeepsItsUnit) {
    QTemporaryDir dir;
    const QString procedure = test::writeFile(
        dir.path(), "line.json", R"({"procedure": "line", "steps": [{"do": "status"}]})");
    cli_.acceptor("A").faults.silent = true;
    ASSERT_EQ(cli_.run({"--json", "--history", file_, "--port", "A", "run", procedure, "--unit",
                        "UNIT00001"}),
              3);
    const QList<QJsonObject> lines = cli_.json();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]["outcome"].toString(), "no-acceptor");
    EXPECT_EQ(lines[0]["procedure"].toString(), "line");
    EXPECT_EQ(lines[0]["unit"].toString(), "UNIT00001");
    EXPECT_TRUE(lines[0]["steps"].toArray().isEmpty());
    history::History h(*history::parseLocation(file_).location, {"kivo", "1.06", {}});
    const auto q = h.list({.unit = "UNIT00001"});
    ASSERT_EQ(q.rows.size(), 1u) << q.problem.toStdString();
    EXPECT_EQ(q.rows[0].outcome, "no-acceptor");
    EXPECT_EQ(q.rows[0].procedure, "line");
    EXPECT_FALSE(q.rows[0].digest.isEmpty());
}

// A history that cannot be written is named once; the outcome, the exit status and the record
// stand.
TEST_F(CliHistory, AHistoryThatCannotBeWrittenIsNamedOnce) {
    const QString record = dir_.filePath("units.jsonl");
    EXPECT_EQ(cli_.run({"--history", "/proc/kivo/history.sqlite", "--record", record, "--port", "A",
                        "--port", "B", "status"}),
              0);
    EXPECT_EQ(cli_.err.text.count("history /proc/kivo/history.sqlite"), 1)
        << cli_.err.text.toStdString();
    EXPECT_EQ(cli_.out.text.count("no errors"), 2);
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().count('\n'), 2);
}
