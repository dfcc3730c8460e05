#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>
#include <functional>

#include "../unit/flash_files.h"
#include "InProcess.h"

using namespace kivo;

// Each way a flash run can end, through the whole command line: outcome, exit status, reason.
TEST(CliOutcomes, EachFlashEndingHasItsVerdict) {
    QTemporaryDir dir;
    const QString file = test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    const struct {
        const char* name;
        std::function<void(sim::Faults&)> fault;
        const char* outcome;
        int exit;
        const char* reason;
    } rows[] = {
        {"verified", [](sim::Faults&) {}, "ok", 0, ""},
        {"start refused", [](sim::Faults& f) { f.startAnswer = 0xAB; }, "refused", 1,
         "the program start was refused with AB"},
        {"start silent", [](sim::Faults& f) { f.startAnswer = -1; }, "no-response", 4,
         "no response to the program start"},
        {"packet error", [](sim::Faults& f) { f.packetAnswers[7] = {0xAB}; }, "refused", 1,
         "error reported at packet 7"},
        {"packet silent", [](sim::Faults& f) { f.silentFromPacket = 7; }, "no-response", 4,
         "no response to packet 7"},
        {"verify refused", [](sim::Faults& f) { f.verifyAnswer = 0xAB; }, "refused", 1,
         "the verify was refused with AB"},
        {"verify silent", [](sim::Faults& f) { f.verifyAnswer = -1; }, "no-response", 4,
         "no response to the verify"},
    };
    for (const auto& row : rows) {
        test::InProcessCli cli;
        row.fault(cli.acceptor("A").faults);
        EXPECT_EQ(cli.run({"--json", "--port", "A", "flash", file}), row.exit) << row.name;
        const QList<QJsonObject> lines = cli.json();
        ASSERT_EQ(lines.size(), 1) << row.name;
        EXPECT_EQ(lines[0]["outcome"].toString(), row.outcome) << row.name;
        EXPECT_EQ(lines[0]["exit"].toInt(), row.exit) << row.name;
        EXPECT_EQ(lines[0]["reason"].toString(), row.reason) << row.name;
    }
}

// A status report with faults is not ok; the faults are the fault's words, and nothing the
// acceptor sends reaches the terminal as a control sequence.
TEST(CliOutcomes, StatusFaultsAndForeignTextAreSafe) {
    test::InProcessCli cli;
    sim::AcceptorModel& acceptor = cli.acceptor("A");
    acceptor.status.sensorFlags = 0x01;
    EXPECT_EQ(cli.run({"--json", "--port", "A", "status"}), 1);
    const QList<QJsonObject> lines = cli.json();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]["outcome"].toString(), "faults");
    EXPECT_EQ(lines[0]["faults"].toArray(), QJsonArray{"Right Front IR Sensor is Blocked"});

    acceptor.status.sensorFlags = 0;
    acceptor.status.revisionFirst = {'\x1b', '[', '2'};
    EXPECT_EQ(cli.run({"--port", "A", "status"}), 0);
    EXPECT_FALSE(cli.out.text.contains(QChar(0x1b))) << cli.out.text.toStdString();
    EXPECT_TRUE(cli.out.text.contains("\\x1b[2")) << cli.out.text.toStdString();
}

// A record that cannot be kept is named, and the run is not ok although the unit is.
TEST(CliOutcomes, ARecordThatCannotBeWrittenIsNamed) {
    test::InProcessCli cli;
    EXPECT_EQ(cli.run({"--record", "/dev/full", "--port", "A", "status"}), 1);
    EXPECT_TRUE(cli.err.text.contains("the record file /dev/full cannot be written"))
        << cli.err.text.toStdString();
    EXPECT_TRUE(cli.out.text.contains("no errors"));
}
