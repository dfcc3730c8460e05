// The history's waits are bounded: a server that never answers or stops answering, a file
// another program holds, and the writer's end.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

#include "SilentServer.h"
#include "history/History.h"
#include "history/HistoryWriter.h"
#include "history/StatementGuard.h"

using namespace kivo::history;
using kivo::test::SilentServer;

void startPostgresForTests();

namespace {

Entry entry(int n, const QString& unit = QStringLiteral("U")) {
    return {.port = "A",
            .unit = unit + QString::number(n),
            .command = "status",
            .outcome = "ok",
            .result = {{"n", n}}};
}

// Statements on a connection of their own, kept open until the object goes (a lock held).
class Connection {
  public:
    Connection(const Location& l, const QString& name) : name_(name) {
        const bool postgres = l.kind == Location::Kind::PostgreSQL;
        db_ = QSqlDatabase::addDatabase(postgres ? "QPSQL" : "QSQLITE", name_);
        db_.setDatabaseName(postgres ? l.database : l.path);
        db_.setHostName(l.host);
        db_.setPort(l.port);
        db_.setUserName(l.user);
        opened_ = db_.open();
    }
    ~Connection() {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    bool opened() const { return opened_; }
    // The first value of each row of the statement's answer.
    QStringList values(const QString& sql, const QVariantList& bound = {}) {
        QSqlQuery q(db_);
        q.prepare(sql);
        for (const QVariant& v : bound) q.addBindValue(v);
        QStringList found;
        if (!q.exec()) return {QStringLiteral("failed: ") + sql};
        while (q.next()) found << q.value(0).toString();
        return found;
    }

  private:
    QString name_;
    QSqlDatabase db_;
    bool opened_ = false;
};

// The entries waiting in the spool for `l`.
int spooledFor(const Location& l) {
    Connection spool(*parseLocation(defaultSpool()).location, "spool-check");
    const QStringList n =
        spool.values("SELECT COUNT(*) FROM spool WHERE destination = ?", {l.text()});
    return n.value(0).toInt();
}

void measured(const char* what, qint64 ms) {
    std::fprintf(stderr, "measured: %s: %lld ms\n", what, static_cast<long long>(ms));
}

class HistoryBounds : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_DATA_HOME", dir_.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", data_); }
    QTemporaryDir dir_;
    const QByteArray data_ = qgetenv("XDG_DATA_HOME");
};

}  // namespace

// A server that takes the connection and never answers is a failed write within the connect
// bound; the entry waits in the spool.
TEST_F(HistoryBounds, AServerThatNeverAnswersIsAFailedWriteAndTheEntrySpooled) {
    SilentServer silent;
    const Location l = *parseLocation(silent.address()).location;
    History h(l, {"kivo", "test", "bench"});
    QElapsedTimer t;
    t.start();
    h.add(entry(1));
    measured("a write to a server that never answers fails after", t.elapsed());
    EXPECT_EQ(h.pending(), 1);
    EXPECT_EQ(h.spooled(), 1);
    EXPECT_TRUE(h.takeProblem().startsWith("history " + l.text() + ": "));
    EXPECT_EQ(spooledFor(l), 1);
}

// A server that stops answering in the middle of an entry (its process stopped) is a failed
// write once the statement bound has passed: the connection is cut, the entry spooled, and
// stored once the server answers again.
TEST_F(HistoryBounds, AServerThatStopsAnsweringMidEntryIsAFailedWriteAndTheEntrySpooled) {
    startPostgresForTests();
    const QString address = qEnvironmentVariable("KIVO_TEST_POSTGRESQL");
    if (address.isEmpty()) GTEST_SKIP() << "no PostgreSQL server";
    const Location l = *parseLocation(address).location;
    History h(l, {"kivo", "test", "bench"});
    h.add(entry(1, "STALLED-"));
    ASSERT_EQ(h.pending(), 0) << h.takeProblem().toStdString();

    QStringList stopped;
    {
        Connection other(l, "stopper");
        ASSERT_TRUE(other.opened());
        // Every other client's server process: the history's among them.
        stopped = other.values(
            "SELECT pid FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> "
            "pg_backend_pid()");
    }
    ASSERT_FALSE(stopped.isEmpty());
    for (const QString& pid : stopped) ::kill(pid.toInt(), SIGSTOP);
    QElapsedTimer t;
    t.start();
    h.add(entry(2, "STALLED-"));
    const qint64 took = t.elapsed();
    for (const QString& pid : stopped) ::kill(pid.toInt(), SIGCONT);
    measured("a write to a server stopped mid-entry fails after", took);
    EXPECT_EQ(h.pending(), 1);
    EXPECT_EQ(h.spooled(), 1);
    EXPECT_EQ(spooledFor(l), 1);

    EXPECT_TRUE(h.retry()) << h.takeProblem().toStdString();
    EXPECT_EQ(h.pending(), 0);
    Connection check(l, "check");
    EXPECT_EQ(check.values("SELECT COUNT(*) FROM entries WHERE unit = 'STALLED-2'"),
              QStringList({"1"}));
}

// The writer's end waits for the history no longer than it is told (at once on a give-up),
// then leaves what is not stored in the spool; the next writer stores it.
TEST_F(HistoryBounds, TheWritersEndIsBoundedAndLeavesTheRestInTheSpool) {
    SilentServer silent;
    const struct {
        const char* name;
        bool server;  // else a SQLite file another connection holds locked
        bool givenUp;
    } cases[] = {{"a locked file, waited for", false, false},
                 {"a locked file, given up", false, true},
                 {"a server that never answers, waited for", true, false},
                 {"a server that never answers, given up", true, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text =
            c.server ? silent.address() : dir_.filePath(QStringLiteral("history-%1.sqlite").arg(n));
        const Location l = *parseLocation(text).location;
        const int before = c.server ? spooledFor(l) : 0;
        std::unique_ptr<Connection> locker;
        if (!c.server) {
            locker = std::make_unique<Connection>(l, "locker");
            ASSERT_TRUE(locker->opened());
            locker->values("PRAGMA journal_mode=WAL");
            locker->values("BEGIN IMMEDIATE");
        }
        QElapsedTimer t;
        {
            HistoryWriter writer(l, {"kivo", "test", "bench"});
            for (int i = 0; i < 3; ++i) writer.add(entry(++n));
            t.start();
            writer.end(c.givenUp ? HistoryWriter::kEndWait : std::chrono::milliseconds(300));
            if (c.givenUp) writer.giveUp();
            writer.join();
            measured(c.name, t.elapsed());
            EXPECT_TRUE(writer.isFinished());
            EXPECT_EQ(writer.left(), before + 3);
            EXPECT_EQ(writer.lost(), 0);
            EXPECT_EQ(writer.spoolPath(), defaultSpool());
        }
        EXPECT_EQ(spooledFor(l), before + 3);
        if (c.server) continue;
        locker.reset();
        History next(l, {"kivo", "test", "bench"});
        EXPECT_TRUE(next.retry()) << next.takeProblem().toStdString();
        EXPECT_EQ(next.list({}).rows.size(), 3u);
        EXPECT_EQ(spooledFor(l), 0);
    }
}

// A busy wait on a file another program holds ends at once when the history is given up, from
// another thread.
TEST_F(HistoryBounds, AGiveUpEndsABusyWaitAtOnce) {
    const Location l = *parseLocation(dir_.filePath("history.sqlite")).location;
    Connection locker(l, "locker");
    locker.values("PRAGMA journal_mode=WAL");
    locker.values("BEGIN IMMEDIATE");
    History h(l, {"kivo", "test", "bench"});
    h.guard().giveUpAt(QDeadlineTimer(200));
    QElapsedTimer t;
    t.start();
    h.add(entry(1));
    measured("a busy wait given up after 200 ms ends after", t.elapsed());
    EXPECT_EQ(h.pending(), 1);
}

// An entry keeps the time it was handed over (a visit's end), not the time a history that kept
// the writer waiting took it: the second of two entries handed over at once waits behind the
// first, here until the writer's end leaves both in the spool.
TEST_F(HistoryBounds, AnEntryKeepsTheTimeItWasHandedOver) {
    const Location l = *parseLocation(dir_.filePath("history.sqlite")).location;
    auto locker = std::make_unique<Connection>(l, "locker");
    ASSERT_TRUE(locker->opened());
    locker->values("PRAGMA journal_mode=WAL");
    locker->values("BEGIN IMMEDIATE");
    std::vector<QDateTime> handedOver;
    {
        HistoryWriter writer(l, {"kivo", "test", "bench"});
        for (int i = 1; i <= 2; ++i) {
            writer.add(entry(i));
            handedOver.push_back(QDateTime::currentDateTimeUtc());
        }
        writer.end(std::chrono::milliseconds(300));
        writer.join();
        ASSERT_EQ(writer.left(), 2);
    }
    locker.reset();
    History next(l, {"kivo", "test", "bench"});
    ASSERT_TRUE(next.retry()) << next.takeProblem().toStdString();
    const std::vector<Entry> kept = next.list({}).rows;
    ASSERT_EQ(kept.size(), 2u);
    for (const Entry& e : kept) {
        const int n = e.result["n"].toInt();
        ASSERT_TRUE(n == 1 || n == 2);
        EXPECT_LE(e.time, handedOver[static_cast<std::size_t>(n - 1)]) << n;
    }
}
