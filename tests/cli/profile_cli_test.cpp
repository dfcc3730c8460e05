/*
 * Exercises the config command end to end through the in-process command line and its simulated
 * acceptor on port A. One test sends settings, saves what is read back to a profile file, resets
 * the acceptor's six config bytes and sends the file, expecting the bytes that were read. Another
 * feeds unusable profiles and expects exit status 2, an error naming the key, and no port opened
 * or written, as the harness's counters show. A third sends with --verify and reads the outcome,
 * exit, verified and reason fields of the single JSON line.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "../unit/flash_files.h"
#include "InProcess.h"

using namespace kivo;

namespace {
// The config bytes of a freshly built acceptor model. They show that a send changed something and
// reset the acceptor so that a later match can only come from the profile.
const std::array<std::uint8_t, 6> kFactoryConfig = sim::AcceptorModel().config;

// Builds a profile from a valid base with one field changed. An empty key returns the base as it
// is, a null value removes the key's field, and any other value replaces the field's value with
// the raw text given.
QString profileText(const QString& key, const QString& value) {
    QString text = QStringLiteral(
        R"({"interface": 6, "ppd": 25, "pulse": "slow", "bezel": "on", "security": "high",
            "way": "one", "bills": [1, 2, 5]})");
    if (key.isEmpty()) return text;
    // Matches the whole field of the key, with any comma and spaces before it. The value may be an
    // array without nested brackets, a lowercase quoted word or a possibly negative integer.
    // Because the comma is part of the match, removing "bezel" leaves "slow", "security" joined by
    // one comma, which is still valid JSON.
    const QRegularExpression field(
        QStringLiteral("(,?\\s*)\"%1\": (\\[[^\\]]*\\]|\"[a-z]*\"|-?\\d+)").arg(key));
    // Group 1 puts the separator back before the new field. The unknown-key row uses the raw value
    // to append an extra field after "way".
    return value.isNull() ? text.remove(field)
                          : text.replace(field, "\\1\"" + key + "\": " + value);
}
}  // namespace

// A configuration read and saved, then sent from the file, writes the bytes that were read;
// options given beside the profile replace its keys.
TEST(CliProfile, SavedThenSentWritesTheBytesThatWereRead) {
    QTemporaryDir dir;
    const QString file = dir.filePath("unit.json");
    test::InProcessCli cli;
    ASSERT_EQ(cli.run({"--port", "A", "config", "send", "--interface", "6", "--ppd", "25",
                       "--pulse", "slow", "--security", "high", "--bills", "1,2,5"}),
              0)
        << cli.err.text.toStdString();
    // The bytes the unit holds after the first send. The ASSERT_NE guarantees that a later
    // equality cannot come from the factory bytes by chance.
    const auto read = cli.acceptor("A").config;
    ASSERT_NE(read, kFactoryConfig);

    ASSERT_EQ(cli.run({"--json", "--port", "A", "config", "read", "--save", file}), 0);
    EXPECT_EQ(cli.json().value(0)["profile"].toString(), file);
    // Without this reset, the send from the file could not be told apart from the bytes already in
    // the unit.
    cli.acceptor("A").config = kFactoryConfig;
    ASSERT_EQ(cli.run({"--port", "A", "config", "send", "--profile", file}), 0)
        << cli.err.text.toStdString();
    EXPECT_EQ(cli.acceptor("A").config, read);

    // An option given beside --profile overrides only its own key. Bytes 0 and 5 staying as they
    // were read shows that the other keys still came from the file.
    ASSERT_EQ(cli.run({"--port", "A", "config", "send", "--profile", file, "--ppd", "3"}), 0);
    EXPECT_EQ(cli.acceptor("A").config[1], 3) << "ppd 3, slow pulses: no speed bit";
    EXPECT_EQ(cli.acceptor("A").config[0], read[0]);
    EXPECT_EQ(cli.acceptor("A").config[5], read[5]);
}

// A profile that cannot be used is refused before any port is opened, naming its key.
TEST(CliProfile, BadProfilesAreRefusedNamingTheKeyAndNothingIsSent) {
    QTemporaryDir dir;
    // Each row holds a profile text and the word that must appear, followed by a colon, in the
    // error message.
    const struct {
        const char* name;
        QString text;
        const char* says;
    } rows[] = {
        {"unknown key", profileText("way", "\"one\", \"colour\": \"red\""), "colour"},
        {"missing key", profileText("bezel", QString()), "bezel"},
        {"interface 0", profileText("interface", "0"), "interface"},
        {"interface 12", profileText("interface", "12"), "interface"},
        {"ppd 128", profileText("ppd", "128"), "ppd"},
        {"ppd -1", profileText("ppd", "-1"), "ppd"},
        {"pulse", profileText("pulse", "\"medium\""), "pulse"},
        {"bezel", profileText("bezel", "\"off\""), "bezel"},
        {"security", profileText("security", "\"max\""), "security"},
        {"way", profileText("way", "\"two\""), "way"},
        {"bill 13", profileText("bills", "[1, 13]"), "bills"},
        {"bill 0", profileText("bills", "[0]"), "bills"},
        {"bill twice", profileText("bills", "[2, 2]"), "bills"},
        {"not JSON", QStringLiteral("interface=6"), "JSON"},
    };
    // A single harness serves every row, so both counters are zeroed at the start of each row;
    // otherwise an open caused by an earlier row would count against this one.
    test::InProcessCli cli;
    for (const auto& row : rows) {
        const QString file = test::writeFile(dir.path(), "bad.json", row.text.toUtf8());
        cli.opened = 0;
        cli.writes = 0;
        // Exit 2 marks a refused profile. An opened count of 0 then proves the refusal came before
        // any port was touched.
        EXPECT_EQ(cli.run({"--port", "A", "config", "send", "--profile", file}), 2) << row.name;
        EXPECT_TRUE(cli.err.text.contains(QLatin1String(row.says) + ':'))
            << row.name << ": " << cli.err.text.toStdString();
        EXPECT_EQ(cli.opened, 0) << row.name;
        EXPECT_EQ(cli.writes, 0) << row.name;
    }
    // A profile file that does not exist is refused the same way, also before any port opens.
    EXPECT_EQ(cli.run({"--port", "A", "config", "send", "--profile", dir.filePath("none.json")}),
              2);
    EXPECT_EQ(cli.opened, 0);
}

// --verify compares the six bytes read back with those sent: a unit that keeps something else
// fails the check; standard pulse with 0 pulses reads back as serial and is the same on the wire.
TEST(CliProfile, VerifyComparesTheBytesReadBack) {
    const struct {
        const char* name;
        QStringList options;
        bool storesOther;
        const char* outcome;
        int exit;
    } rows[] = {
        {"kept", {"--ppd", "25", "--bills", "1,2,5"}, false, "ok", 0},
        {"zero pulses", {"--interface", "1", "--ppd", "0"}, false, "ok", 0},
        {"kept otherwise", {"--ppd", "25"}, true, "check-failed", 6},
    };
    for (const auto& row : rows) {
        test::InProcessCli cli;
        // With this fault set, the simulated unit keeps bytes other than those it was sent, so the
        // read-back comparison must fail.
        cli.acceptor("A").faults.storesOtherConfig = row.storesOther;
        EXPECT_EQ(cli.run(QStringList{"--json", "--port", "A", "config", "send", "--verify"} +
                          row.options),
                  row.exit)
            << row.name << cli.err.text.toStdString();
        const QJsonObject o = cli.json().value(0);
        EXPECT_EQ(o["outcome"].toString(), row.outcome) << row.name;
        // Verified is true exactly when the exit is 0, and a reason is present exactly when the
        // exit is not 0.
        EXPECT_EQ(o["verified"].toBool(), row.exit == 0) << row.name;
        EXPECT_EQ(o.contains("reason"), row.exit != 0) << row.name;
    }
}
