/*
 * Tests the profile layer: a Profile written as JSON text or a file and read back, the strict
 * parser that refuses bad text and names the key at fault, single-key overrides, and the tie
 * between a profile and the six configuration bytes on the wire. The byte tests follow one path. A
 * reply is decoded into a Reading, a Profile is built from it with profileFromReading, and
 * wireBytes must give back the same six bytes. Other tests fill a WorkingState with applyToState
 * and check that encodeConfiguration's frame carries the bytes wireBytes gives. A few fixed
 * profiles (the default, kUsa, kSlow, kNoBills) are reused across the tests.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "configuration/ConfigurationCore.h"
#include "operations/Profile.h"

using namespace kivo;
using namespace kivo::visit;

namespace {

// Builds a BillTicks with only the listed bills ticked and every other entry false; numbers are
// 1-based, so only({1, 5}) sets indices 0 and 4.
config::BillTicks only(std::initializer_list<int> numbers) {
    config::BillTicks t{};
    // n - 1 turns the 1-based bill number into the array index.
    for (int n : numbers) t[static_cast<std::size_t>(n - 1)] = true;
    return t;
}

// A configuration reply carrying the six bytes (length byte first, as the acceptor sends it).
Bytes replyWith(const std::string& sixBytes) {
    // Layout used by these tests: the two fixed bytes here, then the six configuration bytes, then
    // a trailing 0x00. The round-trip test checks that decodeConfiguration gives back exactly the
    // six inserted bytes as Reading::wire.
    Bytes reply = fromHex("08 F8");
    const Bytes config = fromHex(sixBytes);
    reply.insert(reply.end(), config.begin(), config.end());
    reply.push_back(0x00);
    return reply;
}

// Copies ConfigBytes into Bytes so it can be compared with frame slices; hexOf then gives the
// spaced hex text (for example "00 81 00 00 0F FF") that the tests compare with.
Bytes bytesOf(const config::ConfigBytes& b) { return Bytes(b.begin(), b.end()); }
std::string hexOf(const config::ConfigBytes& b) { return toHex(bytesOf(b)); }

// Interface 6, no pulses, and only bills 1, 2, 5 and 10; every other field keeps its default.
const Profile kUsa{.hostInterface = 6, .pulsesPerDollar = 0, .bills = only({1, 2, 5, 10})};
// Sets every two-valued switch to 1 and keeps the default bills, which toJson writes as all
// twelve.
const Profile kSlow{.hostInterface = 1,
                    .pulsesPerDollar = 25,
                    .slowPulse = 1,
                    .steadyBezel = 1,
                    .highSecurity = 1,
                    .oneWay = 1};
// Interface and pulses at the tops of their ranges (11 and 127, per the refusals below), and no
// bills ticked at all.
const Profile kNoBills{.hostInterface = 11, .pulsesPerDollar = 127, .bills = {}};

}  // namespace

// toJson writes exactly seven keys, each one named by profileKeys. QJsonObject keeps its keys
// sorted, so the compact text is deterministic and pins how each switch value of 1 is written:
// "on", "slow", "high", "one".
TEST(Profile, WritesTheKeysConfigReadReports) {
    const QJsonObject o = toJson(kSlow);
    EXPECT_EQ(o.keys().size(), 7);
    for (const QString& key : profileKeys()) EXPECT_TRUE(o.contains(key)) << key.toStdString();
    EXPECT_EQ(QJsonDocument(o).toJson(QJsonDocument::Compact),
              R"({"bezel":"on","bills":[1,2,3,4,5,6,7,8,9,10,11,12],"interface":1,"ppd":25,)"
              R"("pulse":"slow","security":"high","way":"one"})");
}

TEST(Profile, RoundTripThroughTextAndFile) {
    QTemporaryDir dir;
    // Each profile goes through text in memory and then through a file; every pass overwrites the
    // same file name in the temporary folder.
    for (const Profile& p : {Profile{}, kUsa, kSlow, kNoBills}) {
        const ProfileParse parsed = profileFromText(toText(p));
        ASSERT_TRUE(parsed) << parsed.problem.text().toStdString();
        EXPECT_EQ(*parsed.profile, p);
        const QString path = dir.filePath("p.json");
        // saveProfile returns an empty optional on success and a message on failure.
        ASSERT_FALSE(saveProfile(path, p).has_value());
        const ProfileParse loaded = loadProfile(path);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(*loaded.profile, p);
    }
}

TEST(Profile, SaveIntoAMissingFolderIsRefusedWithTheReason) {
    QTemporaryDir dir;
    // The parent folders do not exist, so the save must fail and return a non-empty message.
    const auto problem = saveProfile(dir.filePath("no/such/folder/p.json"), kUsa);
    ASSERT_TRUE(problem.has_value());
    EXPECT_FALSE(problem->isEmpty());
}

TEST(Profile, BadProfilesNameTheKey) {
    // good sets every key to a valid value, so each row below differs from an accepted profile in
    // one key only; the last check confirms that good itself parses.
    const QByteArray good =
        R"({"interface":1,"ppd":1,"pulse":"fast","bezel":"flashing","security":"low","way":"all","bills":[1,2]})";
    // Replaces one key's value in the good profile (or drops it when `value` is empty).
    const auto with = [&](const char* key, const char* value) {
        QJsonObject o = QJsonDocument::fromJson(good).object();
        // An empty value drops the key. Otherwise the value is wrapped in brackets and parsed,
        // because fromJson only accepts an object or an array at the top level; element 0 is then
        // the JSON value, so "\"red\"" gives the string red.
        if (*value)
            o[QLatin1String(key)] =
                QJsonDocument::fromJson(QByteArray("[") + value + "]").array()[0];
        else
            o.remove(QLatin1String(key));
        return QJsonDocument(o).toJson();
    };
    struct Row {
        const char* name;
        QByteArray text;
        const char* key;
        const char* says;
    };
    // Rows with an empty key are refusals of the whole text (not JSON, or not an object), where no
    // key can be named. says only has to appear somewhere in the message.
    const Row rows[] = {
        {"not JSON", "{\"interface\": 1,", "", "not JSON"},
        {"empty file", "", "", "not JSON"},
        {"a list", "[1, 2]", "", "not a JSON object"},
        {"unknown key", with("colour", "\"red\""), "colour", "unknown key"},
        {"missing interface", with("interface", ""), "interface", "missing"},
        {"missing bills", with("bills", ""), "bills", "missing"},
        {"interface 0", with("interface", "0"), "interface", "from 1 to 11, not 0"},
        {"interface 12", with("interface", "12"), "interface", "from 1 to 11, not 12"},
        {"interface as text", with("interface", "\"3\""), "interface", "not \"3\""},
        {"interface 2.5", with("interface", "2.5"), "interface", "not 2.5"},
        {"ppd -1", with("ppd", "-1"), "ppd", "from 0 to 127, not -1"},
        {"ppd 128", with("ppd", "128"), "ppd", "from 0 to 127, not 128"},
        {"ppd null", with("ppd", "null"), "ppd", "not null"},
        {"pulse medium", with("pulse", "\"medium\""), "pulse", R"(must be "fast" or "slow")"},
        {"pulse as number", with("pulse", "0"), "pulse", "not 0"},
        {"bezel off", with("bezel", "\"off\""), "bezel", R"(must be "flashing" or "on")"},
        {"security medium", with("security", "\"medium\""), "security", R"("low" or "high")"},
        {"way two", with("way", "\"two\""), "way", R"("all" or "one")"},
        {"bills as text", with("bills", "\"all\""), "bills", "must be a list"},
        {"bill 13", with("bills", "[1, 13]"), "bills", "bill 13 is not a bill number"},
        {"bill 0", with("bills", "[0]"), "bills", "bill 0 is not"},
        {"bill as text", with("bills", "[\"5\"]"), "bills", "bill \"5\" is not"},
        {"bill twice", with("bills", "[2, 5, 2]"), "bills", "bill 2 is listed twice"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ProfileParse p = profileFromText(r.text);
        // ProfileParse is false on failure; problem.key names the key at fault and is empty for
        // whole-text refusals.
        ASSERT_FALSE(p);
        EXPECT_EQ(p.problem.key.toStdString(), r.key);
        EXPECT_TRUE(p.problem.message.contains(QString::fromUtf8(r.says)))
            << p.problem.text().toStdString();
    }
    EXPECT_TRUE(profileFromText(good));
}

// A read failure leaves the key empty and puts the path in the message, so the user sees which
// file could not be read.
TEST(Profile, AFileThatCannotBeReadIsNamed) {
    const ProfileParse p = loadProfile("/nonexistent/usa.json");
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.problem.key.isEmpty());
    EXPECT_TRUE(p.problem.message.contains("/nonexistent/usa.json"));
}

// Each row sets one override and applies it to kUsa. Accepted rows compare the result with the
// expected profile; refused rows check the named key and the message substring, and that the
// overrides stay empty.
TEST(Profile, OverridesReplaceOnlyTheKeysGiven) {
    struct Row {
        const char* key;
        const char* text;
        Profile expected;  // applied to kUsa; empty key text: a refusal
        const char* refusal = nullptr;
    };
    // Each expected profile is a copy of kUsa with exactly one field changed below.
    Profile ppd30 = kUsa, slow = kUsa, iface3 = kUsa, all = kUsa, none = kUsa, some = kUsa,
            high = kUsa;
    ppd30.pulsesPerDollar = 30;
    slow.slowPulse = 1;
    iface3.hostInterface = 3;
    all.bills.fill(true);
    none.bills.fill(false);
    // "12,3" gives bills 3 and 12 only: the written order does not matter, and the new bills
    // replace kUsa's bills rather than adding to them.
    some.bills = only({3, 12});
    high.highSecurity = 1;
    const Row rows[] = {
        {"ppd", "30", ppd30},
        {"pulse", "slow", slow},
        {"interface", "3", iface3},
        {"security", "high", high},
        {"bills", "all", all},
        {"bills", "none", none},
        {"bills", "12,3", some},
        {"ppd", "12.5", kUsa, "from 0 to 127"},
        {"ppd", "200", kUsa, "from 0 to 127"},
        {"interface", "0", kUsa, "from 1 to 11"},
        {"way", "both", kUsa, R"("all" or "one")"},
        {"bills", "1,1", kUsa, "listed twice"},
        {"bills", "1,x", kUsa, "bill x is not"},
        {"colour", "red", kUsa, "unknown key"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.key) + " " + r.text);
        ProfileOverrides o;
        const auto problem = setOverride(o, QString::fromUtf8(r.key), QString::fromUtf8(r.text));
        if (r.refusal) {
            ASSERT_TRUE(problem.has_value());
            EXPECT_EQ(problem->key.toStdString(), r.key);
            EXPECT_TRUE(problem->message.contains(QString::fromUtf8(r.refusal)))
                << problem->text().toStdString();
            // A refused value must leave o untouched, so a bad override cannot half-apply.
            EXPECT_TRUE(o.empty());
        } else {
            ASSERT_FALSE(problem.has_value()) << problem->text().toStdString();
            // applied keeps every key that o does not set as it is in kUsa.
            EXPECT_EQ(applied(kUsa, o), r.expected);
        }
    }
}

// What `config read --save` then `config send --profile` puts on the wire: the bytes read.
TEST(Profile, ReadThenSendWritesTheBytesThatWereRead) {
    // Each six-byte value goes from reply to Reading to Profile and back to wire bytes, then once
    // more through profile text, and must come out unchanged every time.
    for (const std::string six :
         {"00 81 00 00 0F FF", "00 00 00 00 0F FF", "00 19 01 03 00 81", "08 03 00 00 0F FF",
          "84 FF 01 02 09 00", "02 03 00 01 00 00", "00 99 00 00 0F FF"}) {
        SCOPED_TRACE(six);
        const config::Reading reading = config::decodeConfiguration(replyWith(six));
        EXPECT_EQ(hexOf(reading.wire), six);
        // WorkingState{} supplies the settings a reading cannot give; the outside-their-tables
        // test shows that these come from the state passed in.
        const Profile p = profileFromReading(reading, WorkingState{});
        EXPECT_EQ(hexOf(wireBytes(p)), six);
        EXPECT_TRUE(sameOnWire(p, reading));
        // Through the file, as a save and a later load would.
        EXPECT_EQ(hexOf(wireBytes(*profileFromText(toText(p)).profile)), six);
    }
}

// applyToState and panelView give the two inputs encodeConfiguration takes. Frame bytes from
// offset 3 up to 9 (six bytes) must equal wireBytes for every profile.
TEST(Profile, WireBytesAreThoseOfTheConfigurationFrame) {
    for (const Profile& p : {Profile{}, kUsa, kSlow, kNoBills}) {
        WorkingState state;
        applyToState(p, state);
        const auto frame = config::encodeConfiguration(state, panelView(p));
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(Bytes(frame->begin() + 3, frame->begin() + 9), bytesOf(wireBytes(p)));
    }
}

// "Standard Pulse" with 0 pulses reads back as "Serial 600 baud": equal on the wire.
TEST(Profile, ZeroPulsesReadBackAsSerialIsTheSame) {
    // Interface 1 with zero pulses: decoding its bytes reports interface 2, so the rebuilt profile
    // differs. sameOnWire still holds because it compares bytes, not profile fields.
    const Profile sent{.hostInterface = 1, .pulsesPerDollar = 0};
    const config::Reading back = config::decodeConfiguration(replyWith(hexOf(wireBytes(sent))));
    ASSERT_TRUE(back.hostInterface.has_value());
    EXPECT_EQ(*back.hostInterface, 2);
    EXPECT_NE(profileFromReading(back, WorkingState{}), sent);
    EXPECT_TRUE(sameOnWire(sent, back));

    // A reading of other bytes makes sameOnWire false for the default profile.
    const config::Reading other = config::decodeConfiguration(replyWith("00 81 00 00 0F FE"));
    EXPECT_FALSE(sameOnWire(Profile{}, other));
}

TEST(Profile, SettingsOutsideTheirTablesKeepTheStateBefore) {
    WorkingState before;
    before.highSecurity = 1;
    before.oneWay = 1;
    before.steadyBezel = 1;
    before.hostInterface = 7;
    // Per the test name, the reply's settings fall outside their tables, so interface 7 and the
    // three switches come from before; pulses per dollar still come out as 1.
    const config::Reading r = config::decodeConfiguration(replyWith("55 81 07 09 0F FF"));
    const Profile p = profileFromReading(r, before);
    EXPECT_EQ(p.hostInterface, 7);
    EXPECT_EQ(p.highSecurity, 1);
    EXPECT_EQ(p.oneWay, 1);
    EXPECT_EQ(p.steadyBezel, 1);
    EXPECT_EQ(p.pulsesPerDollar, 1);
}

// profileFromPanel combines the state's switches with the panel's interface option, pulses text
// and bills. kSerial600 becomes interface 2, and pulses text beyond 0 to 127 gives no profile.
TEST(Profile, WhatThePanelWouldSend) {
    WorkingState state;
    state.slowPulse = 1;
    state.highSecurity = 1;
    config::PanelView view;
    view.option = config::kSerial600;
    view.ppdText = "25";
    view.bills = only({4});
    const auto p = profileFromPanel(state, view);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, (Profile{.hostInterface = 2,
                           .pulsesPerDollar = 25,
                           .slowPulse = 1,
                           .highSecurity = 1,
                           .bills = only({4})}));
    // The copy carries interface 2, matching the profile, before encoding, so the frame's six
    // bytes can be compared with wireBytes.
    WorkingState sending = state;
    sending.hostInterface = 2;
    const auto frame = config::encodeConfiguration(sending, view);
    EXPECT_EQ(Bytes(frame->begin() + 3, frame->begin() + 9), bytesOf(wireBytes(*p)));

    view.ppdText = "128";
    EXPECT_FALSE(profileFromPanel(state, view).has_value());
}

// Loading a profile shows it as a read would: the same settings, nothing sent.
TEST(Profile, AsAReading) {
    // The state starts at interface 9, so applyReading must overwrite it to give p back. The last
    // profile is the zero-pulse interface 1 case, which asReading keeps as interface 1, unlike a
    // real read back.
    for (const Profile& p :
         {Profile{}, kUsa, kSlow, kNoBills, Profile{.hostInterface = 1, .pulsesPerDollar = 0}}) {
        const config::Reading r = asReading(p);
        WorkingState state;
        state.hostInterface = 9;
        config::applyReading(state, r);
        EXPECT_EQ(profileFromState(state, r.bills), p);
        EXPECT_EQ(profileFromReading(r, WorkingState{}), p);
        EXPECT_TRUE(sameOnWire(p, r));
    }
}

// A profile's text is read strictly: a repeated key is refused with its lines, a whole number
// written with a fraction or an exponent is refused as written, and a refusal quoting the text
// shows its control characters escaped.
TEST(Profile, StrictTextRefusesRepeatsFractionsAndRawControls) {
    // head and tail leave out ppd so each row can insert its own; the last check shows that head,
    // "ppd":6 and tail parse.
    const QByteArray head = R"({"interface":1,"pulse":"fast","bezel":"on","security":"low",)";
    const QByteArray tail = R"("way":"all","bills":[1,2]})";
    struct Row {
        const char* name;
        QByteArray text;
        const char* key;
        const char* message;
    };
    const Row rows[] = {
        {"ppd twice", head + "\"ppd\":25,\n" + R"("way":"all","bills":[1],"ppd":100})", "",
         R"(duplicate key "ppd" on line 2 (first on line 1))"},
        {"ppd twice, escaped", head + R"("ppd":25,"p\u0070d":100,)" + tail, "",
         R"(duplicate key "ppd" on line 1 (first on line 1))"},
        {"ppd 6.0", head + R"("ppd":6.0,)" + tail, "ppd",
         "must be written as a whole number, not 6.0"},
        {"interface 1e1",
         R"({"interface":1e1,"ppd":1,"pulse":"fast","bezel":"on",)"
         R"("security":"low","way":"all","bills":[1]})",
         "interface", "must be written as a whole number, not 1e1"},
        {"bills [1.0,2]", head + R"("ppd":1,"way":"all","bills":[1.0,2]})", "bills",
         "must be written as a whole number, not 1.0"},
        {"ppd 6.5 is out of its range", head + R"("ppd":6.5,)" + tail, "ppd",
         "must be a whole number from 0 to 127, not 6.5"},
        {"escape sequence in a value", head + R"("ppd":1,"way":"\u001b[2J","bills":[1]})", "way",
         R"(must be "all" or "one", not "\u001b[2J")"},
        {"C1 in a list", head + R"("ppd":1,"way":"all","bills":["\u0085"]})", "bills",
         R"(bill "\u0085" is not a bill number from 1 to 12)"},
        {"control character in a key", head + R"("ppd":1,"a\u0007":1,)" + tail, "a\\u0007",
         "unknown key"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ProfileParse p = profileFromText(r.text);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.problem.key.toStdString(), r.key);
        // Control characters in a value or key are quoted in escaped form, as the expected strings
        // show.
        EXPECT_EQ(p.problem.message.toStdString(), r.message);
    }
    EXPECT_TRUE(profileFromText(head + R"("ppd":6,)" + tail));
}
