// The history holds no result and no stop: a server that never answers and a file another
// program holds locked cost the results nothing; the end waits a bounded time and leaves the
// rest in the spool; Ctrl-C ends that wait.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <mutex>

#include "../unit/SilentServer.h"
#include "InProcess.h"
#include "cli/Interrupt.h"
#include "history/History.h"

using namespace kivo;

namespace {

// Standard output or error, each write with the time it came.
class TimedSink final : public cli::Sink {
  public:
    explicit TimedSink(const QElapsedTimer& clock) : clock_(clock) {}
    QString write(const QByteArray& bytes) override {
        std::lock_guard<std::mutex> lock(mutex_);
        text += QString::fromUtf8(bytes);
        times.push_back(clock_.elapsed());
        if (onWrite) onWrite(QString::fromUtf8(bytes));
        return {};
    }
    QString text;
    std::vector<qint64> times;
    std::function<void(const QString&)> onWrite;

  private:
    const QElapsedTimer& clock_;
    std::mutex mutex_;
};

// A SQLite history file that another connection holds locked while it lives.
class LockedFile {
  public:
    explicit LockedFile(const QString& path) {
        db_ = QSqlDatabase::addDatabase("QSQLITE", "locker");
        db_.setDatabaseName(path);
        if (db_.open()) {
            QSqlQuery q(db_);
            q.exec("PRAGMA journal_mode=WAL");
            locked_ = q.exec("BEGIN IMMEDIATE");
        }
    }
    ~LockedFile() {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase("locker");
    }
    bool locked() const { return locked_; }

  private:
    QSqlDatabase db_;
    bool locked_ = false;
};

void measured(const std::string& what, qint64 ms) {
    std::fprintf(stderr, "measured: %s: %lld ms\n", what.c_str(), static_cast<long long>(ms));
}

class CliHistoryWaits : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        cli_.io.out = &out_;
        cli_.io.err = &err_;
        const auto finished = cli_.io.finished;
        cli_.io.finished = [this, finished](const QString& device, StationHost& host) {
            finished(device, host);
            std::lock_guard<std::mutex> lock(mutex_);
            portEnds_.push_back(clock_.elapsed());
        };
    }
    // Runs the command line; the time it took.
    qint64 run(const QStringList& words) {
        clock_.start();
        status_ = cli::run(words, cli_.io);
        return clock_.elapsed();
    }

    QTemporaryDir dir_;
    test::InProcessCli cli_;
    QElapsedTimer clock_;
    TimedSink out_{clock_}, err_{clock_};
    std::mutex mutex_;
    std::vector<qint64> portEnds_;
    int status_ = -1;
};

QStringList portOptions(int count) {
    QStringList words;
    for (int i = 0; i < count; ++i) words << "--port" << QString(QChar('A' + i));
    return words;
}

}  // namespace

// Each result is printed as its port ends, while the history stalls; the process ends within
// the end's wait and says how many entries wait in the spool.
TEST_F(CliHistoryWaits, AHistoryThatNeverAnswersOrIsLockedHoldsNoResult) {
    test::SilentServer silent;
    const QString file = dir_.filePath("history.sqlite");
    const struct {
        const char* name;
        bool server;
        int ports;
    } cases[] = {{"server that never answers, 1 port", true, 1},
                 {"server that never answers, 4 ports", true, 4},
                 {"locked file, 1 port", false, 1},
                 {"locked file, 4 ports", false, 4}};
    int stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        out_.text.clear();
        err_.text.clear();
        out_.times.clear();
        portEnds_.clear();
        std::unique_ptr<LockedFile> lock;
        if (!c.server) {
            lock = std::make_unique<LockedFile>(file);
            ASSERT_TRUE(lock->locked());
        }
        const qint64 took = run(QStringList{"--history", c.server ? silent.address() : file} +
                                portOptions(c.ports) + QStringList{"status"});
        EXPECT_EQ(status_, 0) << err_.text.toStdString();
        ASSERT_EQ(out_.times.size(), static_cast<std::size_t>(c.ports)) << out_.text.toStdString();
        EXPECT_EQ(out_.text.count("Kivo K4 K4A 1.06  no errors"), c.ports);
        EXPECT_TRUE(err_.text.contains(QRegularExpression(
            "kivo: \\d+ entr(y|ies) not yet in the history waits? in .*history-spool.sqlite for "
            "the next run\n")))
            << err_.text.toStdString();
        qint64 longest = 0;
        for (std::size_t i = 0; i < out_.times.size(); ++i)
            longest = std::max(longest, out_.times[i] - portEnds_.at(i));
        measured(std::string(c.name) + ": a port's end to its printed result (longest)", longest);
        measured(std::string(c.name) + ": the last result to the process's end",
                 took - out_.times.back());
        if (c.server) continue;
        // Once the file is free, the next run stores what waited and its own.
        lock.reset();
        run({"--history", file, "--port", "A", "status"});
        EXPECT_EQ(status_, 0);
        stored += c.ports + 1;  // what waited, and its own
        history::History h(*history::parseLocation(file).location, {"test", "0", {}});
        EXPECT_EQ(h.list({}).rows.size(), static_cast<std::size_t>(stored));
    }
}

// Ctrl-C during the end's wait ends it: the entries wait in the spool, and that is said.
TEST_F(CliHistoryWaits, CtrlCEndsTheWaitForTheHistory) {
    test::SilentServer silent;
    const QString file = dir_.filePath("history.sqlite");
    for (const bool server : {false, true}) {
        SCOPED_TRACE(server ? "server that never answers" : "locked file");
        err_.text.clear();
        std::unique_ptr<LockedFile> lock;
        if (!server) lock = std::make_unique<LockedFile>(file);
        cli::Interrupt interrupt;
        cli_.io.interrupt = &interrupt;
        qint64 asked = -1;
        // Once the result is out, the next turn of the event loop is in the end's wait.
        out_.onWrite = [&](const QString&) {
            QTimer::singleShot(0, [&] {
                asked = clock_.elapsed();
                interrupt.request();
            });
        };
        const qint64 took =
            run({"--history", server ? silent.address() : file, "--port", "A", "status"});
        out_.onWrite = nullptr;
        cli_.io.interrupt = nullptr;
        EXPECT_EQ(status_, 0);
        ASSERT_GE(asked, 0);
        EXPECT_TRUE(err_.text.contains("not yet in the history wait")) << err_.text.toStdString();
        measured(std::string(server ? "server that never answers" : "locked file") +
                     ": Ctrl-C in the end's wait to the process's end",
                 took - asked);
    }
}

// A server that takes the login and then stops answering (after its ReadyForQuery, or at the
// first SET): each result is printed as its port ends, and the process ends within the end's
// wait, or at once on Ctrl-C, the entries in the spool.
TEST_F(CliHistoryWaits, AServerThatStallsAfterTheLoginHoldsNoResultAndNoEnd) {
    using Stall = test::StandInServer::Stall;
    const struct {
        const char* name;
        Stall stall;
        int ports;
        bool ctrlC;
    } cases[] = {{"stalls after the login, 1 port", Stall::AfterLogin, 1, false},
                 {"stalls at the first SET, 4 ports", Stall::AtFirstSet, 4, false},
                 {"stalls after the login, Ctrl-C", Stall::AfterLogin, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StandInServer server({.stall = c.stall});
        out_.text.clear();
        err_.text.clear();
        out_.times.clear();
        portEnds_.clear();
        cli::Interrupt interrupt;
        qint64 asked = -1;
        if (c.ctrlC) {
            cli_.io.interrupt = &interrupt;
            out_.onWrite = [&](const QString&) {
                QTimer::singleShot(0, [&] {
                    asked = clock_.elapsed();
                    interrupt.request();
                });
            };
        }
        const qint64 took = run(QStringList{"--history", server.address()} + portOptions(c.ports) +
                                QStringList{"status"});
        out_.onWrite = nullptr;
        cli_.io.interrupt = nullptr;
        EXPECT_EQ(status_, 0) << err_.text.toStdString();
        ASSERT_EQ(out_.times.size(), static_cast<std::size_t>(c.ports)) << out_.text.toStdString();
        EXPECT_TRUE(err_.text.contains(QRegularExpression(
            QStringLiteral("kivo: %1 entr(y|ies) not yet in the history waits? in "
                           ".*history-spool.sqlite for the next run\n")
                .arg(c.ports))))
            << err_.text.toStdString();
        qint64 longest = 0;
        for (std::size_t i = 0; i < out_.times.size(); ++i)
            longest = std::max(longest, out_.times[i] - portEnds_.at(i));
        measured(std::string(c.name) + ": a port's end to its printed result (longest)", longest);
        if (c.ctrlC)
            measured(std::string(c.name) + ": Ctrl-C in the end's wait to the run's end",
                     took - asked);
        else
            measured(std::string(c.name) + ": the last result to the run's end",
                     took - out_.times.back());
    }
}
