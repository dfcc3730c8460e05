/*
 * Tests the command-line front end, run in process through InProcessCli with simulated acceptors
 * on a virtual clock. A table of argument rows fixes each command line's exit status, a phrase its
 * output must contain, and whether any port was opened or written to: usage refusals exit 2,
 * unusable firmware files 5, and an empty port list 3. Further tests check that one device under
 * two names counts as one port, that printing a parse and parsing it again is stable, which
 * command lines draw pages, and that every command table entry runs either on ports or alone.
 */
#include "cli/Arguments.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "../unit/flash_files.h"
#include "InProcess.h"

using namespace kivo;

// Every argument row: its exit status, what standard error or output says, and whether any port
// was opened.
TEST(CliArguments, EachRowExitsSaysAndSendsAsItShould) {
    // The folder and its files go away when the test ends; good and cut are written by the
    // unit-test helpers, while missing is only a path that is never created.
    QTemporaryDir dir;
    const QString good = test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    const QString cut = test::writeFile(dir.path(), "CUT.PDB", test::firmwareBytes(1000));
    const QString missing = dir.filePath("NONE.PDB");
    // says is searched for in standard output when exit is 0, else in standard error; sent must
    // match both whether a port was opened and whether anything was written.
    const struct {
        QStringList words;
        int exit;
        const char* says;  // in standard error, else standard output
        bool sent;
    } rows[] = {
        {{"config", "send", "--ppd", "abc"},
         2,
         "--ppd takes a whole number from 0 to 127, not \"abc\"",
         false},
        {{"config", "send", "--ppd", "12x"}, 2, "--ppd takes a whole number", false},
        {{"config", "send", "--ppd", "12.5"}, 2, "--ppd takes a whole number", false},
        {{"config", "send", "--ppd", "-1"}, 2, "--ppd takes a whole number", false},
        {{"config", "send", "--ppd", "128"}, 2, "not \"128\"", false},
        {{"config", "send", "--ppd", ""}, 2, "--ppd takes a whole number", false},
        {{"config", "send", "--ppd"}, 2, "--ppd takes a value", false},
        {{"config", "send", "--ppd", "1", "--ppd", "2"}, 2, "--ppd is given twice", false},
        {{"config", "send", "--interface", "0"},
         2,
         "--interface takes a whole number from 1 to 11",
         false},
        {{"config", "send", "--interface", "12"}, 2, "--interface takes", false},
        {{"config", "send", "--pulse", "medium"},
         2,
         "--pulse takes fast or slow, not \"medium\"",
         false},
        {{"config", "send", "--way", "ALL"}, 2, "--way takes all or one", false},
        {{"config", "send", "--bills", "0,13"}, 2, "--bills takes bill numbers 1 to 12", false},
        {{"config", "send", "--bills", "1,1"}, 2, "not \"1,1\"", false},
        {{"config", "send", "--bills", "1,,2"}, 2, "--bills takes", false},
        {{"config", "send", "--bills", "1, 2"}, 2, "--bills takes", false},
        {{"config", "send", "--bills", "junk"}, 2, "--bills takes", false},
        {{"config", "send", "extra"}, 2, "config send takes options only", false},
        {{"config", "write"}, 2, "config takes read or send, not \"write\"", false},
        {{"watch", "--notes", "0"}, 2, "--notes takes a whole number from 1, not \"0\"", false},
        {{"watch", "--csv"}, 2, "--csv takes a value", false},
        {{"calibrate", "Z"}, 2, "calibrate takes one step letter from B to I, not \"Z\"", false},
        {{"calibrate", "A"}, 2, "calibrate takes one step letter", false},
        {{"calibrate"}, 2, "calibrate takes one step letter from B to I", false},
        {{"calibrate", "B", "C"}, 2, "not also \"C\"", false},
        {{"code", "AB"},
         2,
         "code takes nine Latin-1 characters without outer blanks, not \"AB\"",
         false},
        {{"code", " ABCDEFGH"}, 2, "without outer blanks", false},
        {{"code", QStringLiteral("ABCDEFGH\u20AC")}, 2, "nine Latin-1 characters", false},
        {{"code", "ABC\x1b[2JXYZ"}, 2, "\\x1b[2JXYZ", false},
        {{"status", "now"}, 2, "status takes no arguments", false},
        {{"reboot"}, 2, "unknown command \"reboot\"", false},
        {{"--verbose", "status"}, 2, "unknown option \"--verbose\"", false},
        {{"status", "--json"}, 2, "status takes no arguments", false},
        {{}, 2, "no command given", false},
        {{"--port", "socket://", "status"}, 2, "--port takes socket://HOST:PORT", false},
        {{"--port", "socket://host", "status"}, 2, "--port takes socket://HOST:PORT", false},
        {{"--port", "socket://host:0", "status"}, 2, "--port takes socket://HOST:PORT", false},
        {{"--port", "socket://host:70000", "status"}, 2, "--port takes socket://HOST:PORT", false},
        {{"--port", "socket://host:80/x", "status"}, 2, "--port takes socket://HOST:PORT", false},
        {{"--port", "rfc2217://host", "status"}, 2, "--port takes rfc2217://HOST:PORT", false},
        {{"--port", "telnet://host:80", "status"}, 2, "--port takes a device", false},
        {{"--port", "usb:", "status"}, 2, "usb: with the adapter's serial number", false},
        {{"--port", "", "status"}, 2, "--port takes a port name", false},
        {{"--port", "A", "--port", "A", "status"}, 2, "is given twice", false},
        {{"--record"}, 2, "--record takes a file name", false},
        {{"flash"}, 2, "flash takes one firmware file", false},
        {{"--port", "A", "flash", missing}, 5, "NONE.PDB", false},
        {{"--port", "A", "flash", cut}, 5, "CUT.PDB", false},
        {{"--port", "A", "flash", dir.path()}, 5, "folder", false},
        {{"--port", "A", "--trace", good, "flash", good}, 2, "is the input file", false},
        {{"--port", "A", "--record", dir.filePath("no/such/dir/r.jsonl"), "status"},
         2,
         "cannot write",
         false},
        {{"-h"}, 0, "usage: kivo", false},
        {{"--help"}, 0, "usage: kivo", false},
        {{"help"}, 0, "usage: kivo", false},
        {{"help", "config", "send"}, 0, "usage: kivo [OPTIONS] config send [--interface N]", false},
        {{"flash", "--help"}, 0, "usage: kivo [OPTIONS] flash FILE", false},
        {{"help", "frobnicate"}, 2, "unknown command \"frobnicate\"", false},
        {{"--version"}, 0, "kivo 1.06", false},
        {{"--port", "A", "config", "send", "--ppd", "25", "--bills", "1,2,5"},
         0,
         "Config OK",
         true},
        {{"--port", "A", "code", "--", "-ABCDEFGH"}, 0, "Code Stored", true},
    };
    // One InProcessCli serves every row: run clears out and err each time and the counters are
    // zeroed below, so each row is judged on its own output, while acceptor models kept by port
    // name carry over between rows.
    test::InProcessCli cli;
    for (const auto& row : rows) {
        // Labels every failing expectation with the row's words; the empty row prints as an empty
        // string.
        const QString where = row.words.join(' ');
        // Zeroed per row so a refusal is measured alone; a row such as --port A flash NONE.PDB
        // exits 5 with opened still 0.
        cli.opened = 0;
        cli.writes = 0;
        // For example, config send --ppd 128 must exit 2 with not "128" in standard error, and
        // neither open nor write to a port.
        EXPECT_EQ(cli.run(row.words), row.exit) << where.toStdString();
        // Exit 0 rows read standard output (help, version, Config OK, Code Stored); every other
        // exit, the flash-file rows with 5 included, reads standard error.
        const QString& text = row.exit == 0 ? cli.out.text : cli.err.text;
        EXPECT_TRUE(text.contains(QString::fromUtf8(row.says)))
            << where.toStdString() << " said: " << text.toStdString();
        // Only the last two rows send: they open port A and write through the simulated line's
        // onWrite hook, which counts writes. The row naming the good firmware as both --trace and
        // input must exit 2, and the size check after the loop shows the file still holds
        // kFileLength bytes.
        EXPECT_EQ(cli.opened > 0, row.sent) << where.toStdString();
        EXPECT_EQ(cli.writes > 0, row.sent) << where.toStdString();
    }
    // The firmware file named as the trace was left as it was.
    EXPECT_EQ(QFileInfo(good).size(), test::kFileLength);
}

// An empty port list is said and is a port failure; nothing is opened.
// One device under two names (a symbolic link) is one port given twice: refused before any is
// opened, as the same name twice is.
TEST(CliArguments, OneDeviceUnderTwoNamesIsOnePort) {
    // The link names /dev/null under a second path, so the two --port values differ as text and
    // match only once resolved.
    QTemporaryDir dir;
    const QString link = dir.filePath("fixture1");
    ASSERT_TRUE(QFile::link("/dev/null", link));
    test::InProcessCli cli;
    // Refused as a usage error with exit 2, the message naming the other spelling, and no port
    // opened.
    EXPECT_EQ(cli.run({"--port", "/dev/null", "--port", link, "status"}), 2);
    EXPECT_TRUE(cli.err.text.contains("is given twice (also as \"/dev/null\")"))
        << cli.err.text.toStdString();
    EXPECT_EQ(cli.opened, 0);
}

TEST(CliArguments, AnEmptyPortListSaysSo) {
    test::InProcessCli cli;
    // An empty portsEnvironment makes find fail with exit 3, a port failure rather than the usage
    // exit 2, and its message names KIVO_PORTS.
    cli.io.portsEnvironment = QString();
    EXPECT_EQ(cli.run({"find"}), 3);
    EXPECT_TRUE(cli.err.text.contains("KIVO_PORTS is empty")) << cli.err.text.toStdString();
    EXPECT_EQ(cli.opened, 0);
}

// What the parser accepts, its printer writes back as words that parse to the same.
TEST(CliArguments, PrinterWritesBackWhatWasParsed) {
    // Lines whose options may print differently from how they were typed, such as --ppd 007,
    // --bills 5,1, step letter e, and -- before words that begin with a dash.
    const QStringList lines[] = {
        {"--port", "/dev/ttyUSB0", "--port", "socket://10.0.0.5:4001", "--port",
         "rfc2217://[::1]:2217", "--json", "status"},
        {"--simulate", "config", "send", "--bills", "5,1", "--ppd", "007", "--way", "one"},
        {"--port", "usb:FT123", "--trace", "t.log", "--record", "r.jsonl", "flash", "K.PDB"},
        {"calibrate", "e", "--stackerless"},
        {"code", "--", "--ABCDEFG"},
        {"watch", "--csv", "n.csv", "--notes", "3"},
        {"watch", "--reference", "ref.csv", "--tolerance", "7.5", "--notes", "2"},
        {"help", "config", "read"},
        {"--history", "none", "config", "read", "--save", "unit.json"},
        {"--history", "h.sqlite", "config", "send", "--verify", "--profile", "usa.json", "--ppd",
         "3"},
        {"--port", "A", "--port", "B", "run", "line.json", "--unit", "A=UNIT00001", "--unit",
         "B=UNIT00002"},
        {"run", "--", "-line.json"},
        {"history", "--csv", "--limit", "5", "--outcome", "check-failed", "--since", "2026-12-01"},
        {"history", "--summary", "--json"},
        {"--history", "h.sqlite", "report", "--unit", "K4A000119", "--since", "2026-12-01", "-o",
         "unit.pdf", "--force"},
        {"report", "--json", "--unit", "K4A000119"},
    };
    // The first print may differ from the typed words, but parsing it and printing again must give
    // the same words, and the second parse's args must equal the first's.
    for (const QStringList& words : lines) {
        // parseArguments returns a variant; holding a cli::Invocation means the words were
        // accepted.
        const auto first = cli::parseArguments(words);
        ASSERT_TRUE(std::holds_alternative<cli::Invocation>(first))
            << words.join(' ').toStdString();
        const QStringList printed = cli::printArguments(std::get<cli::Invocation>(first));
        const auto second = cli::parseArguments(printed);
        ASSERT_TRUE(std::holds_alternative<cli::Invocation>(second))
            << printed.join(' ').toStdString();
        EXPECT_EQ(cli::printArguments(std::get<cli::Invocation>(second)), printed);
        EXPECT_EQ(std::get<cli::Invocation>(second).args, std::get<cli::Invocation>(first).args);
    }
}

// Only a report draws pages: the process makes a QGuiApplication for it alone.
TEST(CliArguments, OnlyTheReportDrawsPages) {
    const struct {
        QStringList words;
        bool draws;
    } rows[] = {
        {{"report", "--unit", "K4A000119"}, true},
        {{"--history", "report", "report", "--unit", "K4A000119", "-o", "u.pdf"}, true},
        {{"--history", "report", "history"}, false},
        {{"status"}, false},
        {{"help", "report"}, false},
        {{"report"}, false},  // refused before anything is drawn
    };
    // drawsPages judges from the words alone: in --history report report, the first report is the
    // value of --history and the second is the command, while --history report history runs
    // history; a bare report is refused, so it draws nothing.
    for (const auto& row : rows)
        EXPECT_EQ(cli::drawsPages(row.words), row.draws) << row.words.join(' ').toStdString();
}

// Each command of the table runs either on each port or alone, and takes no arguments it did not
// parse itself.
TEST(CliArguments, EachCommandRunsOnPortsOrAlone) {
    // Every entry in cli::commands() has exactly one of run and runAlone, chosen by its kOnPorts
    // flag, and always a parse function.
    for (const cli::Command& command : cli::commands()) {
        const bool onPorts = (command.flags & cli::kOnPorts) != 0;
        EXPECT_EQ(command.run != nullptr, onPorts) << command.name;
        EXPECT_EQ(command.runAlone != nullptr, !onPorts) << command.name;
        EXPECT_NE(command.parse, nullptr) << command.name;
        // findCommand must return this very entry, so if two entries shared a name, the check
        // would fail for one of them.
        EXPECT_EQ(cli::findCommand(QString::fromLatin1(command.name)), &command) << command.name;
    }
}
