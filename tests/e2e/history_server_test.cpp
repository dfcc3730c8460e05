// kivo and a history that misbehaves, as a hostile user tried it: a PostgreSQL server (or a
// pooler) that takes the login and then stops answering, one that stalls in the middle of a read,
// one that repeats the password in its notices; a spool that another process holds; a kill while
// the history cannot take the entries. The figures are printed, not asserted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "../unit/SilentServer.h"

using kivo::test::StandInServer;

namespace {

// Each run's history spool in a data folder of the test's own.
class HistoryProcesses : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString spool() const { return dir_.filePath("data/kivo/history-spool.sqlite"); }
    QString path(const QString& name) const { return dir_.filePath(name); }

    void start(QProcess& kivo, const QStringList& arguments,
               const QStringList& environment = {}) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dir_.filePath("data"));
        env.remove("KIVO_HISTORY");
        env.remove("XDG_RUNTIME_DIR");
        for (const QString& pair : environment)
            env.insert(pair.section('=', 0, 0), pair.section('=', 1));
        kivo.setProcessEnvironment(env);
        kivo.setWorkingDirectory(dir_.path());
        kivo.start(qEnvironmentVariable("KIVO_CLI"), arguments);
    }

    // The entries waiting in the spool for `destination`.
    int spooledFor(const QString& destination) const {
        if (!QFile::exists(spool())) return 0;
        int n = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "e2e-spool");
            db.setDatabaseName(spool());
            if (db.open()) {
                QSqlQuery q(db);
                q.prepare("SELECT COUNT(*) FROM spool WHERE destination = ?");
                q.addBindValue(destination);
                if (q.exec() && q.next()) n = q.value(0).toInt();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase("e2e-spool");
        return n;
    }

    // Blocks until `done` holds, looked at again whenever the spool's folder or files change,
    // at most `ms`.
    bool spoolUntil(const std::function<bool()>& done, int ms = 10000) const {
        QDir().mkpath(QFileInfo(spool()).path());
        QFileSystemWatcher watcher;
        QEventLoop loop;
        const auto look = [&] {
            for (const char* end : {"", "-wal"})
                if (QFile::exists(spool() + end) && !watcher.files().contains(spool() + end))
                    watcher.addPath(spool() + end);
            if (done()) loop.quit();
        };
        watcher.addPath(QFileInfo(spool()).path());
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, look);
        QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, look);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        look();
        if (!done()) loop.exec();
        return done();
    }

    QTemporaryDir dir_;
};

// Reads standard output until a whole line came, at most `ms`.
bool readLine(QProcess& p, QByteArray& out, int ms = 30000) {
    QElapsedTimer waited;
    waited.start();
    while (!out.contains('\n') && waited.elapsed() < ms && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(static_cast<int>(ms - waited.elapsed()));
        out += p.readAllStandardOutput();
    }
    out += p.readAllStandardOutput();
    return out.contains('\n');
}

void figure(const std::string& what, qint64 ms) {
    std::printf("[ figure   ] %s: %lld ms\n", what.c_str(), static_cast<long long>(ms));
}

// Every line on standard error is the tool's own ("kivo: ..."), with no escape or control
// character in it: nothing of Qt's or libpq's, nothing raw from a server.
void expectOnlyOwnLines(const QString& err) {
    for (const QString& line : err.split('\n', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.startsWith("kivo: ")) << line.toStdString();
        for (const QChar c : line) EXPECT_GE(c.unicode(), 0x20u) << line.toStdString();
    }
}

// A lock another process holds on the whole of a file (as fcntl() takes it, the lock SQLite
// uses), until this object goes.
class HeldByAnotherProcess {
  public:
    explicit HeldByAnotherProcess(const QString& path) {
        int ready[2], done[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0) return;
        const QByteArray name = QFile::encodeName(path);
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            const int fd = ::open(name.constData(), O_RDWR);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            const char held = fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0 ? 1 : 0;
            [[maybe_unused]] auto n = ::write(ready[1], &held, 1);
            char c;
            n = ::read(done[0], &c, 1);  // until the parent closes it
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        release_ = done[1];
        char c = 0;
        held_ = ::read(ready[0], &c, 1) == 1 && c == 1;
        ::close(ready[0]);
    }
    ~HeldByAnotherProcess() {
        if (release_ >= 0) ::close(release_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }
    HeldByAnotherProcess(const HeldByAnotherProcess&) = delete;
    HeldByAnotherProcess& operator=(const HeldByAnotherProcess&) = delete;
    bool held() const { return held_; }

  private:
    pid_t child_ = -1;
    int release_ = -1;
    bool held_ = false;
};

}  // namespace

// A server that takes the login and then stops answering (after its ReadyForQuery, or at the
// first SET): the result is printed, the process ends by itself with the entry in the spool, or
// at once on one Ctrl-C.
TEST_F(HistoryProcesses, AServerThatStallsAfterTheLoginHoldsNeitherTheResultNorTheEnd) {
    const struct {
        const char* name;
        StandInServer::Stall stall;
        bool ctrlC;
    } rows[] = {{"stalls after the login", StandInServer::Stall::AfterLogin, false},
                {"stalls at the first SET", StandInServer::Stall::AtFirstSet, false},
                {"stalls after the login, Ctrl-C", StandInServer::Stall::AfterLogin, true},
                {"stalls at the first SET, Ctrl-C", StandInServer::Stall::AtFirstSet, true}};
    int spooled = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StandInServer server({.stall = row.stall});
        QProcess kivo;
        QElapsedTimer clock;
        clock.start();
        start(kivo, {"--simulate", "--history", server.address(), "status"});
        QByteArray out;
        ASSERT_TRUE(readLine(kivo, out)) << kivo.readAllStandardError().toStdString();
        const qint64 printed = clock.elapsed();
        EXPECT_EQ(out, "sim  Kivo K4 K4A 1.06  no errors\n");
        if (row.ctrlC) ::kill(static_cast<pid_t>(kivo.processId()), SIGINT);
        ASSERT_TRUE(kivo.waitForFinished(30000));
        const qint64 ended = clock.elapsed();
        figure(std::string(row.name) + ": start to the printed result", printed);
        figure(std::string(row.name) + (row.ctrlC ? ": Ctrl-C to the process's end"
                                                  : ": the printed result to the process's end"),
               ended - printed);
        EXPECT_EQ(kivo.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(kivo.exitCode(), 0);  // the unit's outcome stands
        const QString err = QString::fromUtf8(kivo.readAllStandardError());
        EXPECT_TRUE(err.contains(
            QRegularExpression("kivo: 1 entry not yet in the history waits in .*history-spool")))
            << err.toStdString();
        expectOnlyOwnLines(err);
        EXPECT_GE(server.logins(), 1);
        EXPECT_EQ(spooledFor(server.address()), 1);
        ++spooled;
    }
    EXPECT_EQ(spooled, 4);
}

// kivo history and kivo report against a server that takes the login and stalls, or stalls in
// the middle of the rows: each ends with status 1, saying why.
TEST_F(HistoryProcesses, AListingOrAReportFromAStallingServerEndsSayingWhy) {
    const struct {
        const char* name;
        StandInServer::Stall stall;
        QStringList command;
    } rows[] = {
        {"history, stalls after the login", StandInServer::Stall::AfterLogin, {"history"}},
        {"history, stalls mid-read", StandInServer::Stall::MidRead, {"history"}},
        {"history --json, stalls mid-read", StandInServer::Stall::MidRead, {"history", "--json"}},
        {"report, stalls after the login",
         StandInServer::Stall::AfterLogin,
         {"report", "--unit", "U1", "--json"}},
        {"report, stalls mid-read", StandInServer::Stall::MidRead, {"report", "--unit", "U1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StandInServer server({.stall = row.stall});
        QProcess kivo;
        QElapsedTimer clock;
        clock.start();
        start(kivo, QStringList{"--history", server.address()} + row.command);
        ASSERT_TRUE(kivo.waitForFinished(30000));
        figure(std::string("kivo ") + row.name + ": start to the process's end", clock.elapsed());
        EXPECT_EQ(kivo.exitCode(), 1);
        const QString err = QString::fromUtf8(kivo.readAllStandardError());
        EXPECT_EQ(err, "kivo: history " + server.address() + ": no answer within 4 s\n")
            << err.toStdString();
        EXPECT_FALSE(
            QFile::exists(path("U1-" + QDate::currentDate().toString(Qt::ISODate) + ".pdf")));
    }
}

// A server that repeats the password in a notice, with an escape sequence: said once, the
// password hidden, nothing raw on the terminal.
TEST_F(HistoryProcesses, AServersNoticeIsSaidOnceWithoutThePasswordOrItsEscapes) {
    const QByteArray secret = "s3cretPW";
    StandInServer server({.stall = StandInServer::Stall::Never,
                          .askPassword = true,
                          .notice = "your password is " + secret + " \x1b[2J\x1b]0;owned\x07"});
    for (const QStringList& command :
         {QStringList{"--simulate", "status"}, QStringList{"history"}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        QProcess kivo;
        start(kivo, QStringList{"--history", server.address()} + command,
              {"PGPASSWORD=" + QString::fromLatin1(secret)});
        ASSERT_TRUE(kivo.waitForFinished(30000));
        EXPECT_EQ(kivo.exitCode(), 0);
        const QString err = QString::fromUtf8(kivo.readAllStandardError());
        EXPECT_EQ(server.password(), secret);
        EXPECT_EQ(err.count("the server says: "), 1) << err.toStdString();
        EXPECT_TRUE(err.contains("your password is ***")) << err.toStdString();
        EXPECT_FALSE(err.contains(QString::fromLatin1(secret))) << err.toStdString();
        EXPECT_FALSE(kivo.readAllStandardOutput().contains('\x1b'));
        expectOnlyOwnLines(err);
    }
}

// A spool that another process holds: a healthy history takes the entry without it; when the
// server stalls too, the loss is said, and the process ends within the end's wait.
TEST_F(HistoryProcesses, ASpoolHeldByAnotherProcess) {
    // A spool with an entry waiting in it for a server that was away.
    {
        QProcess kivo;
        start(kivo, {"--simulate", "--history", "postgresql://kivo@127.0.0.1:1/away", "status"});
        ASSERT_TRUE(kivo.waitForFinished(30000));
        ASSERT_EQ(spooledFor("postgresql://kivo@127.0.0.1:1/away"), 1);
    }
    HeldByAnotherProcess holder(spool());
    ASSERT_TRUE(holder.held());
    const QString file = path("history.sqlite");
    {
        QProcess kivo;
        QElapsedTimer clock;
        clock.start();
        start(kivo, {"--simulate", "--history", file, "status"});
        ASSERT_TRUE(kivo.waitForFinished(30000));
        figure("a healthy history, the spool held: start to the process's end", clock.elapsed());
        EXPECT_EQ(kivo.exitCode(), 0);
        EXPECT_EQ(kivo.readAllStandardError(), "");
        QProcess listing;
        start(listing, {"--history", file, "history", "--json"});
        ASSERT_TRUE(listing.waitForFinished(30000));
        EXPECT_EQ(listing.readAllStandardOutput().count('\n'), 1);
    }
    {
        StandInServer server({.stall = StandInServer::Stall::AfterLogin});
        QProcess kivo;
        QElapsedTimer clock;
        clock.start();
        start(kivo, {"--simulate", "--history", server.address(), "status"});
        QByteArray out;
        ASSERT_TRUE(readLine(kivo, out));
        const qint64 printed = clock.elapsed();
        ASSERT_TRUE(kivo.waitForFinished(30000));
        figure("a stalling server, the spool held: the printed result to the process's end",
               clock.elapsed() - printed);
        EXPECT_EQ(kivo.exitCode(), 0);
        const QString err = QString::fromUtf8(kivo.readAllStandardError());
        EXPECT_TRUE(err.endsWith("kivo: 1 entry could not be kept in the history\n"))
            << err.toStdString();
        EXPECT_TRUE(err.contains("cannot wait in " + spool() + " either")) << err.toStdString();
        expectOnlyOwnLines(err);
    }
}

// While the history cannot take them (a file whose folder cannot be made, a file another
// program holds, a server that stalls after the login), finished visits go into the spool at
// once: a kill -9 then loses none.
TEST_F(HistoryProcesses, AKillWhileTheHistoryCannotTakeTheVisitsLosesNone) {
    QFile procedure(path("line.json"));
    ASSERT_TRUE(procedure.open(QIODevice::WriteOnly));
    procedure.write(R"({"procedure": "line", "steps": [{"do": "status"}]})");
    procedure.close();
    QFile blocker(path("plain"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString locked = path("locked.sqlite");
    StandInServer server({.stall = StandInServer::Stall::AfterLogin});
    const struct {
        const char* name;
        QString history;
        QString destination;
    } rows[] = {{"a folder that cannot be made", path("plain/history.sqlite"),
                 path("plain/history.sqlite")},
                {"a file another program holds", locked, locked},
                {"a server that stalls after the login", server.address(), server.address()}};
    // The file is held by a writer of this process's (SQLite's own lock, as another kivo's).
    QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "e2e-holder");
    holder.setDatabaseName(locked);
    ASSERT_TRUE(holder.open());
    QSqlQuery hold(holder);
    ASSERT_TRUE(hold.exec("PRAGMA journal_mode=WAL"));
    ASSERT_TRUE(hold.exec("BEGIN IMMEDIATE"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QProcess kivo;
        start(kivo, {"--simulate", "--history", row.history, "run", procedure.fileName(),
                     "--wait-for-unit", "--repeat"});
        QByteArray out;
        ASSERT_TRUE(readLine(kivo, out)) << kivo.readAllStandardError().toStdString();
        EXPECT_EQ(out, "sim  line: 1 steps ok  0.0 s\n");
        // The visit is finished and the process goes on waiting for the next unit: its entry is
        // in the spool by then, not in memory only.
        EXPECT_TRUE(spoolUntil([&] { return spooledFor(row.destination) == 1; }));
        ::kill(static_cast<pid_t>(kivo.processId()), SIGKILL);
        ASSERT_TRUE(kivo.waitForFinished(30000));
        EXPECT_EQ(spooledFor(row.destination), 1);
    }
    hold.exec("ROLLBACK");
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase("e2e-holder");
}
