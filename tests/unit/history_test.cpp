#include "history/History.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <map>

#include "ChildProcess.h"
#include "report/ReportJson.h"
#include "report/ServiceReport.h"

using namespace kivo::history;

// Starts a PostgreSQL server of the tests' own unless one is named (history_main.cpp); only
// that one can be stopped and started again.
void startPostgresForTests();
bool stopPostgresForTests();
bool startPostgresAgainForTests();

namespace {

QDateTime at(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

Location sqliteAt(const QString& path) { return *parseLocation(path).location; }

// The PostgreSQL server the same tests run against: the one named, or one of the tests' own.
constexpr const char* kPostgresVariable = "KIVO_TEST_POSTGRESQL";

// Statements on a connection of their own; the first value of the last one.
QString direct(const Location& l, const QStringList& statements) {
    QString value;
    {
        const bool postgres = l.kind == Location::Kind::PostgreSQL;
        QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? "QPSQL" : "QSQLITE", "inspect");
        db.setDatabaseName(postgres ? l.database : l.path);
        db.setHostName(l.host);
        db.setPort(l.port);
        db.setUserName(l.user);
        if (db.open()) {
            QSqlQuery q(db);
            if (postgres) q.exec("SET client_min_messages = warning");
            for (const QString& sql : statements)
                if (q.exec(sql) && q.next()) value = q.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("inspect");
    return value;
}

// Each test's default files and spool in a folder of its own.
class HistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_DATA_HOME", dir_.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", data_); }
    QString path(const char* name = "history.sqlite") const { return dir_.filePath(name); }
    QTemporaryDir dir_;
    const QByteArray data_ = qgetenv("XDG_DATA_HOME");
};

// Runs the test binary as another writer: `count` entries tagged `tag`, or none (it only sends
// what waits in the spool), once "go" is written to it.
std::unique_ptr<kivo::test::ChildProcess> startWriter(const QString& text, int count,
                                                      const QString& tag) {
    return std::make_unique<kivo::test::ChildProcess>(
        QCoreApplication::applicationFilePath(),
        QStringList{"--write-entries", text, QString::number(count), tag},
        kivo::test::ChildProcess::Output::Discarded);
}

// The tests every kind of history must pass: on a SQLite file, and on the PostgreSQL server
// named by KIVO_TEST_POSTGRESQL (emptied first) when there is one.
class HistoryStore : public HistoryTest, public ::testing::WithParamInterface<Location::Kind> {
  protected:
    void SetUp() override {
        HistoryTest::SetUp();
        if (GetParam() == Location::Kind::SQLite) {
            text_ = path();
            return;
        }
        startPostgresForTests();
        text_ = qEnvironmentVariable(kPostgresVariable);
        if (text_.isEmpty())
            GTEST_SKIP() << kPostgresVariable
                         << " names no PostgreSQL server and none could be started";
        ASSERT_TRUE(parseLocation(text_).location.has_value()) << text_.toStdString();
        direct(location(), {"DROP TABLE IF EXISTS entries", "DROP TABLE IF EXISTS schema_version"});
    }
    Location location() const { return *parseLocation(text_).location; }
    QString text_;  // as --history takes it
};

INSTANTIATE_TEST_SUITE_P(Each, HistoryStore,
                         ::testing::Values(Location::Kind::SQLite, Location::Kind::PostgreSQL),
                         [](const auto& test) {
                             return test.param == Location::Kind::SQLite ? "SQLite" : "PostgreSQL";
                         });

}  // namespace

TEST_P(HistoryStore, TwoProcessesAndOneInProcessWriterAtOnce) {
    constexpr int kEach = 100;
    std::vector<std::unique_ptr<kivo::test::ChildProcess>> writers;
    for (const char* tag : {"p1", "p2"}) {
        writers.push_back(startWriter(text_, kEach, tag));
        ASSERT_TRUE(writers.back()->started()) << writers.back()->error().toStdString();
    }
    for (auto& w : writers) w->write("go\n");
    History history(location(), {"kivo-service", "1.06", "bench"});
    for (int i = 0; i < kEach; ++i)
        history.add({.port = "in-process",
                     .command = "config read",
                     .outcome = "ok",
                     .result = {{"n", i}}});
    EXPECT_EQ(history.pending(), 0) << history.takeProblem().toStdString();
    for (auto& w : writers) {
        ASSERT_TRUE(w->waitForExit(120000));
        EXPECT_EQ(w->exitCode(), 0);  // its reason is on standard error
    }

    const Query<Entry> all = history.list({});
    ASSERT_TRUE(all.problem.isEmpty()) << all.problem.toStdString();
    EXPECT_EQ(all.rows.size(), 3u * kEach);
    for (const char* port : {"p1", "p2", "in-process"})
        EXPECT_EQ(std::count_if(all.rows.begin(), all.rows.end(),
                                [&](const Entry& e) { return e.port == port; }),
                  kEach);
    EXPECT_EQ(direct(location(), {"SELECT version FROM schema_version"}), "1");
    if (GetParam() != Location::Kind::SQLite) return;
    EXPECT_EQ(direct(location(), {"PRAGMA integrity_check"}), "ok");
    EXPECT_EQ(direct(location(), {"PRAGMA journal_mode"}), "wal");
}

TEST_P(HistoryStore, AnEntryKeepsEveryField) {
    History history(location(), {"kivo", "1.06", "bench-3"});
    const QJsonObject result{
        {"port", "/dev/ttyUSB0"}, {"command", "run"}, {"steps", QJsonArray{1, 2}}};
    history.add({.time = at("2026-12-13T05:07:23.125Z"),
                 .port = "/dev/ttyUSB0",
                 .unit = "K4-000123",
                 .command = "run",
                 .procedure = "K4 line",
                 .digest = "ab12",
                 .outcome = "check-failed",
                 .exit = 6,
                 .reason = "step 1 (status): model 3 not allowed (1, 2)",
                 .result = result});
    const Query<Entry> q = history.list({});
    ASSERT_EQ(q.rows.size(), 1u);
    const Entry& e = q.rows[0];
    EXPECT_FALSE(e.key.isEmpty());
    // An entry sent again (its commit's answer lost with the line) is not stored twice.
    Entry again = e;
    again.id = 0;
    history.add(again);
    EXPECT_EQ(history.list({}).rows.size(), 1u);
    EXPECT_EQ(e.time, at("2026-12-13T05:07:23.125Z"));
    EXPECT_EQ(e.host, "bench-3");
    EXPECT_EQ(e.version, "1.06");
    EXPECT_EQ(e.program, "kivo");
    EXPECT_EQ(e.unit, "K4-000123");
    EXPECT_EQ(e.procedure, "K4 line");
    EXPECT_EQ(e.digest, "ab12");
    EXPECT_EQ(e.outcome, "check-failed");
    EXPECT_EQ(e.exit, 6);
    EXPECT_EQ(e.reason, "step 1 (status): model 3 not allowed (1, 2)");
    EXPECT_EQ(e.result, result);
    EXPECT_GT(e.id, 0);
}

TEST_F(HistoryTest, AnUnwritableHistoryIsNamedOnceAndItsEntriesKeptForLater) {
    // A file where the folder should be: not even root can write there.
    QFile blocker(path("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString file = path("blocked") + "/history.sqlite";
    History history(sqliteAt(file), {"kivo", "1.06", {}});
    QStringList named;
    history.setProblemHandler([&](const QString& p) { named << p; });
    std::vector<Entry> given;
    for (int i = 0; i < 3; ++i) {
        given.push_back({.port = "sim",
                         .command = "flash",
                         .outcome = "no-response",
                         .exit = 4,
                         .reason = "no response at packet 7"});
        history.add(given.back());
        // The result the caller reports stands as it was.
        EXPECT_EQ(given.back().exit, 4);
        EXPECT_EQ(given.back().outcome, "no-response");
    }
    ASSERT_EQ(named.size(), 1);
    EXPECT_TRUE(named[0].contains(file)) << named[0].toStdString();
    EXPECT_EQ(history.takeProblem(), named[0]);
    EXPECT_TRUE(history.takeProblem().isEmpty());
    EXPECT_EQ(history.pending(), 3);
    EXPECT_FALSE(history.retry());
    EXPECT_EQ(named.size(), 1);

    // Once the folder can be made, the kept entries go in first, in order.
    ASSERT_TRUE(QFile::remove(path("blocked")));
    history.add({.port = "sim", .command = "status", .outcome = "ok"});
    EXPECT_EQ(history.pending(), 0);
    const Query<Entry> q = history.list({});
    ASSERT_EQ(q.rows.size(), 4u);
    EXPECT_EQ(q.rows[3].command, "flash");
    EXPECT_EQ(q.rows[3].exit, 4);
}

// A unit's service report is the same whether its visits were kept in a SQLite file or on the
// server: times, order, the results' JSON and the facts drawn from them.
TEST_P(HistoryStore, AUnitsReportIsTheSameFromEitherKind) {
    const auto entry = [](const char* time, const QString& command, const QJsonObject& result) {
        Entry e;
        e.time = at(time);
        e.host = "bench-3";
        e.version = "1.06";
        e.program = "kivo";
        e.port = "/dev/ttyUSB0";
        e.unit = "K4A000107";
        e.command = command;
        e.outcome = "ok";
        e.result = result;
        e.key = QString::fromLatin1(time) + command;
        return e;
    };
    const std::vector<Entry> visits = {
        entry("2026-12-01T08:00:01.250Z", "status",
              {{"model", 4}, {"revision", "K4A 1.06"}, {"faults", QJsonArray()}}),
        entry("2026-12-01T08:00:40.500Z", "flash",
              {{"image_sha256", QString(64, QLatin1Char('a'))}, {"seconds", 34.4}}),
        entry("2026-12-01T08:01:02Z", "config send",
              {{"settings", QJsonObject{{"ppd", 25}, {"interface", 6}}}}),
        entry("2026-12-02T09:30:00Z", "status",
              {{"model", 4}, {"revision", "K4A 1.07"}, {"faults", QJsonArray{"2.0"}}})};
    const Location reference = sqliteAt(path("reference.sqlite"));
    for (const Location& l : {location(), reference}) {
        History h(l, {"kivo", "1.06", "bench-3"});
        for (const Entry& e : visits) h.add(e);
        ASSERT_EQ(h.pending(), 0);
    }
    const QDateTime now = at("2026-12-13T10:00:00Z");
    const auto reportFrom = [&](const Location& l) {
        History h(l, {"kivo", "1.06", "bench-3"});
        const kivo::report::Gathered g =
            kivo::report::gather(h, "K4A000107", std::nullopt, {"1.06", "desk"}, now);
        EXPECT_TRUE(g.problem.isEmpty()) << g.problem.toStdString();
        return g.report ? kivo::report::toJson(*g.report) : QJsonObject();
    };
    const QJsonObject kept = reportFrom(location());
    EXPECT_EQ(kept["revision"].toString(), "K4A 1.07");
    EXPECT_EQ(kept["entries"].toArray().size(), 4);
    EXPECT_EQ(kept, reportFrom(reference));
}

TEST_P(HistoryStore, ASchemaFromALaterVersionIsLeftAlone) {
    direct(location(), {"CREATE TABLE schema_version (version INTEGER NOT NULL)",
                        "INSERT INTO schema_version VALUES (99)"});
    History history(location(), {"kivo", "1.06", {}});
    history.add({.command = "status"});
    EXPECT_EQ(history.pending(), 1);
    EXPECT_TRUE(history.takeProblem().contains("later version"));
}

TEST_F(HistoryTest, AServerThatIsAwayIsNamedOnceWithoutItsPasswordAndTheEntriesSpooled) {
    // Nothing listens on port 1: the connection is refused at once, in words that the
    // passwords below are taken from.
    QFile passFile(path("pgpass"));
    ASSERT_TRUE(passFile.open(QIODevice::WriteOnly));
    passFile.write("# the factory's server\n*:*:*:*:server\n");
    passFile.close();
    passFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);  // as libpq wants it
    struct Row {
        const char* name;
        const char* variable;  // set to `value` for this row
        QString value;
        const char* secret;  // a password libpq would send: never shown
    };
    const Row rows[] = {
        {"no password", "PGPASSWORD", {}, nullptr},
        {"PGPASSWORD", "PGPASSWORD", "refused", "refused"},
        {"a password file", "PGPASSFILE", path("pgpass"), "server"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QByteArray before = qgetenv(r.variable);
        qputenv(r.variable, r.value.toUtf8());
        Location away = *parseLocation("postgresql://kivo@127.0.0.1:1/history").location;
        away.spool = path(r.name) + ".sqlite";
        History history(away, {"kivo", "1.06", {}});
        QStringList named;
        history.setProblemHandler([&](const QString& p) { named << p; });
        for (int i = 0; i < 3; ++i) history.add({.command = "status", .outcome = "ok"});
        EXPECT_FALSE(history.retry());
        qputenv(r.variable, before);
        ASSERT_EQ(named.size(), 1);
        const QString& problem = named[0];
        EXPECT_TRUE(problem.startsWith("history postgresql://kivo@127.0.0.1:1/history: "))
            << problem.toStdString();
        EXPECT_TRUE(problem.endsWith("the entries wait in " + away.spool)) << problem.toStdString();
        EXPECT_EQ(problem.contains("refused") && problem.contains("server"), r.secret == nullptr)
            << problem.toStdString();
        if (r.secret) {
            EXPECT_FALSE(problem.contains(r.secret)) << problem.toStdString();
        }
        EXPECT_EQ(history.takeProblem(), problem);
        EXPECT_EQ(history.spooled(), 3);
        EXPECT_EQ(history.pending(), 3);
    }
}

TEST_F(HistoryTest, AServerStoppedMidVisitGetsTheSpooledEntriesOfEveryWriterOnceBack) {
    startPostgresForTests();
    const QString text = qEnvironmentVariable(kPostgresVariable);
    if (text.isEmpty())
        GTEST_SKIP() << kPostgresVariable
                     << " names no PostgreSQL server and none could be started";
    const Location server = *parseLocation(text).location;
    ASSERT_EQ(server.spool, path("kivo/history-spool.sqlite"));  // the writers' too
    direct(server, {"DROP TABLE IF EXISTS entries", "DROP TABLE IF EXISTS schema_version"});
    History history(server, {"kivo-service", "1.06", "bench"});
    int named = 0;
    history.setProblemHandler([&](const QString&) { ++named; });
    const auto add = [&](const char* port, int n) {
        history.add({.port = port, .command = "run", .outcome = "ok", .result = {{"n", n}}});
    };
    for (int i = 0; i < 3; ++i) add("before", i);
    ASSERT_EQ(history.pending(), 0) << history.takeProblem().toStdString();
    // Another server's entry in the same spool stays there.
    History elsewhere(*parseLocation("postgresql://kivo@127.0.0.1:1/history").location,
                      {"kivo", "1.06", {}});
    elsewhere.add({.command = "status"});
    ASSERT_EQ(elsewhere.spooled(), 1);

    if (!stopPostgresForTests()) GTEST_SKIP() << "only the tests' own server can be stopped";
    // While it is away, this visit and two other processes go on writing.
    constexpr int kEach = 20;
    std::vector<std::unique_ptr<kivo::test::ChildProcess>> writers;
    for (const char* tag : {"p1", "p2"}) writers.push_back(startWriter(text, kEach, tag));
    for (auto& w : writers) {
        ASSERT_TRUE(w->started()) << w->error().toStdString();
        w->write("go\n");
    }
    for (int i = 0; i < kEach; ++i) add("away", i);
    for (auto& w : writers) {
        ASSERT_TRUE(w->waitForExit(120000));
        EXPECT_EQ(w->exitCode(), 0);  // its reason is on standard error
    }
    EXPECT_EQ(named, 1);
    EXPECT_FALSE(history.retry());
    EXPECT_EQ(history.spooled(), 3 * kEach);

    // Back again: this process and two others send the spool at once.
    ASSERT_TRUE(startPostgresAgainForTests());
    writers.clear();
    for (const char* tag : {"s1", "s2"}) writers.push_back(startWriter(text, 0, tag));
    for (auto& w : writers) {
        ASSERT_TRUE(w->started()) << w->error().toStdString();
        w->write("go\n");
    }
    EXPECT_TRUE(history.retry()) << history.takeProblem().toStdString();
    for (auto& w : writers) {
        ASSERT_TRUE(w->waitForExit(120000));
        EXPECT_EQ(w->exitCode(), 0);  // its reason is on standard error
    }
    EXPECT_TRUE(history.retry());
    EXPECT_EQ(history.pending(), 0);
    EXPECT_EQ(named, 1);

    const Query<Entry> all = history.list({});
    ASSERT_TRUE(all.problem.isEmpty()) << all.problem.toStdString();
    std::map<std::pair<QString, int>, int> seen;  // (port, n): how often
    for (const Entry& e : all.rows) ++seen[{e.port, e.result["n"].toInt()}];
    EXPECT_EQ(all.rows.size(), 3u + 3u * kEach);
    for (const auto& [entry, times] : seen)
        EXPECT_EQ(times, 1) << entry.first.toStdString() << " " << entry.second;
    for (const char* port : {"before", "away", "p1", "p2"})
        EXPECT_EQ(std::count_if(all.rows.begin(), all.rows.end(),
                                [&](const Entry& e) { return e.port == port; }),
                  port == QLatin1String("before") ? 3 : kEach);
    EXPECT_FALSE(elsewhere.retry());
    EXPECT_EQ(elsewhere.spooled(), 1);
}

TEST_F(HistoryTest, NoneKeepsNothingAndAMissingFileIsAnEmptyHistory) {
    History none(*parseLocation("none").location, {"kivo", "1.06", {}});
    EXPECT_FALSE(none.kept());
    none.add({.command = "status"});
    EXPECT_EQ(none.pending(), 0);
    EXPECT_TRUE(none.takeProblem().isEmpty());
    EXPECT_FALSE(none.list({}).problem.isEmpty());

    History fresh(sqliteAt(path("fresh.sqlite")), {"kivo", "1.06", {}});
    const Query<Entry> q = fresh.list({});
    EXPECT_TRUE(q.problem.isEmpty());
    EXPECT_TRUE(q.rows.empty());
    EXPECT_FALSE(QFile::exists(path("fresh.sqlite")));
}

TEST_P(HistoryStore, FiltersAndSummary) {
    History history(location(), {"kivo", "1.06", "bench"});
    struct Given {
        const char* tag;
        const char* time;
        const char* unit;
        const char* command;
        const char* outcome;
    };
    for (const Given& g : std::initializer_list<Given>{
             {"e1", "2026-12-01T08:00:00Z", "A", "status", "ok"},
             {"e2", "2026-12-01T23:59:59.999Z", "A", "flash", "refused"},
             {"e3", "2026-12-02T00:00:00Z", "B", "run", "ok"},
             {"e4", "2026-12-02T11:00:00Z", "A", "run", "check-failed"},
             {"e5", "2026-12-03T12:00:00Z", "B", "status", "ok"},
             {"e6", "2026-12-03T12:00:00Z", "C", "status", "ok"},
         })
        history.add({.time = at(g.time),
                     .port = g.tag,
                     .unit = g.unit,
                     .command = g.command,
                     .outcome = g.outcome});
    ASSERT_EQ(history.pending(), 0);

    struct Row {
        const char* name;
        Filter filter;
        QStringList tags;
    };
    const Row rows[] = {
        {"all, newest first", {}, {"e6", "e5", "e4", "e3", "e2", "e1"}},
        {"one unit", {.unit = "A"}, {"e4", "e2", "e1"}},
        {"since a day", {.since = parseSince("2026-12-02")}, {"e6", "e5", "e4", "e3"}},
        {"since a time", {.since = parseSince("2026-12-02T11:00:00Z")}, {"e6", "e5", "e4"}},
        {"one outcome", {.outcome = "ok"}, {"e6", "e5", "e3", "e1"}},
        {"one command", {.command = "run"}, {"e4", "e3"}},
        {"a limit", {.limit = 2}, {"e6", "e5"}},
        {"together", {.unit = "B", .since = parseSince("2026-12-03"), .outcome = "ok"}, {"e5"}},
        {"nothing matches", {.unit = "Z"}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Query<Entry> q = history.list(r.filter);
        ASSERT_TRUE(q.problem.isEmpty()) << q.problem.toStdString();
        QStringList tags;
        for (const Entry& e : q.rows) tags << e.port;
        EXPECT_EQ(tags, r.tags);
    }

    const QDate d1(2026, 12, 1), d2(2026, 12, 2), d3(2026, 12, 3);
    struct SummaryCase {
        const char* name;
        std::optional<QDateTime> since;
        std::vector<SummaryRow> rows;
    };
    const SummaryCase cases[] = {
        {"every day",
         std::nullopt,
         {{d3, "status", "ok", 2},
          {d2, "run", "check-failed", 1},
          {d2, "run", "ok", 1},
          {d1, "flash", "refused", 1},
          {d1, "status", "ok", 1}}},
        {"since the second",
         parseSince("2026-12-02"),
         {{d3, "status", "ok", 2}, {d2, "run", "check-failed", 1}, {d2, "run", "ok", 1}}},
    };
    for (const SummaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Query<SummaryRow> s = history.summary(c.since);
        ASSERT_TRUE(s.problem.isEmpty()) << s.problem.toStdString();
        EXPECT_EQ(s.rows, c.rows);
    }
    EXPECT_EQ(toCsv(history.summary(parseSince("2026-12-03")).rows),
              "day,command,outcome,count\n2026-12-03,status,ok,2\n");
    EXPECT_EQ(toJsonLines(history.summary(parseSince("2026-12-03")).rows),
              "{\"command\":\"status\",\"count\":2,\"day\":\"2026-12-03\",\"outcome\":\"ok\"}\n");
}

TEST(HistoryRendering, CsvQuotesWhatNeedsIt) {
    const Entry e{.time = at("2026-12-13T05:07:23Z"),
                  .host = "bench",
                  .version = "1.06",
                  .program = "kivo",
                  .port = "/dev/ttyUSB0",
                  .unit = "K4,0001",
                  .command = "flash",
                  .outcome = "refused",
                  .exit = 1,
                  .reason = "said \"no\"\nthen stopped",
                  .result = {{"exit", 1}}};
    EXPECT_EQ(
        toCsv({e}),
        "time,host,version,program,port,unit,command,procedure,digest,outcome,exit,reason,result\n"
        "2026-12-13T05:07:23.000Z,bench,1.06,kivo,/dev/ttyUSB0,\"K4,0001\",flash,,,refused,1,"
        "\"said \"\"no\"\"\nthen stopped\",\"{\"\"exit\"\":1}\"\n");
    EXPECT_EQ(
        toJsonLines({e}),
        R"({"command":"flash","digest":"","exit":1,"host":"bench","outcome":"refused",)"
        R"("port":"/dev/ttyUSB0","procedure":"","program":"kivo","reason":"said \"no\"\nthen stopped",)"
        R"("result":{"exit":1},"time":"2026-12-13T05:07:23.000Z","unit":"K4,0001","version":"1.06"})"
        "\n");
}

TEST(HistoryEntry, FromACommandsOrAVisitsResult) {
    const QJsonObject run{{"port", "/dev/ttyUSB1"},
                          {"command", "run"},
                          {"procedure", "K4 line"},
                          {"unit", "K4-000124"},
                          {"outcome", "check-failed"},
                          {"exit", 6},
                          {"reason", "step 1 (status): faults present: Stacker Full"}};
    const Entry visit = entryOf(run, "ab12");
    EXPECT_EQ(visit.port, "/dev/ttyUSB1");
    EXPECT_EQ(visit.command, "run");
    EXPECT_EQ(visit.procedure, "K4 line");
    EXPECT_EQ(visit.unit, "K4-000124");
    EXPECT_EQ(visit.digest, "ab12");
    EXPECT_EQ(visit.outcome, "check-failed");
    EXPECT_EQ(visit.exit, 6);
    EXPECT_EQ(visit.reason, "step 1 (status): faults present: Stacker Full");
    EXPECT_EQ(visit.result, run);

    const Entry code = entryOf({{"port", "sim"},
                                {"command", "code"},
                                {"outcome", "ok"},
                                {"exit", 0},
                                {"code", "K4-000125"}});
    EXPECT_EQ(code.unit, "K4-000125");
    EXPECT_TRUE(code.reason.isEmpty());
    EXPECT_TRUE(entryOf({{"command", "status"}, {"code", "x"}}).unit.isEmpty());
}

TEST(HistoryLocation, FromTheOptionTheVariableOrTheDefault) {
    struct Row {
        const char* text;
        Location::Kind kind;
        const char* shown;  // Location::text(), or the start of the problem
        bool refused = false;
    };
    const Row rows[] = {
        {"none", Location::Kind::None, "none"},
        {"/var/lib/kivo/h.sqlite", Location::Kind::SQLite, "/var/lib/kivo/h.sqlite"},
        {"h.sqlite", Location::Kind::SQLite, "h.sqlite"},
        {"postgresql://kivo@db.factory:5433/history", Location::Kind::PostgreSQL,
         "postgresql://kivo@db.factory:5433/history"},
        {"postgresql://kivo@db.factory/history", Location::Kind::PostgreSQL,
         "postgresql://kivo@db.factory:5432/history"},
        {"postgresql://db.factory/history", Location::Kind::None,
         "postgresql://db.factory/history is not", true},
        {"postgresql://kivo@db.factory/", Location::Kind::None,
         "postgresql://kivo@db.factory/ is not", true},
        {"postgresql://kivo:secret@db.factory/h", Location::Kind::None,
         "postgresql://kivo@db.factory/h: give the password in PGPASSWORD", true},
        {"postgresql://kivo:s@cr:et@db.factory/h", Location::Kind::None,
         "postgresql://kivo@db.factory/h: give the password", true},
        {"postgresql://kivo:a/secret@db.factory/h", Location::Kind::None,
         "postgresql://kivo@db.factory/h: give the password", true},
        {"postgresql://kivo:@db.factory/h", Location::Kind::None,
         "postgresql://kivo@db.factory/h: give the password", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const LocationParse p = parseLocation(QString::fromUtf8(r.text));
        if (r.refused) {
            EXPECT_FALSE(p.location.has_value());
            EXPECT_TRUE(p.problem.startsWith(QString::fromUtf8(r.shown)))
                << p.problem.toStdString();
            EXPECT_FALSE(p.problem.contains("secret") || p.problem.contains("s@cr:et"));
        } else {
            ASSERT_TRUE(p.location.has_value()) << p.problem.toStdString();
            EXPECT_EQ(p.location->kind, r.kind);
            EXPECT_EQ(p.location->text().toStdString(), r.shown);
        }
    }

    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    const QByteArray variable = qgetenv(kHistoryVariable);
    qputenv("XDG_DATA_HOME", "/data/home");
    qunsetenv(kHistoryVariable);
    EXPECT_EQ(chooseLocation(std::nullopt).location->path, "/data/home/kivo/history.sqlite");
    qputenv(kHistoryVariable, "");
    EXPECT_EQ(chooseLocation(std::nullopt).location->path, "/data/home/kivo/history.sqlite");
    qputenv(kHistoryVariable, "none");
    EXPECT_EQ(chooseLocation(std::nullopt).location->kind, Location::Kind::None);
    EXPECT_EQ(chooseLocation(QString("/tmp/h.sqlite")).location->path, "/tmp/h.sqlite");
    EXPECT_FALSE(chooseLocation(QString()).location.has_value());
    xdg.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", xdg);
    variable.isNull() ? qunsetenv(kHistoryVariable) : qputenv(kHistoryVariable, variable);
}

TEST(HistorySince, DaysAndTimes) {
    EXPECT_EQ(parseSince("2026-12-02"), at("2026-12-02T00:00:00Z"));
    EXPECT_EQ(parseSince("2026-12-02T10:30:00Z"), at("2026-12-02T10:30:00Z"));
    EXPECT_EQ(parseSince("2026-12-02T10:30:00"), at("2026-12-02T10:30:00Z"));
    EXPECT_EQ(parseSince("2026-12-02T12:30:00+02:00"), at("2026-12-02T10:30:00Z"));
    EXPECT_FALSE(parseSince("yesterday").has_value());
    EXPECT_FALSE(parseSince("2026-13-01").has_value());
}

namespace {

// Overwrites `size` bytes in the middle of a file with bytes that are no SQLite page.
void junkInTheMiddle(const QString& file, qint64 size) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_GT(f.size(), 3 * size) << "too small to damage in the middle";
    ASSERT_TRUE(f.seek((f.size() / 2) / 4096 * 4096));
    QByteArray junk(size, '\0');
    for (qint64 i = 0; i < size; ++i) junk[i] = static_cast<char>((i * 7919 + 13) % 251);
    ASSERT_EQ(f.write(junk), size);
}

// The entries a spool file holds (every server's), each with the address it waits for.
std::vector<std::pair<QString, QString>> spoolRows(const QString& file) {
    std::vector<std::pair<QString, QString>> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "spool-inspect");
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec("SELECT destination, entry FROM spool ORDER BY id");
            while (q.next()) rows.emplace_back(q.value(0).toString(), q.value(1).toString());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("spool-inspect");
    return rows;
}

// `count` entries waiting for `destination` in a spool made as the history makes it.
void fillSpool(const QString& file, const QString& destination, int count) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "spool-fill");
        db.setDatabaseName(file);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.exec("CREATE TABLE spool (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                   " destination TEXT NOT NULL, entry_key TEXT NOT NULL UNIQUE,"
                   " entry TEXT NOT NULL)"));
        ASSERT_TRUE(q.exec("BEGIN"));
        for (int i = 0; i < count; ++i) {
            q.prepare("INSERT INTO spool (destination, entry_key, entry) VALUES (?, ?, ?)");
            const QString key = QString("waiting-%1").arg(i);
            QJsonObject o = toJson(Entry{.time = at("2026-12-01T08:00:00Z"),
                                         .command = "status",
                                         .outcome = "ok",
                                         .reason = QString(400, QLatin1Char('a' + i % 26))});
            o.insert("key", key);
            q.addBindValue(destination);
            q.addBindValue(key);
            q.addBindValue(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
        ASSERT_TRUE(q.exec("COMMIT"));
        db.close();
    }
    QSqlDatabase::removeDatabase("spool-fill");
}

mode_t modeOf(const QString& file) {
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

QStringList setAside(const QString& spool) {
    const QFileInfo info(spool);
    return QDir(info.absolutePath())
        .entryList({info.fileName() + ".damaged-*"}, QDir::Files)
        .filter(QRegularExpression("\\.damaged-\\d{8}-\\d{6}$"));
}

}  // namespace

TEST_F(HistoryTest, ASpoolIsKeptFromOtherUsers) {
    Location away = *parseLocation("postgresql://kivo@127.0.0.1:1/history").location;
    away.spool = path("spool.sqlite");
    // One made by an older version for anyone to read is tightened.
    QFile older(away.spool);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.close();
    ASSERT_TRUE(older.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                     QFile::ReadOther));
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "an existing spool" : "a new spool");
        if (!existing) {
            ASSERT_TRUE(QFile::remove(away.spool));
        }
        History history(away, {"kivo", "1.06", {}});
        history.add({.command = "status", .outcome = "ok"});
        ASSERT_EQ(history.spooled(), 1);
        for (const char* file : {"", "-wal", "-shm"})
            if (QFileInfo::exists(away.spool + file)) {
                EXPECT_EQ(modeOf(away.spool + file), 0600) << file;
            }
    }
}

// A spool that is damaged, or that is no spool, is set aside once under a dated name; what
// can be read of it waits in a new one with the new entries, none dropped.
TEST_F(HistoryTest, ADamagedOrForeignSpoolIsSetAsideAndNothingIsDropped) {
    Location away = *parseLocation("postgresql://kivo@127.0.0.1:1/history").location;
    constexpr int kBefore = 200;
    struct Row {
        const char* name;
        std::function<void(const QString& spool)> make;
        bool salvaged;  // some of the entries before are kept
    };
    const Row rows[] = {
        {"16 KiB of junk in the middle",
         [&](const QString& spool) {
             fillSpool(spool, away.text(), kBefore);
             junkInTheMiddle(spool, 16 * 1024);
         },
         true},
        {"a history",
         [&](const QString& spool) {
             History other(*parseLocation(spool).location, {"kivo", "1.06", {}});
             other.add({.command = "status"});
             ASSERT_EQ(other.pending(), 0);
         },
         false},
        {"a spool table of another shape",
         [&](const QString& spool) {
             direct(*parseLocation(spool).location,
                    {"CREATE TABLE spool (id INTEGER PRIMARY KEY, what TEXT)",
                     "INSERT INTO spool (what) VALUES ('x')"});
         },
         false},
        {"some text",
         [&](const QString& spool) {
             QFile f(spool);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(8192, 'x'));
         },
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        away.spool = path(r.name) + ".sqlite";
        r.make(away.spool);
        if (HasFatalFailure()) return;
        History history(away, {"kivo", "1.06", {}});
        QStringList notices, problems;
        history.setNoticeHandler([&](const QString& n) { notices << n; });
        history.setProblemHandler([&](const QString& p) { problems << p; });
        for (int i = 0; i < 3; ++i) history.add({.command = "flash", .outcome = "ok"});

        const QStringList aside = setAside(away.spool);
        ASSERT_EQ(aside.size(), 1);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices[0].contains(away.spool)) << notices[0].toStdString();
        EXPECT_TRUE(notices[0].contains(QFileInfo(away.spool).dir().filePath(aside[0])))
            << notices[0].toStdString();
        // The server being away is the only problem.
        ASSERT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems[0].endsWith("the entries wait in " + away.spool))
            << problems[0].toStdString();
        const auto spooled = spoolRows(away.spool);
        int flashes = 0;
        for (const auto& [destination, entry] : spooled) {
            EXPECT_EQ(destination, away.text());
            flashes += entry.contains("\"flash\"");
        }
        EXPECT_EQ(flashes, 3);
        EXPECT_EQ(history.spooled(), static_cast<int>(spooled.size()));
        if (r.salvaged) {
            EXPECT_GT(spooled.size(), 3u + kBefore / 2);
            EXPECT_LT(spooled.size(), 3u + kBefore);
        } else {
            EXPECT_EQ(spooled.size(), 3u);
        }
        // Once set aside, it stays so: a later writer finds a whole spool.
        History later(away, {"kivo", "1.06", {}});
        QStringList laterNotices;
        later.setNoticeHandler([&](const QString& n) { laterNotices << n; });
        later.add({.command = "status"});
        EXPECT_TRUE(laterNotices.isEmpty());
        EXPECT_EQ(setAside(away.spool).size(), 1);
    }
}

// The server gets what could be read of a damaged spool, and the entries after it.
TEST_F(HistoryTest, ADamagedSpoolDoesNotStopDelivery) {
    startPostgresForTests();
    const QString text = qEnvironmentVariable(kPostgresVariable);
    if (text.isEmpty())
        GTEST_SKIP() << kPostgresVariable
                     << " names no PostgreSQL server and none could be started";
    const Location server = *parseLocation(text).location;
    direct(server, {"DROP TABLE IF EXISTS entries", "DROP TABLE IF EXISTS schema_version"});
    // Entries that waited for this server, in a spool damaged since.
    constexpr int kWaiting = 200;
    fillSpool(server.spool, server.text(), kWaiting);
    if (HasFatalFailure()) return;
    junkInTheMiddle(server.spool, 16 * 1024);

    History history(server, {"kivo", "1.06", {}});
    QStringList notices;
    history.setNoticeHandler([&](const QString& n) { notices << n; });
    history.add({.command = "flash", .outcome = "ok"});
    EXPECT_EQ(history.pending(), 0) << history.takeProblem().toStdString();
    EXPECT_EQ(notices.size(), 1);
    const Query<Entry> all = history.list({});
    ASSERT_TRUE(all.problem.isEmpty()) << all.problem.toStdString();
    EXPECT_GT(all.rows.size(), 1u + kWaiting / 2);
    EXPECT_LT(all.rows.size(), 1u + kWaiting);
    EXPECT_EQ(all.rows.front().command, "flash");  // the newest
    EXPECT_TRUE(spoolRows(server.spool).empty());
}

// Addresses: a password in any form is refused without a character of it; any other URL or
// keyword string is refused rather than taken for a file name; what is taken is shown in a
// form that reads back the same.
TEST(HistoryLocation, AddressesThatAreTakenOrRefused) {
    struct Row {
        const char* text;
        const char* shown;   // Location::text(), or the start of the refusal
        const char* secret;  // never in the refusal
    };
    const Row taken[] = {
        {"postgres://kivo@db/h", "postgresql://kivo@db:5432/h", nullptr},
        {"POSTGRESQL://kivo@DB.factory/h", "postgresql://kivo@db.factory:5432/h", nullptr},
        {"postgresql://kivo@[::1]:55437/h", "postgresql://kivo@[::1]:55437/h", nullptr},
        {"postgresql://ki%20vo@db/h%25ist", "postgresql://ki%20vo@db:5432/h%25ist", nullptr},
        {"postgresql://j%C3%BCrgen@b\xc3\xbc"
         "cher.example/h",
         "postgresql://j%C3%BCrgen@xn--bcher-kva.example:5432/h", nullptr},
        {"postgresql://kivo@[::FFFF:1.2.3.4]/h", "postgresql://kivo@[::ffff:1.2.3.4]:5432/h",
         nullptr},
        {"postgresql://kivo@db/h@x:y", "postgresql://kivo@db:5432/h%40x%3Ay", nullptr},
        {"./postgres:", "./postgres:", nullptr},
        {"./host=db", "./host=db", nullptr},
        {"./none", "./none", nullptr},
        {"history.sqlite", "history.sqlite", nullptr},
    };
    for (const Row& r : taken) {
        SCOPED_TRACE(r.text);
        const LocationParse p = parseLocation(QString::fromUtf8(r.text));
        ASSERT_TRUE(p.location.has_value()) << p.problem.toStdString();
        EXPECT_EQ(p.location->text().toStdString(), r.shown);
        const LocationParse again = parseLocation(p.location->text());
        ASSERT_TRUE(again.location.has_value()) << again.problem.toStdString();
        EXPECT_EQ(*again.location, *p.location);
    }
    const char* const kAdvice = "give the password in PGPASSWORD or ~/.pgpass, not in the address";
    const Row refused[] = {
        {"postgresql://kivo%3As3cretPW@host/db", "postgresql://kivo@host/db: ", "s3cretPW"},
        {"postgresql://kivo%3as3cretPW@host/db", "postgresql://kivo@host/db: ", "s3cretPW"},
        {"postgres://kivo:pw1234@host/db", "postgres://kivo@host/db: ", "pw1234"},
        {"postgresql://kivo@host/db?password=s3cretPW", "postgresql://kivo@host/db: ", "s3cretPW"},
        {"postgresql://kivo@host/db?sslmode=require&PassWord=s3cret",
         "postgresql://kivo@host/db: ", "s3cret"},
        {"postgresql://kivo@host/db?password=p@ss/s3cret", "postgresql://kivo@host/db: ", "s3cret"},
        {"postgresql://kivo:p?ss&s3cret@host/db", "postgresql://kivo@host/db: ", "s3cret"},
        {"postgresql://kivo:x&passs3cret@host/db", "postgresql://kivo@: ", "s3cret"},
        {"mysql://kivo:s3cret@host/db", "mysql://kivo@host/db: ", "s3cret"},
        {"host=db user=kivo password=s3cret dbname=h", "postgresql://kivo@db/h: ", "s3cret"},
        {"host=db user=kivo password='s3 cret' dbname=h", "postgresql://kivo@db/h: ", "cret"},
        {"host=db password = s3cret", "postgresql://db: ", "s3cret"},
        {"password='s3cret user=kivo", "postgresql://: ", "s3cret"},
    };
    for (const Row& r : refused) {
        SCOPED_TRACE(r.text);
        const LocationParse p = parseLocation(QString::fromUtf8(r.text));
        EXPECT_FALSE(p.location.has_value());
        EXPECT_EQ(p.problem.toStdString(), r.shown + std::string(kAdvice));
        EXPECT_FALSE(p.problem.contains(QString::fromUtf8(r.secret)));
    }
    const Row notFiles[] = {
        {"file:///tmp/h.sqlite",
         "file:///tmp/h.sqlite is not postgresql://USER@HOST[:PORT]/DB, "
         "none or a file (write ./file:///tmp/h.sqlite for a file so named)",
         nullptr},
        {"postgresql://kivo@db/h?sslmode=require",
         "postgresql://kivo@db/h?sslmode=require is not postgresql://USER@HOST[:PORT]/DB", nullptr},
        {"host=db dbname=h",
         "host=db dbname=h is a PostgreSQL keyword string: write the server as "
         "postgresql://USER@HOST[:PORT]/DB (or ./host=db dbname=h for a file so named)",
         nullptr},
        {"postgres:/kivo@db/h",
         "a server's address is written postgresql://USER@HOST[:PORT]/DB (./NAME for a file so "
         "named)",
         nullptr},
    };
    for (const Row& r : notFiles) {
        SCOPED_TRACE(r.text);
        const LocationParse p = parseLocation(QString::fromUtf8(r.text));
        EXPECT_FALSE(p.location.has_value());
        EXPECT_EQ(p.problem.toStdString(), r.shown);
    }
}

TEST(HistoryLocation, ARelativeDataHomeIsIgnored) {
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", "/home/bench");
    qputenv("XDG_DATA_HOME", "data/here");
    EXPECT_EQ(defaultLocation().path, "/home/bench/.local/share/kivo/history.sqlite");
    EXPECT_EQ(defaultSpool(), "/home/bench/.local/share/kivo/history-spool.sqlite");
    qputenv("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(defaultLocation().path, "/data/home/kivo/history.sqlite");
    xdg.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", xdg);
    qputenv("HOME", home);
}

TEST(HistoryRendering, ControlCharactersOfOlderEntriesAreEscaped) {
    const Entry e{.time = at("2026-12-13T05:07:23Z"),
                  .unit = QString::fromUtf8("K4\x1b[31m\x7f\xc2\x85"),
                  .command = "status",
                  .reason = "two\nlines\tand a tab",
                  .result = {{"unit", QString::fromUtf8("\x1b\x7f\xc2\x9f")}}};
    const QByteArray csv = toCsvRow(e);
    EXPECT_FALSE(csv.contains('\x1b') || csv.contains('\x7f') || csv.contains("\xc2\x85") ||
                 csv.contains('\t'));
    EXPECT_TRUE(csv.contains(R"(K4\x1b[31m\x7f\x85)")) << csv.toStdString();
    EXPECT_TRUE(csv.contains("\"two\nlines\\x09and a tab\"")) << csv.toStdString();
    const QByteArray json = toJsonLine(e);
    EXPECT_FALSE(json.contains('\x1b') || json.contains('\x7f') || json.contains("\xc2\x85") ||
                 json.contains("\xc2\x9f"));
    EXPECT_TRUE(json.contains(R"("unit":"K4\u001b[31m\u007f\u0085")")) << json.toStdString();
    EXPECT_TRUE(json.contains(R"("unit":"\u001b\u007f\u009f")")) << json.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(json).object()["unit"].toString(), e.unit);
}

// A password percent-encoded into the database's name or an option (which a server's message,
// the spool's rows and every message would repeat) is refused as any password is, without a
// character of it.
TEST(HistoryLocation, APasswordEncodedAnywhereInTheAddressIsRefusedWithoutEcho) {
    const struct {
        const char* text;
        const char* shown;
    } refused[] = {
        {"postgresql://kivo@db/hist%3Fpassword%3Ds3cretPW", "postgresql://kivo@db/hist"},
        {"postgresql://kivo@db/host=x%20password=s3cretPW", "postgresql://kivo@db/host=x"},
        {"postgresql://kivo@db/hist?password%3Ds3cretPW", "postgresql://kivo@db/hist"},
        {"postgresql://kivo@db/hist%253Fpassword%253Ds3cretPW", "postgresql://kivo@db/hist"},
        {"postgresql://kivo@db/h?sslpassword%3Ds3cretPW", "postgresql://kivo@db/h"},
        {"postgresql://kivo%253As3cretPW@db/h", "postgresql://kivo@db/h"},
        {"postgres://kivo@db/x%26PassWord%20%3D%20s3cretPW", "postgres://kivo@db/x"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.text);
        const LocationParse p = parseLocation(QString::fromUtf8(r.text));
        EXPECT_FALSE(p.location.has_value());
        EXPECT_EQ(p.problem.toStdString(),
                  std::string(r.shown) +
                      ": give the password in PGPASSWORD or ~/.pgpass, not in the address");
        EXPECT_FALSE(p.problem.contains("s3cretPW"));
    }
}
