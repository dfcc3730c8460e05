// kivo watch --reference: each note held against a reference note on the simulated acceptor.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "../unit/flash_files.h"
#include "../unit/note_samples.h"
#include "InProcess.h"
#include "dataview/NoteCapture.h"

using namespace kivo;

namespace {

using Samples = dataview::NoteSamples;
using test::bumpNote;
using test::raised;

// Writes ref.csv, made of the header and the given note as note 1, and returns its path. The
// history test's procedure names this same file by its bare name.
QString writeReference(const QString& dir, const Samples& note) {
    return test::writeFile(dir, "ref.csv",
                           dataview::noteCsvHeader() + dataview::noteCsvRows(1, note));
}

// The notes are copied into the hook because it runs later, inside cli.run, after this function
// has returned. The default hook still runs first.
void insertNotesOnViewing(test::InProcessCli& cli, std::vector<Samples> notes) {
    const auto built = cli.io.built;
    cli.io.built = [built, notes](const QString& device, StationHost& host) {
        built(device, host);
        test::insertNotesOnViewing(host, notes);
    };
}

}  // namespace

TEST(CliSensorCheck, EachNoteJudgedAgainstTheReference) {
    QTemporaryDir dir;
    const QString reference = writeReference(dir.path(), bumpNote());
    struct Row {
        const char* name;
        Samples note;
        int exit;
        const char* outcome;
        const char* worst;
    };
    // The expected outcomes imply that a raise of n counts as n/255 of the range. 85 gives 33.3 %,
    // over the 10 % default, so exit 6. 10 on M gives 3.9 %, which passes, but M is still the
    // worst channel.
    const Row rows[] = {
        {"the same note", bumpNote(), 0, "ok", nullptr},
        {"BV a third of the range off", raised(bumpNote(), 2, 85), 6, "check-failed", "BV"},
        {"M a little off", raised(bumpNote(), 8, 10), 0, "ok", "M"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::InProcessCli cli;
        insertNotesOnViewing(cli, {row.note});
        EXPECT_EQ(cli.run({"--json", "--port", "A", "watch", "--reference", reference}), row.exit);
        const QList<QJsonObject> lines = cli.json();
        ASSERT_EQ(lines.size(), 1) << cli.out.text.toStdString();
        const QJsonObject o = lines.front();
        EXPECT_EQ(o["outcome"].toString(), row.outcome);
        EXPECT_EQ(o["notes"].toInt(), 1);
        // A deviation is reported for each of nine channels, whether the check passed or failed.
        EXPECT_EQ(o["deviation"].toObject().keys().size(), 9);
        if (row.worst) {
            EXPECT_EQ(o["worst"].toString(), row.worst);
        }
        if (row.exit == 6) {
            const double off = o["deviation"][row.worst].toDouble();
            EXPECT_GT(off, 25.0);
            // The expected reason is rebuilt from the reported value at one decimal, so the exact
            // percentage need not be fixed here.
            EXPECT_EQ(o["reason"].toString(),
                      QStringLiteral("%1 %2 % off the reference (tolerance 10 %)")
                          .arg(row.worst)
                          .arg(off, 0, 'f', 1));
        } else {
            // The passing rows raise nothing or only M, so TV must show no positive deviation.
            EXPECT_LE(o["deviation"]["TV"].toDouble(), 0.0);
        }
    }
}

TEST(CliSensorCheck, TheTextLineNamesTheWorstChannel) {
    QTemporaryDir dir;
    const QString reference = writeReference(dir.path(), bumpNote());
    test::InProcessCli cli;
    // Only the second note is off, by 60, which is 23.5 % and over the 7.5 % tolerance. The
    // expected text therefore names note 2 and LV.
    insertNotesOnViewing(cli, {bumpNote(), raised(bumpNote(), 4, 60)});
    EXPECT_EQ(cli.run({"--port", "A", "watch", "--reference", reference, "--tolerance", "7.5",
                       "--notes", "2"}),
              6);
    // Stdout and stderr are joined, so the line is found whichever stream carries it.
    const QString all = cli.out.text + cli.err.text;
    EXPECT_TRUE(all.contains(
        QRegularExpression(R"(A: note 2: LV \d+\.\d % off the reference \(tolerance 7\.5 %\))")))
        << all.toStdString();
}

TEST(CliSensorCheck, ABadReferenceIsRefusedBeforeAnyPortOpens) {
    QTemporaryDir dir;
    const QString bad = test::writeFile(dir.path(), "bad.csv", "note,sample,TV\n1,1,300\n");
    const struct {
        QStringList words;
        int exit;
        const char* says;
    } rows[] = {
        {{"--port", "A", "watch", "--reference", bad},
         5,
         "line 2: TV must be a whole number 0 to 255, not \"300\""},
        {{"--port", "A", "watch", "--reference", dir.filePath("none.csv")}, 5, "cannot read"},
        {{"--port", "A", "watch", "--reference", bad, "--tolerance", "x"},
         2,
         "--tolerance takes a percentage from 0 to 100, not \"x\""},
        {{"--port", "A", "watch", "--tolerance", "5"}, 2, "--tolerance needs --reference"},
    };
    // One CLI serves every row, so `opened` counts across all of them, and 0 at the end means no
    // row opened a port. Exit 5 marks a reference that cannot be used, and exit 2 a usage error.
    test::InProcessCli cli;
    for (const auto& row : rows) {
        EXPECT_EQ(cli.run(row.words), row.exit) << row.words.join(' ').toStdString();
        EXPECT_TRUE(cli.err.text.contains(QLatin1String(row.says)))
            << row.words.join(' ').toStdString() << ": " << cli.err.text.toStdString();
    }
    EXPECT_EQ(cli.opened, 0);
}

// Each visit's check keeps its deviations in the history, so a unit's drift shows over its
// visits.
TEST(CliSensorCheck, TheHistoryKeepsEachChecksDeviations) {
    QTemporaryDir dir;
    writeReference(dir.path(), bumpNote());
    const QString procedure = test::writeFile(dir.path(), "final.json", R"({
        "procedure": "final",
        "steps": [{"do": "sensor-check", "reference": "ref.csv", "within": 60}]})");
    const QString history = dir.filePath("history.sqlite");
    // Raises of 0, 20 and 85 give 0 %, 7.8 % and 33.3 %. Only the raise over 50 is expected to
    // fail the run.
    const int offBy[] = {0, 20, 85};  // BV, visit by visit
    for (const int by : offBy) {
        test::InProcessCli cli;
        insertNotesOnViewing(cli, {raised(bumpNote(), 2, by)});
        EXPECT_EQ(
            cli.run({"--history", history, "--port", "A", "run", procedure, "--unit", "UNIT00001"}),
            by > 50 ? 6 : 0)
            << cli.err.text.toStdString();
    }
    test::InProcessCli cli;
    ASSERT_EQ(cli.run({"--history", history, "history", "--unit", "UNIT00001", "--json"}), 0);
    const QList<QJsonObject> entries = cli.json();
    ASSERT_EQ(entries.size(), 3);
    QList<double> bv;  // oldest first
    // The list comes newest first, since front() is the failed third visit, so it is walked in
    // reverse to read oldest first.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const QJsonObject step = (*it)["result"]["steps"][0].toObject();
        EXPECT_EQ(step["do"].toString(), "sensor-check");
        EXPECT_EQ(step["deviation"].toObject().size(), 9);
        bv << step["deviation"]["BV"].toDouble();
    }
    EXPECT_EQ(bv[0], 0.0);
    EXPECT_NEAR(bv[1], 100.0 * 20 / 255, 0.1);
    EXPECT_GT(bv[2], 25.0);
    EXPECT_EQ(entries.front()["outcome"].toString(), "check-failed");
    // The table names the failed check's channel.
    ASSERT_EQ(cli.run({"--history", history, "history", "--unit", "UNIT00001"}), 0);
    // Without --json the history prints a table, whose failed entry names the step and its
    // channel.
    EXPECT_TRUE(cli.out.text.contains("step 1 (sensor-check): BV ")) << cli.out.text.toStdString();
}
