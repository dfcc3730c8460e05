// The sensor check against kivo-sim over a pseudo-terminal: a reference captured from the
// simulator's own notes with `kivo watch --csv`, the next note held against it, the same reference
// with one channel moved, and a procedure's check that no note reaches in time.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>

#include "../unit/flash_files.h"
#include "KivoRun.h"
#include "SimProcess.h"

using namespace kivo;
using kivo::test::CliRun;
using kivo::test::runKivo;

namespace {
// The CSV with `shift` added to every sample of one channel (kept within 0..255).
QByteArray withChannelMoved(const QByteArray& csv, const QByteArray& channel, int shift) {
    QList<QByteArray> lines = csv.split('\n');
    const int column = static_cast<int>(lines.front().trimmed().split(',').indexOf(channel));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QList<QByteArray> cells = lines[i].split(',');
        if (column < 0 || cells.size() <= column) continue;
        const int moved = std::clamp(cells[column].trimmed().toInt() + shift, 0, 255);
        cells[column] = QByteArray::number(moved);
        lines[i] = cells.join(',');
    }
    return lines.join('\n');
}
}  // namespace

// Each run has a simulator of its own: the tool never ends viewing mode, and a simulator left
// in it inserts its notes into the next run's search.
TEST(SensorCheckPty, AgainstTheSimulatorsNotes) {
    QTemporaryDir dir;
    const auto watch = [](const QStringList& words) {
        sim::SimProcess sim({"--note-every", "0.3"});
        EXPECT_TRUE(sim.ok()) << sim.error().toStdString();
        return runKivo(QStringList{"--port", sim.device()} + words, 30000);
    };
    const QString reference = dir.filePath("reference.csv");
    const CliRun captured = watch({"watch", "--notes", "2", "--csv", reference});
    ASSERT_EQ(captured.exit, 0) << captured.err.toStdString();

    const CliRun same = watch({"--json", "watch", "--reference", reference});
    EXPECT_EQ(same.exit, 0) << same.err.toStdString();
    ASSERT_EQ(same.lines.size(), 1);
    EXPECT_EQ(same.lines[0]["outcome"].toString(), "ok");
    EXPECT_EQ(same.lines[0]["deviation"].toObject().size(), 9);

    QFile original(reference);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QString moved =
        test::writeFile(dir.path(), "moved.csv", withChannelMoved(original.readAll(), "BV", 80));
    const CliRun off = watch({"watch", "--reference", moved});
    EXPECT_EQ(off.exit, 6) << off.err.toStdString();
    ASSERT_EQ(off.lines.size(), 0);  // a text line, not JSON
    const CliRun offJson = watch({"--json", "watch", "--reference", moved});
    EXPECT_EQ(offJson.exit, 6);
    ASSERT_EQ(offJson.lines.size(), 1);
    EXPECT_EQ(offJson.lines[0]["outcome"].toString(), "check-failed");
    EXPECT_EQ(offJson.lines[0]["worst"].toString(), "BV");
    EXPECT_TRUE(offJson.lines[0]["reason"].toString().startsWith("BV ") ||
                offJson.lines[0]["text"].toString().startsWith("BV "))
        << offJson.lines[0]["reason"].toString().toStdString();

    // No note within the step's time: a simulator that inserts none.
    sim::SimProcess quiet;
    ASSERT_TRUE(quiet.ok());
    const QString procedure =
        test::writeFile(dir.path(), "check.json",
                        QStringLiteral(R"({"procedure":"K4 sensors","steps":[{"do":"status"},)"
                                       R"({"do":"sensor-check","reference":"%1","within":2}]})")
                            .arg(reference)
                            .toUtf8());
    const CliRun none = runKivo({"--json", "--port", quiet.device(), "run", procedure}, 30000);
    EXPECT_EQ(none.exit, 4) << none.err.toStdString();
    ASSERT_EQ(none.lines.size(), 1);
    EXPECT_EQ(none.lines[0]["outcome"].toString(), "no-response");
    EXPECT_TRUE(none.lines[0]["reason"].toString().contains("no note came within 2 s"))
        << none.lines[0]["reason"].toString().toStdString();
}
