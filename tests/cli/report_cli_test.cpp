/*
 * Tests the report command, which turns one unit's entries in the history into a PDF file or a
 * single JSON line. The fixture builds a real history in a temporary SQLite file by running,
 * through the in-process command line, a procedure, a code command and a procedure whose check
 * fails, so each test starts from three entries for one unit. The PDF checks read the file's text
 * with pdftotext and are skipped when that program is not found on the PATH. The JSON form is
 * compared key by key with the history command's own output. A separate test fills a history with
 * 1,000 entries directly and only prints how long the reports take.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "../unit/flash_files.h"
#include "InProcess.h"
#include "history/History.h"
#include "report/ServiceReport.h"

using namespace kivo;

namespace {

// The unit code that every fixture visit is tagged with and that every report asks for.
const char* const kUnit = "K4A000119";
// Four steps: status, a flash of the firmware file SetUp writes into the same folder, a config
// send with verify, and code. Together they give the report a flash, a configuration and a
// procedure to show.
const char* const kProcedure = R"({
    "procedure": "line",
    "steps": [
        {"do": "status"},
        {"do": "flash", "file": "K4A106.PDB"},
        {"do": "config", "settings": {"interface": 1, "ppd": 25, "pulse": "fast", "bezel": "on",
         "security": "high", "way": "all", "bills": [1, 2, 5]}, "verify": true},
        {"do": "code"}
    ]})";

// Returns an empty array when the file cannot be opened, so a missing file fails the prefix and
// equality checks instead of aborting.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A PDF's text as pdftotext reads it; empty when it cannot be read.
QString pdfText(const QString& path) {
    // Waits up to 30 seconds. A timeout or a non-zero exit gives an empty string, so the contains
    // checks then fail and print the empty text.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool havePdfToText() {
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty();
}

// A unit's history made by real visits on the simulated acceptor: a visit of the line procedure
// on port A, the code stored again there, and a visit on port B whose model check failed.
class CliReport : public ::testing::Test {
  protected:
    // The order of steps matters. The firmware must exist before the line procedure flashes it,
    // and each run adds one entry to the same file, so the tests see three entries. The k6-line
    // run must end with exit 6, the check-failed status, which puts a failed entry on port B into
    // the history.
    void SetUp() override {
        history_ = dir_.filePath("history.sqlite");
        test::writeFile(dir_.path(), "K4A106.PDB", test::firmwareBytes());
        const QString procedure = test::writeFile(dir_.path(), "line.json", kProcedure);
        ASSERT_EQ(
            cli_.run({"--history", history_, "--port", "A", "run", procedure, "--unit", kUnit}), 0)
            << cli_.err.text.toStdString();
        ASSERT_EQ(cli_.run({"--history", history_, "--port", "A", "code", kUnit}), 0);
        const QString k6 = test::writeFile(
            dir_.path(), "k6-line.json",
            R"({"procedure": "k6-line", "steps": [{"do": "status", "model": [5]}]})");
        ASSERT_EQ(cli_.run({"--history", history_, "--port", "B", "run", k6, "--unit", kUnit}), 6);
    }
    // Every report call goes to the fixture's history; the remaining words follow "report".
    int report(const QStringList& words) {
        return cli_.run(QStringList{"--history", history_, "report"} + words);
    }
    // Uses EXPECT rather than ASSERT because the function returns a value. If no line came back,
    // value(0) gives an empty object and the caller's checks fail on that.
    QJsonObject reportJson() {
        EXPECT_EQ(report({"--unit", kUnit, "--json"}), 0) << cli_.err.text.toStdString();
        const QList<QJsonObject> lines = cli_.json();
        EXPECT_EQ(lines.size(), 1);
        return lines.value(0);
    }
    QTemporaryDir dir_;
    QString history_;
    test::InProcessCli cli_;
};

}  // namespace

// The PDF holds, as text, the unit, the firmware revision it runs, each command and outcome.
TEST_F(CliReport, PdfTextHoldsTheUnitItsFirmwareAndEveryEntry) {
    if (!havePdfToText()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const QString pdf = dir_.filePath("unit.pdf");
    ASSERT_EQ(report({"--unit", kUnit, "-o", pdf}), 0) << cli_.err.text.toStdString();
    EXPECT_TRUE(cli_.out.text.contains(pdf));
    ASSERT_TRUE(readAll(pdf).startsWith("%PDF-"));
    const QString text = pdfText(pdf);
    for (const char* expected : {kUnit, "Kivo K4 K4A 1.06", "K4A 1.06", "run line", "run k6-line",
                                 "code", "ok", "check-failed", "Last flash", "Configuration",
                                 "Standard Pulse", "Service technician", "Customer", "Page 1 of 1"})
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected << "\n"
                                                            << text.toStdString();
    // Each entry's row, once: its time, port, command and outcome.
    const QJsonArray entries = reportJson()["entries"].toArray();
    // The three entries are the fixture's three runs. A table row is any line that starts with a
    // date and an hour; their count must equal the entry count, so no entry is missing or printed
    // twice.
    ASSERT_EQ(entries.size(), 3);
    QStringList rows;
    for (const QString& line : text.split('\n'))
        if (QRegularExpression("^\\s*\\d{4}-\\d\\d-\\d\\d \\d\\d:").match(line).hasMatch())
            rows << line.simplified();
    ASSERT_EQ(rows.size(), entries.size()) << text.toStdString();
    // For each entry, its row is rebuilt from the time in the report's wording, the program, the
    // port, the command with any procedure name appended, and the outcome. The row is matched as a
    // prefix because more columns may follow. Erasing the matched row stops two entries from
    // claiming the same line.
    for (const QJsonValue v : entries) {
        const QJsonObject e = v.toObject();
        const QString time =
            report::timeWords(QDateTime::fromString(e["time"].toString(), Qt::ISODateWithMs));
        QString command = e["command"].toString();
        if (!e["procedure"].toString().isEmpty()) command += ' ' + e["procedure"].toString();
        const QString row = QStringList{time, e["program"].toString(), e["port"].toString(),
                                        command, e["outcome"].toString()}
                                .join(' ');
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&](const QString& r) { return r.startsWith(row); });
        ASSERT_NE(found, rows.end()) << row.toStdString() << "\n" << text.toStdString();
        rows.erase(found);
    }
}

// The JSON form says what the PDF says: the header's facts, the state, every entry as the history
// keeps it.
TEST_F(CliReport, JsonSaysWhatThePdfSays) {
    const QJsonObject json = reportJson();
    EXPECT_EQ(json["unit"].toString(), kUnit);
    EXPECT_EQ(json["revision"].toString(), "Kivo K4 K4A 1.06");
    EXPECT_EQ(json["model_name"].toString(), "Kivo K4");
    EXPECT_EQ(json["status"]["firmware"].toString(), "K4A 1.06");
    EXPECT_EQ(json["configuration"]["how"].toString(), "read");
    EXPECT_EQ(json["configuration"]["settings"]["ppd"].toInt(), 25);
    EXPECT_EQ(json["configuration"]["words"]["bills"].toString(), "1, 2, 5");
    EXPECT_EQ(json["flash"]["outcome"].toString(), "ok");
    EXPECT_EQ(json["flash"]["image_sha256"].toString().size(), 64);
    ASSERT_EQ(json["procedures"].toArray().size(), 2);
    EXPECT_EQ(json["procedures"][0]["name"].toString(), "line");

    // The entries are the history's, oldest first.
    ASSERT_EQ(cli_.run({"--history", history_, "history", "--unit", kUnit, "--json"}), 0);
    // The history command lists entries newest first, and the report lists them oldest first.
    // Reversing the list lets index i be compared directly.
    QList<QJsonObject> kept = cli_.json();
    std::reverse(kept.begin(), kept.end());
    const QJsonArray entries = json["entries"].toArray();
    ASSERT_EQ(entries.size(), kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i)
        for (const char* key : {"time", "host", "program", "port", "command", "procedure", "digest",
                                "outcome", "exit", "reason"})
            EXPECT_EQ(entries[i].toObject().value(key), kept[i].value(key)) << i << " " << key;
    // The first and last visit must be the times of the oldest and the newest entry.
    EXPECT_EQ(json["first_visit"], entries.first()["time"]);
    EXPECT_EQ(json["last_visit"], entries.last()["time"]);

    // The skip comes after the JSON checks, so those still run on machines without pdftotext.
    if (!havePdfToText()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const QString pdf = dir_.filePath("unit.pdf");
    ASSERT_EQ(report({"--unit", kUnit, "-o", pdf}), 0);
    const QString text = pdfText(pdf);
    // Every header fact in the JSON form, including the image and procedure digests, the version
    // and the host, must also appear in the PDF text.
    for (const QString& fact :
         {json["revision"].toString(), json["status"]["firmware"].toString(),
          json["flash"]["image_sha256"].toString(), json["procedures"][0]["digest"].toString(),
          json["version"].toString(), json["host"].toString()})
        EXPECT_TRUE(text.contains(fact)) << fact.toStdString();
    for (const char* time : {"first_visit", "last_visit"})
        EXPECT_TRUE(text.contains(
            report::timeWords(QDateTime::fromString(json[time].toString(), Qt::ISODateWithMs))))
            << time;
    // Every configuration setting in words, such as "1, 2, 5" for bills, must appear in the PDF.
    for (const QJsonValue w : json["configuration"]["words"].toObject())
        EXPECT_TRUE(text.contains(w.toString())) << w.toString().toStdString();
}

// A unit without entries makes no file; an existing file is replaced only with --force; without
// -o the file is CODE-YYYY-MM-DD.pdf in the current folder.
TEST_F(CliReport, WritesOnlyWhatItShould) {
    // An unknown unit, or a --since day after every entry, ends with status 1 and writes no file.
    const QString none = dir_.filePath("none.pdf");
    EXPECT_EQ(report({"--unit", "K4A999999", "-o", none}), 1);
    EXPECT_TRUE(cli_.err.text.contains("no entries for unit \"K4A999999\""))
        << cli_.err.text.toStdString();
    EXPECT_FALSE(QFile::exists(none));
    EXPECT_EQ(report({"--unit", kUnit, "--since", "2999-01-01", "-o", none}), 1);
    EXPECT_FALSE(QFile::exists(none));

    // Without --force, an existing file is refused with status 1 and its bytes stay unchanged.
    const QString kept = test::writeFile(dir_.path(), "kept.pdf", "the customer's copy");
    EXPECT_EQ(report({"--unit", kUnit, "-o", kept}), 1);
    EXPECT_TRUE(cli_.err.text.contains("\"" + kept + "\" exists; --force replaces it"))
        << cli_.err.text.toStdString();
    EXPECT_EQ(readAll(kept), "the customer's copy");
    EXPECT_EQ(report({"--unit", kUnit, "-o", kept, "--force"}), 0) << cli_.err.text.toStdString();
    EXPECT_TRUE(readAll(kept).startsWith("%PDF-"));

    // The current folder is switched so that the file with the default name lands in the temporary
    // folder. It is restored before any check, so a failing check cannot leave the process in that
    // folder.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    const int status = report({"--unit", kUnit});
    QDir::setCurrent(before);
    EXPECT_EQ(status, 0) << cli_.err.text.toStdString();
    EXPECT_TRUE(readAll(dir_.filePath(report::defaultFileName(kUnit, QDate::currentDate())))
                    .startsWith("%PDF-"));

    // Wrong usage is refused with status 2 and a message that names the rule broken.
    const struct {
        QStringList words;
        const char* says;
    } refused[] = {
        {{}, "report takes --unit CODE"},
        {{"--unit", kUnit, "--since", "yesterday"}, "--since takes a day"},
        {{"--unit", kUnit, "--json", "-o", none}, "not with -o"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(report(r.words), 2) << r.says;
        EXPECT_TRUE(cli_.err.text.contains(QLatin1String(r.says))) << cli_.err.text.toStdString();
    }
    // With the history set to none there is nothing to report from, which also counts as a usage
    // error.
    EXPECT_EQ(cli_.run({"--history", "none", "report", "--unit", kUnit}), 2);

    // The history is never replaced by its own report, by its name or a link to it, --force or
    // not.
    const QByteArray history = readAll(history_);
    const QString link = dir_.filePath("link.pdf");
    // A symbolic link to the history, so the refusal must compare the resolved file and not only
    // the path given.
    ASSERT_TRUE(QFile::link(history_, link));
    for (const QString& output : {history_, link}) {
        EXPECT_EQ(report({"--unit", kUnit, "-o", output, "--force"}), 2) << output.toStdString();
        EXPECT_TRUE(cli_.err.text.contains("is the history file \"" + history_ + "\""))
            << cli_.err.text.toStdString();
    }
    // The history's bytes are unchanged after both attempts with --force.
    EXPECT_EQ(readAll(history_), history);
    EXPECT_EQ(report({"--unit", kUnit, "--json"}), 0);  // still a history
}

// The figure: a report of a unit with 1,000 entries, timed (not judged).
TEST(CliReportFigure, ThousandEntries) {
    QTemporaryDir dir;
    const QString file = dir.filePath("history.sqlite");
    {
        // The block scope closes this History before the command line opens the same file.
        history::History h(*history::parseLocation(file).location, {"kivo", "1.06", "bench-1"});
        const QDateTime start = QDateTime::fromString("2026-01-05T08:00:00Z", Qt::ISODate);
        const QJsonObject status{{"do", "status"},
                                 {"outcome", "ok"},
                                 {"model", 1},
                                 {"revision", "Kivo K4 K4A 1.06"},
                                 {"firmware", "K4A 1.06"},
                                 {"faults", QJsonArray()}};
        // Entries are five minutes apart, and the ports cycle through four names. Every i with i %
        // 7 == 3 (3, 10, 17 and so on) fails, which gives 143 refused entries out of 1,000. The
        // digests cycle through six repeated letters.
        for (int i = 0; i < 1000; ++i) {
            const bool failed = i % 7 == 3;
            h.add({.time = start.addSecs(i * 300),
                   .program = "kivo",
                   .port = "/dev/ttyUSB" + QString::number(i % 4),
                   .unit = kUnit,
                   .command = "run",
                   .procedure = "line",
                   .digest = QString(64, QLatin1Char('a' + i % 6)),
                   .outcome = failed ? "refused" : "ok",
                   .exit = failed ? 1 : 0,
                   .reason = failed ? "step 2 (flash): error reported at packet 100" : "",
                   .result = QJsonObject{{"steps", QJsonArray{status}}}});
        }
        // A pending count of 0 means every entry was stored; takeProblem gives the reason when it
        // was not.
        ASSERT_EQ(h.pending(), 0) << h.takeProblem().toStdString();
    }
    test::InProcessCli cli;
    const QString pdf = dir.filePath("unit.pdf");
    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(cli.run({"--history", file, "report", "--unit", kUnit, "-o", pdf}), 0)
        << cli.err.text.toStdString();
    const qint64 pdfMs = timer.elapsed();
    timer.restart();
    ASSERT_EQ(cli.run({"--history", file, "report", "--unit", kUnit, "--json"}), 0);
    const qint64 jsonMs = timer.elapsed();
    // The page count is the number of form feeds, which pdftotext writes after each page; "?" is
    // printed when the text could not be read.
    const QString text = havePdfToText() ? pdfText(pdf) : QString();
    std::cout << "[ figure ] report of 1,000 entries: PDF " << pdfMs << " ms ("
              << QFileInfo(pdf).size() / 1024 << " KiB, "
              << (text.isEmpty() ? QString("?") : QString::number(text.count('\f'))).toStdString()
              << " pages), JSON " << jsonMs << " ms\n";
}
