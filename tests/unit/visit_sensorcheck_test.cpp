// A procedure's sensor-check step: checked with the procedure, then run on the simulated acceptor
// on the virtual clock.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTemporaryDir>

#include "flash_files.h"
#include "note_samples.h"
#include "station/StationHost.h"
#include "visit/StationSteps.h"
#include "visit/Visit.h"

using namespace kivo;
using namespace kivo::visit;

namespace {

// The sensor-check step always comes second, after a status step, so problems are reported as
// "step 2" and the checked step is steps[1].
QByteArray procedureWith(const QByteArray& step) {
    return R"({"procedure": "final", "steps": [{"do": "status"}, )" + step + "]}";
}

}  // namespace

TEST(SensorCheckStep, CheckedWithTheProcedureBeforeAnythingIsSent) {
    QTemporaryDir dir;
    const QByteArray csv = test::noteCsv({test::bumpNote()});
    test::writeFile(dir.path(), "ref.csv", csv);
    test::writeFile(dir.path(), "bad.csv", "note,sample,TV\n1,1,0\n");
    // The lowercase hex SHA-256 of ref.csv's contents, the same form the sha256 field takes;
    // otherDigest has the right length but does not match.
    const QByteArray digest = QCryptographicHash::hash(csv, QCryptographicHash::Sha256).toHex();
    const QByteArray otherDigest(64, 'a');
    struct Row {
        QByteArray step;
        Verdict verdict;
        const char* problem;  // empty: the step is sound
    };
    // Missing or out-of-range fields give BadArgument. A reference that cannot be read, that does
    // not load, or whose digest differs gives BadFile. Only the start of each problem is compared,
    // because the rest holds paths and digests.
    const Row rows[] = {
        {R"({"do": "sensor-check", "reference": "ref.csv"})", Verdict::Ok, ""},
        {R"({"do": "sensor-check", "reference": "ref.csv", "sha256": ")" + digest +
             R"(", "tolerance": 7.5, "notes": 3, "within": 30})",
         Verdict::Ok, ""},
        {R"({"do": "sensor-check"})", Verdict::BadArgument,
         "step 2 (sensor-check) reference: missing"},
        {R"({"do": "sensor-check", "reference": "bad.csv"})", Verdict::BadFile,
         "step 2 (sensor-check) reference: "},
        {R"({"do": "sensor-check", "reference": "none.csv"})", Verdict::BadFile,
         "step 2 (sensor-check) reference: cannot read "},
        {R"({"do": "sensor-check", "reference": "ref.csv", "sha256": ")" + otherDigest + R"("})",
         Verdict::BadFile, "step 2 (sensor-check) sha256: ref.csv has the digest "},
        {R"({"do": "sensor-check", "reference": "ref.csv", "tolerance": 101})",
         Verdict::BadArgument,
         "step 2 (sensor-check) tolerance: must be a number from 0 to 100, not 101"},
        {R"({"do": "sensor-check", "reference": "ref.csv", "notes": 1.0})", Verdict::BadArgument,
         "step 2 (sensor-check) notes: must be a whole number from 1 to 1000, not 1.0"},
        {R"({"do": "sensor-check", "reference": "ref.csv", "within": 0})", Verdict::BadArgument,
         "step 2 (sensor-check) within: must be a number from 1 to 86400, not 0"},
        {R"({"do": "sensor-check", "reference": "ref.csv", "file": "x"})", Verdict::BadArgument,
         "step 2 (sensor-check) file: unknown field"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step.toStdString());
        // Paths in the step are resolved against dir.path(), so reference becomes the full path in
        // the temporary folder.
        const ProcedureCheck check = checkProcedureText(procedureWith(row.step), dir.path());
        EXPECT_EQ(check.verdict(), row.verdict);
        if (row.verdict == Verdict::Ok) {
            ASSERT_TRUE(check);
            const Step& step = check.procedure->steps[1];
            EXPECT_EQ(step.kind, StepKind::SensorCheck);
            // The reference notes are loaded while the procedure is checked, before anything is
            // sent to the acceptor.
            EXPECT_TRUE(step.referenceNotes);
            EXPECT_EQ(step.reference, dir.filePath("ref.csv"));
            continue;
        }
        ASSERT_FALSE(check.problems.empty());
        EXPECT_TRUE(check.problems.front().text().startsWith(row.problem))
            << check.problems.front().text().toStdString();
    }
    // The optional fields come through as written, and within is stored as a double.
    const ProcedureCheck twoNotes = checkProcedureText(
        procedureWith(R"({"do": "sensor-check", "reference": "ref.csv", "tolerance": 7.5,)"
                      R"( "notes": 3, "within": 30})"),
        dir.path());
    ASSERT_TRUE(twoNotes);
    const Step& step = twoNotes.procedure->steps[1];
    EXPECT_EQ(step.tolerance, 7.5);
    EXPECT_EQ(step.notes, 3);
    EXPECT_EQ(step.within, 30.0);
}

// Each row starts a host with a virtual clock and one simulated port, queues the notes the
// simulated acceptor will see, finds the acceptor, and then runs the checked procedure through
// stationSteps.
TEST(SensorCheckStep, RunsOnTheVirtualClock) {
    QTemporaryDir dir;
    test::writeFile(dir.path(), "ref.csv", test::noteCsv({test::bumpNote()}));
    const ProcedureCheck check = checkProcedureText(
        procedureWith(R"({"do": "sensor-check", "reference": "ref.csv", "within": 60})"),
        dir.path());
    ASSERT_TRUE(check) << check.problems.front().text().toStdString();
    struct Row {
        const char* name;
        std::vector<dataview::NoteSamples> notes;
        Verdict verdict;
        const char* reason;  // the start of the visit's reason
        const char* worst;
    };
    // The same note passes with TV as the worst channel. The raised note makes RI the worst and
    // exceeds the tolerance. With no note, the step waits out the full 60 s given as within.
    const Row rows[] = {
        {"the same note", {test::bumpNote()}, Verdict::Ok, "", "TV"},
        {"RI a third of the range off",
         {test::raised(test::bumpNote(), 7, 85)},
         Verdict::CheckFailed,
         "step 2 (sensor-check): RI ",
         "RI"},
        {"no note",
         {},
         Verdict::NoResponse,
         "step 2 (sensor-check): no note came within 60 s",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StationHost host(
            StationSetup{.clock = StationSetup::ClockKind::Virtual, .simulatedPort = 1});
        test::insertNotesOnViewing(host, row.notes);
        ASSERT_EQ(findAcceptor(host.station()).verdict, Verdict::Ok);
        std::vector<QString> started;
        StationHooks hooks;
        hooks.stepStarted = [&](int, const Step& s) { started.push_back(stepName(s.kind)); };
        const double start = host.clock().now();
        const VisitResult visit = runVisit(*check.procedure, {.port = "sim"},
                                           stationSteps(host.station(), hooks), host.clock());
        EXPECT_EQ(visit.verdict, row.verdict) << visit.reason.toStdString();
        // An empty expected reason means the visit's reason must be empty.
        EXPECT_TRUE(visit.reason.startsWith(QLatin1String(row.reason)) ||
                    (*row.reason == 0 && visit.reason.isEmpty()))
            << visit.reason.toStdString();
        ASSERT_EQ(visit.steps.size(), 2u);
        const QJsonObject json = toJson(visit)["steps"].toArray()[1].toObject();
        EXPECT_EQ(json["do"].toString(), "sensor-check");
        // When a note was measured, the step reports nine channel deviations and one note in well
        // under 10 virtual seconds. Otherwise the clock must pass the 60 s wait but stay under 70
        // s.
        if (row.worst) {
            EXPECT_EQ(json["worst"].toString(), row.worst);
            EXPECT_EQ(json["deviation"].toObject().size(), 9);
            EXPECT_EQ(json["notes"].toInt(), 1);
            EXPECT_LT(host.clock().now() - start, 10.0);
        } else {
            EXPECT_GE(host.clock().now() - start, 60.0);
            EXPECT_LT(host.clock().now() - start, 70.0);
        }
        if (row.verdict == Verdict::CheckFailed) {
            // The step sets no tolerance, so the reason quotes 10 %, the tolerance used when none
            // is given.
            EXPECT_TRUE(visit.steps[1].reason.endsWith("% off the reference (tolerance 10 %)"))
                << visit.steps[1].reason.toStdString();
        }
    }
}
