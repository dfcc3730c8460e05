/*
 * End-to-end tests that run the kivo command-line tool against kivo-sim processes on
 * pseudo-terminals, then check its printed JSON lines, exit codes, trace files and SQLite history.
 * The fixture gives each test a fresh temporary folder holding a firmware file with its SHA-256
 * digest, a configuration profile and a history path, and procedure() writes procedure files into
 * that folder. sqlValue reads the history file directly, apart from the History class, so stored
 * rows and file integrity are checked as SQLite sees them. stepsOf turns each printed visit into
 * strings that compare in one assertion.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <memory>

#include "../unit/flash_files.h"
#include "KivoRun.h"
#include "SimProcess.h"
#include "history/History.h"

using namespace kivo;
using kivo::test::CliRun;
using kivo::test::runKivo;

namespace {

// One value of a SQLite file, read directly.
QString sqlValue(const QString& file, const QString& statement) {
    // Stays empty if the file will not open, the statement fails or it yields no row, so a failure
    // shows up as a mismatch in the caller's expectation.
    QString value;
    {
        // The inner scope destroys db and q before removeDatabase, because Qt warns when a
        // connection is removed while objects still use it; removing the "direct" name lets the
        // next call add it again.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "direct");
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(statement) && q.next()) value = q.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("direct");
    return value;
}

// A visit's steps as "do:outcome", "+skipped" where skipped.
QStringList stepsOf(const QJsonObject& o) {
    QStringList steps;
    // For example, {"do":"flash","outcome":"ok","skipped":true} becomes "flash:ok+skipped"; an
    // object without a steps array gives an empty list.
    for (const QJsonValue& s : o["steps"].toArray())
        steps << s["do"].toString() + ':' + s["outcome"].toString() +
                     (s["skipped"].toBool() ? "+skipped" : "");
    return steps;
}

class Procedures : public ::testing::Test {
  protected:
    void SetUp() override {
        const QByteArray firmware = test::firmwareBytes();
        test::writeFile(dir_.path(), "K4A106.PDB", firmware);
        // The hex digest is 64 characters long, so a flash step can name the firmware's true
        // digest, and a step with 64 zeros fails to match it.
        digest_ = QString::fromLatin1(
            QCryptographicHash::hash(firmware, QCryptographicHash::Sha256).toHex());
        test::writeFile(dir_.path(), "usa.json", R"({"interface": 6, "ppd": 25, "pulse": "fast",
            "bezel": "on", "security": "high", "way": "all", "bills": [1, 2, 5]})");
        history_ = dir_.filePath("history.sqlite");
    }
    // Writes NAME.json with "procedure" set to the name and the given step objects joined inside
    // the steps array; the returned path's base name equals that name, which the visit test checks
    // against each printed result.
    QString procedure(const QString& name, const QString& steps) {
        return test::writeFile(
            dir_.path(), name + ".json",
            QStringLiteral(R"({"procedure": "%1", "steps": [%2]})").arg(name, steps).toUtf8());
    }
    // Removed with the fixture, so every test starts with no history file and no trace.
    QTemporaryDir dir_;
    QString digest_;
    QString history_;
};
}  // namespace

// Each kind of visit through kivo against kivo-sim on pseudo-terminals: outcome, exit status,
// the steps that ran; a procedure refused before anything is sent opens no port.
TEST_F(Procedures, EachVisitAgainstTheSimulator) {
    const QString status = R"({"do": "status", "model": [1], "faults": "none"})";
    const QString flash =
        QStringLiteral(R"({"do": "flash", "file": "K4A106.PDB", "sha256": "%1"})").arg(digest_);
    const QString config = R"({"do": "config", "profile": "usa.json", "verify": true})";
    const QString code = R"({"do": "code"})";
    // All four kinds of step in order; "packet refused" and "missing unit code" reuse it.
    const QString everything =
        procedure("line", {status + ',' + flash + ',' + config + ',' + code});
    const struct {
        const char* name;
        QList<QStringList> sims;  // kivo-sim's switches, one list per port
        QString procedure;
        bool units;  // --unit DEV=CODE for each port
        int exit;
        const char* outcome;
        // Empty when kivo must refuse the procedure before it sends anything; the loop then
        // expects one printed line and no trace.
        QStringList steps;  // of every port
    } cases[] = {
        {"every step ok on two ports",
         {{}, {}},
         everything,
         true,
         0,
         "ok",
         {"status:ok", "flash:ok", "config:ok", "code:ok"}},
        {"model not allowed",
         {{"--model", "2"}},
         procedure("model", status),
         false,
         6,
         "check-failed",
         {"status:check-failed"}},
        {"faults present",
         {{"--sensor-flags", "01"}},
         procedure("faults", status),
         false,
         6,
         "check-failed",
         {"status:check-failed"}},
        {"flash skipped by revision",
         {{}},
         procedure("skip", status + R"(, {"do": "flash", "file": "K4A106.PDB",
                   "skip_if_revision": "K4A 1.06"})"),
         false,
         0,
         "ok",
         {"status:ok", "flash:ok+skipped"}},
        {"configuration stored otherwise",
         {{"--store-other-config"}},
         procedure("verify", config),
         false,
         6,
         "check-failed",
         {"config:check-failed"}},
        {"packet refused mid-visit",
         {{"--packet-answer", "100:AB"}},
         everything,
         true,
         1,
         "refused",
         {"status:ok", "flash:refused"}},
        {"digest mismatch",
         {{}},
         procedure("digest", QString(flash).replace(digest_, QString(64, '0'))),
         false,
         5,
         "bad-file",
         {}},
        {"missing unit code", {{}}, everything, false, 2, "bad-argument", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<sim::SimProcess>> sims;
        QStringList words{"--json", "--history", history_};
        const QString trace = dir_.filePath("trace.log");
        // The trace and its rotated files are removed first, so the existence check at the end of
        // each case sees only that case's trace.
        for (const QString& f : {trace, trace + ".1", trace + ".2"}) QFile::remove(f);
        words << "--trace" << trace;
        // One simulator per switch list, each added as a --port, so the number of ports equals the
        // number of lists.
        for (const QStringList& switches : c.sims) {
            sims.push_back(std::make_unique<sim::SimProcess>(switches));
            ASSERT_TRUE(sims.back()->ok()) << c.name;
            words << "--port" << sims.back()->device();
        }
        words << "run" << c.procedure;
        // Units are named UNIT00001, UNIT00002 and so on, in port order; the "missing unit code"
        // case leaves them out and expects bad-argument with exit 2.
        if (c.units)
            for (std::size_t i = 0; i < sims.size(); ++i)
                words << "--unit" << sims[i]->device() + "=UNIT0000" + QString::number(i + 1);
        const CliRun r = runKivo(words);
        EXPECT_EQ(r.exit, c.exit) << c.name << ": " << r.err.toStdString();
        const bool sent = !c.steps.isEmpty();
        // With steps one line per port, otherwise a single line: the digest-mismatch case has one
        // port, no steps, and expects exactly one line.
        ASSERT_EQ(r.lines.size(), sent ? static_cast<qsizetype>(sims.size()) : 1) << c.name;
        for (const QJsonObject& o : r.lines) {
            EXPECT_EQ(o["command"].toString(), "run") << c.name;
            EXPECT_EQ(o["outcome"].toString(), c.outcome) << c.name;
            EXPECT_EQ(o["exit"].toInt(), c.exit) << c.name;
            if (!sent) continue;
            EXPECT_EQ(stepsOf(o), c.steps)
                << c.name << ": " << o["reason"].toString().toStdString();
            EXPECT_EQ(o["procedure"].toString(), QFileInfo(c.procedure).baseName()) << c.name;
        }
        // Nothing sent: no port was opened, so no trace was begun.
        EXPECT_EQ(QFile::exists(trace) || QFile::exists(trace + ".1"), sent) << c.name;
    }
    // The two-port visit's results: one entry each, with the unit, the procedure and its digest.
    const QString units = sqlValue(
        history_,
        "SELECT group_concat(unit || ' ' || procedure_name || ' ' || length(digest), ',') FROM "
        "(SELECT * FROM entries WHERE command = 'run' AND outcome = 'ok' AND unit != '' ORDER "
        "BY unit)");
    EXPECT_EQ(units, "UNIT00001 line 64,UNIT00002 line 64");
}

// A kivo killed outright in the middle of a visit leaves every entry written before readable.
TEST_F(Procedures, KilledMidVisitLeavesEveryEarlierEntryReadable) {
    // Three plain status runs on the quick port first give the history three entries, written
    // before the visit starts.
    sim::SimProcess quick, paced({"--paced"});
    ASSERT_TRUE(quick.ok() && paced.ok());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(runKivo({"--history", history_, "--port", quick.device(), "status"}).exit, 0);
    const QString line = procedure(
        "line", QStringLiteral(R"({"do": "status"}, {"do": "flash", "file": "K4A106.PDB"})"));
    QProcess kivo;
    kivo.start(qEnvironmentVariable("KIVO_CLI"),
               {"--json", "--history", history_, "--port", quick.device(), "--port", paced.device(),
                "run", line});
    // The quick port's result is printed after its entry was stored; the paced one flashes on.
    ASSERT_TRUE(kivo.waitForReadyRead(120000));
    const QJsonObject first = QJsonDocument::fromJson(kivo.readLine()).object();
    EXPECT_EQ(first["port"].toString(), quick.device());
    EXPECT_EQ(first["outcome"].toString(), "ok");
    // QProcess::kill sends SIGKILL, so kivo gets no chance to finish or close the history; that is
    // why a CrashExit is expected.
    kivo.kill();
    ASSERT_TRUE(kivo.waitForFinished(20000));
    EXPECT_EQ(kivo.exitStatus(), QProcess::CrashExit);

    EXPECT_EQ(sqlValue(history_, "PRAGMA integrity_check"), "ok");
    history::History h(*history::parseLocation(history_).location, {"kivo", "1.06", {}});
    const auto all = h.list({});
    ASSERT_TRUE(all.problem.isEmpty()) << all.problem.toStdString();
    // Four rows: the three status entries and the quick port's run; the paced port's visit never
    // reached the history.
    ASSERT_EQ(all.rows.size(), 4u);
    // The run is listed first although it was stored last, so list({}) is expected to return the
    // newest entry first.
    EXPECT_EQ(all.rows[0].command, "run");
    EXPECT_EQ(all.rows[0].port, quick.device());
    EXPECT_EQ(all.rows[0].result["steps"].toArray().size(), 2);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(all.rows[static_cast<std::size_t>(i)].command, "status");
}

// Two kivo processes (a hundred ports each, every one missing) and a writer in this process
// store their entries at once: every one is kept, the file sound.
TEST_F(Procedures, TwoKivoProcessesAndOneInProcessWriterAtOnce) {
    // Every port path is missing, so each kivo process prints one line per port, stores a
    // port-error entry for each, and exits with 3.
    constexpr int kEach = 100;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const char* tag : {"x", "y"}) {
        QStringList words{"--json", "--history", history_};
        for (int i = 0; i < kEach; ++i)
            words << "--port" << QStringLiteral("/dev/kivo-missing-%1-%2").arg(tag).arg(i);
        words << "status";
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->start(qEnvironmentVariable("KIVO_CLI"), words);
    }
    {
        // The in-process writer works while both kivo processes are running; its scope closes it
        // before the counts are read.
        history::History h(*history::parseLocation(history_).location, {"kivo", "1.06", {}});
        for (int i = 0; i < kEach; ++i)
            h.add({.port = "in-process", .command = "status", .outcome = "ok"});
        // Zero pending means every in-process entry was stored despite the other writers;
        // takeProblem supplies the reason when some were not.
        EXPECT_EQ(h.pending(), 0) << h.takeProblem().toStdString();
    }
    for (auto& w : writers) {
        ASSERT_TRUE(w->waitForFinished(120000));
        EXPECT_EQ(w->exitCode(), 3) << w->readAllStandardError().toStdString();
        EXPECT_EQ(w->readAllStandardOutput().count('\n'), kEach);
    }
    // 300 entries in all: 100 from each kivo process and 100 from this process, with only the 200
    // from kivo being port errors.
    EXPECT_EQ(sqlValue(history_, "SELECT COUNT(*) FROM entries"), QString::number(3 * kEach));
    EXPECT_EQ(sqlValue(history_, "SELECT COUNT(*) FROM entries WHERE outcome = 'port-error'"),
              QString::number(2 * kEach));
    EXPECT_EQ(sqlValue(history_, "PRAGMA integrity_check"), "ok");
}
