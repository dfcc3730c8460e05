#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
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

namespace {

// A real history of `count` entries (one written as every program writes it, the rest alike in
// one transaction, which is quicker), with 16 KiB of junk then written into its middle.
void damagedHistory(const QString& file, int count) {
    {
        history::History h(*history::parseLocation(file).location, {"kivo", "1.06", "bench-1"});
        h.add(entry("2026-03-01T08:00:00Z", "A", "U1", "status", "", "ok"));
        ASSERT_EQ(h.pending(), 0);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("BEGIN"));
        for (int i = 1; i < count; ++i)
            ASSERT_TRUE(q.exec(QString("INSERT INTO entries (time_utc, host, version, program, "
                                       "port, unit, command, procedure_name, digest, outcome, "
                                       "exit_status, reason, result, entry_key) SELECT "
                                       "time_utc, host, version, program, port, unit, command, "
                                       "procedure_name, digest, outcome, exit_status, '%1', "
                                       "result, 'k%2' FROM entries WHERE id = 1")
                                   .arg(QString(300, 'r'))
                                   .arg(i)));
        ASSERT_TRUE(q.exec("COMMIT"));
        db.close();
    }
    QSqlDatabase::removeDatabase("fill");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_FALSE(QFile::exists(file + "-wal"));
    ASSERT_TRUE(f.seek(f.size() / 2 / 4096 * 4096));
    QByteArray junk(16 * 1024, '\0');
    for (qsizetype i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919 + 13) % 251);
    ASSERT_EQ(f.write(junk), junk.size());
}

// Sets or clears the file system's immutable flag: what makes a folder or file read-only even
// for root. False when the file system or the user cannot.
bool setImmutable(const QString& path, bool on) {
#ifndef __linux__
    return false;
#else
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
#endif
}

QByteArray contentsOf(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// A damaged history is said to be so, with exit 1, in every form of the listing: also when the
// damage is met after some entries were listed.
TEST_F(CliHistory, ADamagedHistoryIsSaidToBeSo) {
    file_ = dir_.filePath("damaged.sqlite");
    damagedHistory(file_, 1002);
    if (HasFatalFailure()) return;
    for (const QStringList& words : {QStringList{}, QStringList{"--json"}, QStringList{"--csv"},
                                     QStringList{"--summary"}, QStringList{"--unit", "U1"}}) {
        SCOPED_TRACE(words.join(' ').toStdString());
        EXPECT_EQ(history(words), 1);
        EXPECT_TRUE(cli_.err.text.contains("history " + file_ + ": damaged"))
            << cli_.err.text.toStdString();
        EXPECT_LT(cli_.out.text.count('\n'), 1002);
    }
}

// A file that is not a history is said not to be one, and left as it was.
TEST_F(CliHistory, AFileThatIsNoHistoryIsSaidToBeNone) {
    const QString text = test::writeFile(dir_.path(), "notes.txt", QByteArray(8192, 'x'));
    const QString other = dir_.filePath("other.sqlite");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "other");
        db.setDatabaseName(other);
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("CREATE TABLE things (name TEXT)");
        db.close();
    }
    QSqlDatabase::removeDatabase("other");
    for (const QString& file : {text, other}) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray before = contentsOf(file);
        file_ = file;
        for (const QStringList& words : {QStringList{}, QStringList{"--summary"}}) {
            EXPECT_EQ(history(words), 1);
            EXPECT_TRUE(cli_.err.text.contains("history " + file + ": not a kivo history"))
                << cli_.err.text.toStdString();
            EXPECT_TRUE(cli_.out.text.isEmpty()) << cli_.out.text.toStdString();
        }
        EXPECT_EQ(contentsOf(file), before);
    }
}

// Listing only reads: a history in a folder or a file that cannot be written is listed, and
// left as it was.
TEST_F(CliHistory, AReadOnlyHistoryIsListed) {
    const QString folder = dir_.filePath("kept");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString kept = folder + "/history.sqlite";
    ASSERT_TRUE(QFile::copy(file_, kept));
    const QByteArray before = contentsOf(kept);
    const bool root = ::geteuid() == 0;
    for (const QString& locked : {folder, kept}) {
        SCOPED_TRACE(locked.toStdString());
        // Unlocked again whatever happens, so that the folder can be removed.
        struct Lock {
            QString path;
            bool flagged = false;
            ~Lock() {
                if (flagged) setImmutable(path, false);
                QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
        } lock{locked};
        ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        if (root) {
            lock.flagged = setImmutable(locked, true);
            if (!lock.flagged) GTEST_SKIP() << "root, and the file system has no immutable flag";
        }
        file_ = kept;
        for (const QStringList& words :
             {QStringList{}, QStringList{"--json"}, QStringList{"--summary"}}) {
            EXPECT_EQ(history(words), 0) << cli_.err.text.toStdString();
            EXPECT_EQ(cli_.out.text.count('\n'), words == QStringList{"--json"} ? 4 : 5)
                << cli_.out.text.toStdString();
        }
    }
    EXPECT_EQ(contentsOf(kept), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"history.sqlite"});
}

// What an older version stored goes out with its control characters escaped.
TEST_F(CliHistory, ControlCharactersAreEscapedInEveryForm) {
    {
        history::History h(*history::parseLocation(file_).location, {"kivo", "1.06", "bench-1"});
        h.add(entry("2026-03-03T08:00:00Z", "A", "U\x1b[2J\x7f", "status", "", "ok",
                    "\x1b]0;title\x07"));
        ASSERT_EQ(h.pending(), 0);
    }
    for (const QStringList& words : {QStringList{}, QStringList{"--csv"}, QStringList{"--json"}}) {
        SCOPED_TRACE(words.join(' ').toStdString());
        ASSERT_EQ(history(words + QStringList{"--limit", "1"}), 0);
        const QString& out = cli_.out.text;
        EXPECT_FALSE(out.contains(QChar(0x1b)) || out.contains(QChar(0x7f)) ||
                     out.contains(QChar(0x07)))
            << out.toStdString();
        EXPECT_TRUE(
            out.contains(words.value(0) == "--json" ? R"(U\u001b[2J\u007f)" : R"(U\x1b[2J\x7f)"))
            << out.toStdString();
    }
}

// A password in the address is refused (exit 2) without a character of it, and no file is made
// of an address.
TEST_F(CliHistory, AnAddressWithAPasswordIsRefused) {
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    const struct {
        const char* address;
        const char* secret;
    } rows[] = {
        {"postgresql://kivo%3As3cretPW@host/db", "s3cretPW"},
        {"postgres://kivo:s3cretPW@host/db", "s3cretPW"},
        {"postgresql://kivo@host/db?password=s3cretPW", "s3cretPW"},
        {"host=db user=kivo password=s3cretPW", "s3cretPW"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.address);
        EXPECT_EQ(cli_.run({"--history", r.address, "--port", "A", "status"}), 2);
        EXPECT_TRUE(cli_.err.text.contains("give the password in PGPASSWORD or ~/.pgpass"))
            << cli_.err.text.toStdString();
        EXPECT_FALSE(cli_.err.text.contains(r.secret) || cli_.out.text.contains(r.secret));
    }
    EXPECT_EQ(cli_.opened, 0);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"history.sqlite"});
    ASSERT_TRUE(QDir::setCurrent(cwd));
}
