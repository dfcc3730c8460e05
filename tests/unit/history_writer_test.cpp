// The history's waits are bounded: a server that never answers or stops answering, a file
// another program holds, and the writer's end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "SilentServer.h"
#include "history/History.h"
#include "history/HistoryWords.h"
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

// Work handed over after the writer's thread has left its loop (here while it puts the rest into
// the spool, which it finds damaged and says so from that thread) is refused, never left in the
// queue unrun: an entry is counted as lost and its `tried` called, a flush returns, a read says
// the writer has ended. The same after the end.
TEST_F(HistoryBounds, WorkHandedOverAfterTheLoopIsRefusedNotDropped) {
    QFile notAFolder(dir_.filePath("plain"));  // where the history's folder would have to be
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    const Location l = *parseLocation(dir_.filePath("plain/history.sqlite")).location;
    // Nor can the spool's folder be made while the writer runs: the entry waits in memory.
    const QString spoolFolder = QFileInfo(defaultSpool()).absolutePath();
    QFile notASpoolFolder(spoolFolder);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(spoolFolder).absolutePath()));
    ASSERT_TRUE(notASpoolFolder.open(QIODevice::WriteOnly));
    notASpoolFolder.close();
    auto writer = std::make_unique<HistoryWriter>(l, History::Identity{"kivo", "test", "bench"});
    int said = 0;
    bool lateTried = false;
    std::promise<void> flushed;
    std::thread flusher;
    QString readProblem;
    QObject::connect(
        writer.get(), &HistoryWriter::problem, writer.get(),
        [&](const QString&) {
            if (++said == 1) {
                // The entry cannot be stored: it goes to the spool at the end, damaged by then.
                ASSERT_TRUE(QFile::remove(spoolFolder));
                ASSERT_TRUE(QDir().mkpath(QFileInfo(defaultSpool()).absolutePath()));
                QFile spool(defaultSpool());
                ASSERT_TRUE(spool.open(QIODevice::WriteOnly));
                spool.write(QByteArray(8192, 'x'));
                return;
            }
            // The damaged spool set aside, said after the loop: hand over more work now.
            writer->add(entry(2), [&] { lateTried = true; });
            flusher = std::thread([&] {
                writer->flush();
                flushed.set_value();
            });
        },
        Qt::DirectConnection);
    writer->add(entry(1));
    writer->end();
    writer->join();
    // Bounded only so that a flush kept waiting fails here instead of hanging the test; such a
    // flush would never return, so its thread is let go.
    const bool flushReturned =
        flusher.joinable() &&
        flushed.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (flushReturned)
        flusher.join();
    else if (flusher.joinable())
        flusher.detach();
    EXPECT_EQ(said, 2);
    EXPECT_TRUE(lateTried);
    EXPECT_TRUE(flushReturned);
    EXPECT_EQ(writer->left(), 1);
    EXPECT_EQ(writer->lost(), 1);

    bool afterTried = false;
    writer->add(entry(3), [&] { afterTried = true; });
    EXPECT_TRUE(afterTried);
    EXPECT_EQ(writer->lost(), 2);
    writer->flush();
    writer->list({}, writer.get(), [&](const Query<Entry>& q) { readProblem = q.problem; });
    QCoreApplication::processEvents();
    EXPECT_EQ(readProblem, writerEndedText(l.text()));
}

namespace {

using kivo::test::StandInServer;

// The entries waiting in the spool for `l`, as the spool keeps them.
QList<QJsonObject> spooledEntries(const Location& l) {
    Connection spool(*parseLocation(defaultSpool()).location, "spool-entries");
    QList<QJsonObject> found;
    for (const QString& text :
         spool.values("SELECT entry FROM spool WHERE destination = ? ORDER BY id", {l.text()}))
        found << QJsonDocument::fromJson(text.toUtf8()).object();
    return found;
}

}  // namespace

// A server that takes the login and then stops answering, after its ReadyForQuery or at the
// first SET (a pooler whose server went away): a failed write within the statement bound, the
// entry spooled; the history is named once with the reason.
TEST_F(HistoryBounds, AServerThatStallsAfterTheLoginIsAFailedWriteAndTheEntrySpooled) {
    for (const auto stall : {StandInServer::Stall::AfterLogin, StandInServer::Stall::AtFirstSet}) {
        SCOPED_TRACE(stall == StandInServer::Stall::AfterLogin ? "after the login"
                                                               : "at the first SET");
        StandInServer server({.stall = stall});
        const Location l = *parseLocation(server.address()).location;
        History h(l, {"kivo", "test", "bench"});
        QElapsedTimer t;
        t.start();
        h.add(entry(1));
        measured("a write to a server that stalls after the login fails after", t.elapsed());
        EXPECT_EQ(h.pending(), 1);
        EXPECT_EQ(h.spooled(), 1);
        EXPECT_EQ(h.takeProblem(), "history " + l.text() +
                                       ": no answer within 4 s; the entries wait in " +
                                       defaultSpool());
        EXPECT_EQ(spooledFor(l), 1);
        EXPECT_EQ(server.logins(), 1);  // one that stopped answering is not tried again
    }
}

// A read from a server that stalls after the login or in the middle of the rows ends with the
// reason: the server did not answer (not a damaged history).
TEST_F(HistoryBounds, AReadFromAServerThatStallsEndsWithTheReason) {
    for (const auto stall : {StandInServer::Stall::AfterLogin, StandInServer::Stall::MidRead}) {
        SCOPED_TRACE(stall == StandInServer::Stall::AfterLogin ? "after the login" : "mid-read");
        StandInServer server({.stall = stall});
        const Location l = *parseLocation(server.address()).location;
        History h(l, {"kivo", "test", "bench"});
        int rows = 0;
        const QString problem = h.each({}, [&](const Entry&) {
            ++rows;
            return true;
        });
        EXPECT_EQ(problem, "history " + l.text() + ": no answer within 4 s");
        EXPECT_EQ(rows, stall == StandInServer::Stall::MidRead ? 2 : 0);
        const Query<SummaryRow> summary = h.summary(std::nullopt);
        EXPECT_EQ(summary.problem, "history " + l.text() + ": no answer within 4 s");
    }
}

// A give-up ends a wait for a server that stalls after the login at once, from another thread.
TEST_F(HistoryBounds, AGiveUpEndsAWaitForTheServerAtOnce) {
    StandInServer server({.stall = StandInServer::Stall::AfterLogin});
    const Location l = *parseLocation(server.address()).location;
    History h(l, {"kivo", "test", "bench"});
    // Late enough to connect (with less time left, it is not tried at all).
    h.guard().giveUpAt(QDeadlineTimer(2500));
    QElapsedTimer t;
    t.start();
    h.add(entry(1));
    measured("a wait for a stalled server given up after 2500 ms ends after", t.elapsed());
    EXPECT_EQ(h.spooled(), 1);
    EXPECT_TRUE(h.takeProblem().contains(": given up while waiting for the server;"));
}

// A server's notices go to the history's notice handler, each once, with the password libpq
// sent hidden: never to standard error as they came.
TEST_F(HistoryBounds, AServersNoticesAreSaidOnceEachWithoutThePassword) {
    const QByteArray before = qgetenv("PGPASSWORD");
    qputenv("PGPASSWORD", "s3cretPW");
    {
        StandInServer server({.stall = StandInServer::Stall::Never,
                              .askPassword = true,
                              .notice = "you sent s3cretPW \x1b[2J"});
        const Location l = *parseLocation(server.address()).location;
        History h(l, {"kivo", "test", "bench"});
        QStringList notices;
        h.setNoticeHandler([&](const QString& n) { notices << n; });
        for (int i = 0; i < 3; ++i) h.add(entry(i));
        EXPECT_EQ(h.pending(), 0) << h.takeProblem().toStdString();
        EXPECT_EQ(server.password(), "s3cretPW");
        EXPECT_EQ(notices, QStringList({"history " + l.text() +
                                        ": the server says: WARNING: you sent *** \x1b[2J"}));
    }
    qputenv("PGPASSWORD", before);
}

// Entries handed over while the history's thread waits for a server that stalls after the
// login go into the spool at once (and a copy of the one it is trying), each stamped with the
// moment it was handed over, not when the writer got to it.
TEST_F(HistoryBounds, EntriesHandedOverWhileTheServerStallsAreSpooledAtOnceWithTheirTimes) {
    StandInServer server({.stall = StandInServer::Stall::AfterLogin});
    const Location l = *parseLocation(server.address()).location;
    constexpr int kEntries = 4;
    std::vector<std::promise<void>> tried(kEntries);
    std::vector<std::pair<QDateTime, QDateTime>> handed;
    HistoryWriter writer(l, {"kivo", "test", "bench"});
    for (int i = 0; i < kEntries; ++i) {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        writer.add(entry(i, "HANDED-"), [&tried, i] { tried[i].set_value(); });
        handed.emplace_back(before, QDateTime::currentDateTimeUtc());
    }
    // Each is said to be kept once it is in the spool.
    for (auto& t : tried) t.get_future().wait();
    const QList<QJsonObject> spooled = spooledEntries(l);
    ASSERT_EQ(spooled.size(), kEntries);
    for (const QJsonObject& e : spooled) {
        const int n = e["unit"].toString().mid(7).toInt();
        const QDateTime time = QDateTime::fromString(e["time"].toString(), Qt::ISODateWithMs);
        SCOPED_TRACE(e["unit"].toString().toStdString());
        EXPECT_GE(time, handed[n].first.addMSecs(-1));  // the text keeps milliseconds
        EXPECT_LE(time, handed[n].second);
    }
    writer.end();
    writer.giveUp();
    writer.join();
    EXPECT_EQ(writer.left(), kEntries);
    EXPECT_EQ(writer.lost(), 0);
    EXPECT_EQ(spooledFor(l), kEntries);
}

// A healthy history takes its entries while another process holds the spool (where entries wait
// for another history): the spool is not waited for when it is not needed.
TEST_F(HistoryBounds, AHealthyHistoryTakesItsEntriesWhileAnotherProcessHoldsTheSpool) {
    {
        // An entry waiting for a server that is away: the spool exists.
        History away(*parseLocation("postgresql://kivo@127.0.0.1:1/away").location,
                     {"kivo", "test", "bench"});
        away.add(entry(0));
        ASSERT_EQ(away.spooled(), 1);
    }
    const int fd = ::open(QFile::encodeName(defaultSpool()).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        ::close(done[1]);  // its end comes when the test closes its own
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        const char held = ::fcntl(fd, F_SETLK, &whole) == 0 ? 1 : 0;
        [[maybe_unused]] auto n = ::write(ready[1], &held, 1);
        char c;
        n = ::read(done[0], &c, 1);
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 1);
    {
        const Location l = *parseLocation(dir_.filePath("history.sqlite")).location;
        History h(l, {"kivo", "test", "bench"});
        QElapsedTimer t;
        t.start();
        for (int i = 1; i <= 3; ++i) h.add(entry(i));
        measured("three entries into a history while the spool is held", t.elapsed());
        EXPECT_EQ(h.pending(), 0) << h.takeProblem().toStdString();
        EXPECT_EQ(h.list({}).rows.size(), 3u);
    }
    for (const int f : {fd, ready[0], ready[1], done[0], done[1]}) ::close(f);
    ::waitpid(holder, nullptr, 0);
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
