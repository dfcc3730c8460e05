/*
 * Checks that text which is almost right is refused with exit 2 and a message naming the key or
 * the character: duplicate JSON keys, whole numbers written as fractions, and unit codes holding
 * C0 or C1 control characters. Each refusal must come before any port is opened or any byte is
 * written, and no raw control character may appear in the output. One in-process CLI serves every
 * row, with its counters reset each time. At the end the acceptor must still hold its default
 * configuration.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "../unit/flash_files.h"
#include "InProcess.h"

using namespace kivo;

namespace {
// This fragment leaves out ppd and bills, so each file appends those itself and can repeat them or
// misformat them.
const QByteArray kSettings =
    R"("interface": 6, "pulse": "slow", "bezel": "on", "security": "high", "way": "one")";

// True for C0 controls other than newline, for DEL (0x7F), and for C1 controls (0x80 to 0x9F).
// Newline is allowed because output lines end with it, while a tab counts as a raw control.
bool hasRawControl(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != '\n') || (u >= 0x7F && u < 0xA0)) return true;
    }
    return false;
}
}  // namespace

// Text that is almost right is refused before any port is opened, naming the key or the
// character, and the refusal shows no control character raw: a repeated key in a profile or a
// procedure (the last would win), a whole number written as 6.0, a unit code holding a control
// character (the acceptor would store it).
TEST(CliStrictInput, AlmostRightTextIsRefusedAndNothingIsSent) {
    QTemporaryDir dir;
    const auto file = [&](const char* name, const QByteArray& text) {
        return test::writeFile(dir.path(), name, text);
    };
    const QString twice = file(
        "twice.json", "{" + kSettings + R"(, "ppd": 25, "bills": [1],)" + "\n" + R"("ppd": 100})");
    // Both ppd and bills hold fractions, and the expected refusal names ppd.
    const QString fraction =
        file("fraction.json", "{" + kSettings + R"(, "ppd": 6.0, "bills": [1.0, 2]})");
    const QString procedureTwice =
        file("line.json", R"({"procedure": "line", "steps": [{"do": "status", "do": "flash"}]})");
    const QString procedureSettingsTwice =
        file("settings.json", R"({"procedure": "line", "steps": [{"do": "config", "settings": {)" +
                                  kSettings + R"(, "ppd": 25, "bills": [1], "p\u0070d": 100}}]})");
    const QString codeStep =
        file("code.json", R"({"procedure": "line", "steps": [{"do": "code"}]})");
    // Characters are counted from 1: the \x01 after "K4A00001" is character 9, and 0x85 and 0x9B
    // are C1 controls. The last row checks a DEV=CODE unit value.
    const struct {
        QStringList words;
        const char* says;
    } rows[] = {
        {{"--port", "A", "config", "send", "--profile", twice},
         R"(duplicate key "ppd" on line 2 (first on line 1))"},
        {{"--port", "A", "config", "send", "--profile", fraction},
         "ppd: must be written as a whole number, not 6.0"},
        {{"--port", "A", "run", procedureTwice},
         R"(duplicate key "do" on line 1 (first on line 1))"},
        {{"--port", "A", "run", procedureSettingsTwice},
         R"(duplicate key "ppd" on line 1 (first on line 1))"},
        {{"--port", "A", "code", QStringLiteral("K4A00001\x01")},
         R"(code "K4A00001\x01" holds the control character \x01 (character 9))"},
        {{"--port", "A", "code", QStringLiteral("\x1b") + "K4A00001"},
         R"(code "\x1bK4A00001" holds the control character \x1b (character 1))"},
        {{"--port", "A", "code", QStringLiteral("K4A0000\x7f") + "1"},
         R"(holds the control character \x7f (character 8))"},
        {{"--port", "A", "code", QStringLiteral("K4A0000") + QChar(0x85) + "1"},
         R"(holds the control character \x85 (character 8))"},
        {{"--port", "A", "run", codeStep, "--unit", QStringLiteral("K4A00001\x01")},
         R"(code "K4A00001\x01" holds the control character \x01 (character 9))"},
        {{"--port", "A", "run", codeStep, "--unit",
          QStringLiteral("A=K4A0") + QChar(0x9B) + "0001"},
         R"(holds the control character \x9b (character 5))"},
    };
    test::InProcessCli cli;
    for (const auto& row : rows) {
        const std::string words = row.words.join(' ').toStdString();
        // The counters are reset for each row so that any open or write is charged to the row that
        // caused it.
        cli.opened = 0;
        cli.writes = 0;
        EXPECT_EQ(cli.run(row.words), 2) << words;
        EXPECT_TRUE(cli.err.text.contains(QString::fromUtf8(row.says)))
            << words << ": " << cli.err.text.toStdString();
        // A control character must be shown escaped, such as \x01, and never as the raw byte.
        EXPECT_FALSE(hasRawControl(cli.err.text + cli.out.text)) << words;
        EXPECT_EQ(cli.opened, 0) << words;
        EXPECT_EQ(cli.writes, 0) << words;
        EXPECT_TRUE(cli.acceptor("A").codes.empty()) << words;
    }
    // No row got as far as a config send, so the acceptor's configuration is still the model's
    // default.
    EXPECT_EQ(cli.acceptor("A").config, sim::AcceptorModel().config);
}
