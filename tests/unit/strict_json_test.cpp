/*
 * Tests readStrictJson, which accepts exactly what QJsonDocument accepts except a key repeated
 * within one object, reported with its lines. Alongside the document it records, by path, every
 * number written with a fraction or an exponent. A fixed-seed mutation run compares it byte for
 * byte with Qt's parser. The quoting helpers and profileFromText on a large repeated profile are
 * checked too, the latter timed and printed rather than asserted.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <cstdio>

#include "operations/Profile.h"
#include "operations/StrictJson.h"

using namespace kivo::visit;

// A key repeated within one object is refused at any depth, named with its line and the line of
// its first use; keys compare after their escapes are decoded. Equal keys in different objects
// are not repeats.
TEST(StrictJson, RepeatedKeysAreRefusedWithTheirLines) {
    const struct {
        const char* name;
        const char* text;
        const char* problem;  // empty: read
    } rows[] = {
        {"top level", "{\"ppd\": 25,\n \"ppd\": 100}",
         "duplicate key \"ppd\" on line 2 (first on line 1)"},
        {"same line", R"({"do": "status", "do": "flash"})",
         "duplicate key \"do\" on line 1 (first on line 1)"},
        {"in a list of objects",
         "{\"steps\": [{\"do\": \"code\"},\n\n {\"do\": \"x\",\n \"do\": \"y\"}]}",
         "duplicate key \"do\" on line 4 (first on line 3)"},
        {"three deep", R"({"a": {"b": {"c": 1, "c": 2}}})",
         "duplicate key \"c\" on line 1 (first on line 1)"},
        {"escaped letter", R"({"ppd": 1, "p\u0070d": 2})",
         "duplicate key \"ppd\" on line 1 (first on line 1)"},
        {"escaped solidus", R"({"a/b": 1, "a\/b": 2})",
         "duplicate key \"a/b\" on line 1 (first on line 1)"},
        {"surrogate pair", R"({"\ud83d\ude00": 1, "😀": 2})",
         "duplicate key \"😀\" on line 1 (first on line 1)"},
        {"control character shown escaped", R"({"a\u001b": 1, "a\u001b": 2})",
         "duplicate key \"a\\u001b\" on line 1 (first on line 1)"},
        {"C1 and DEL shown escaped", R"({"\u0085\u007f": 1, "\u0085\u007f": 2})",
         "duplicate key \"\\u0085\\u007f\" on line 1 (first on line 1)"},
        {"CR LF lines", "{\r\n\"a\": 1,\r\n\"a\": 2}",
         "duplicate key \"a\" on line 3 (first on line 2)"},
        {"a key in a string is no key", R"({"a": "\"a\": 1", "b": ["a", "a"]})", ""},
        {"same key, sibling objects",
         R"({"x": {"k": 1}, "y": {"k": 1}, "k": [{"k": 1}, {"k": 2}]})", ""},
        {"case differs", R"({"ppd": 1, "PPD": 2})", ""},
        {"empty containers", R"({"a": {}, "b": [], "c": [[], {}]})", ""},
        {"not JSON", R"({"a": 1,})", "not JSON"},
    };
    for (const auto& r : rows) {
        const StrictJson read = readStrictJson(QByteArray(r.text));
        // Three kinds of outcome. A text that must be read. A text Qt refuses, where only the "not
        // JSON" start is fixed because Qt's message follows it. A repeat, which must give the
        // exact message and a null document.
        if (*r.problem == '\0') {
            EXPECT_TRUE(read) << r.name << ": " << read.problem.toStdString();
            EXPECT_TRUE(read.document.isObject()) << r.name;
        } else if (QByteArray(r.problem) == "not JSON") {
            EXPECT_TRUE(read.problem.startsWith("not JSON")) << r.name;
        } else {
            EXPECT_EQ(read.problem, QString::fromUtf8(r.problem)) << r.name;
            EXPECT_TRUE(read.document.isNull()) << r.name;
        }
    }
}

// Numbers written with a fraction or an exponent are remembered as written, by where they stand;
// numbers written whole are not (QJsonDocument itself keeps 6.0 as 6).
TEST(StrictJson, NumbersWrittenWithAFractionAreRememberedWhereTheyStand) {
    const StrictJson read = readStrictJson(
        R"({"ppd": 6.0, "interface": 6, "bills": [1.0, 2, 1e1, -0, 3E+0],
            "steps": [{"do": "status"}, {"settings": {"ppd": 2.50}, "model": [7, 4.0]}]})");
    ASSERT_TRUE(read) << read.problem.toStdString();
    // Qt gives back 6 for "6.0", which is why the written form is kept separately.
    EXPECT_EQ(read.document.object()["ppd"].toInteger(), 6);
    // Paths join object keys with dots and give array positions in brackets. Numbers written
    // whole, such as 2 and -0, are absent.
    const QHash<QString, QString> expected{
        {"ppd", "6.0"},
        {"bills[0]", "1.0"},
        {"bills[2]", "1e1"},
        {"bills[4]", "3E+0"},
        {"steps[1].settings.ppd", "2.50"},
        {"steps[1].model[1]", "4.0"},
    };
    EXPECT_EQ(read.numbers.fractions, expected);
    EXPECT_TRUE(read.numbers.fractionAt("interface").isEmpty());
    EXPECT_TRUE(read.numbers.fractionAt("bills[1]").isEmpty());
}

// Whatever QJsonDocument takes, the scanner follows: texts mutated from a valid one byte by byte
// are either read as QJsonDocument reads them or refused for a repeated key, never lost track of.
TEST(StrictJson, FollowsEveryTextQtTakes) {
    // The base text carries a BOM, escaped quotes, CR LF, nested empty containers, a surrogate
    // pair, and the distinct keys "k\n" and "k".
    const QByteArray base =
        "\xEF\xBB\xBF{\"procedure\": \"a \\\"b\\\" \\u00e9\",\r\n \"steps\": [{\"do\": \"status\", "
        "\"model\": [1, 2.0, -3e-1]}, {\"x\": {\"y\": [[], {}, null, true, false]}}, "
        "{\"k\\n\": \"\\ud83d\\ude00\", \"k\": 1}], \"z\": {}}";
    ASSERT_TRUE(readStrictJson(base)) << readStrictJson(base).problem.toStdString();
    const QByteArray pieces[] = {"{",  "}",     "[",        "]",       "\"",   "\\",
                                 ",",  ":",     " ",        "\n",      "1",    ".5",
                                 "e2", "\"k\"", "\"k\":1,", "\\u0041", "null", "\xC3\xA9"};
    // A fixed seed makes every run mutate the same texts. next(n) takes the generator's high bits,
    // via seed >> 8, modulo n.
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    int taken = 0, repeats = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray text = base;
        // Each round makes one to three edits at random places, each either removing one to three
        // bytes or inserting one of the pieces.
        for (std::uint32_t edits = 1 + next(3); edits > 0; --edits) {
            const auto at = static_cast<qsizetype>(next(static_cast<std::uint32_t>(text.size())));
            if (next(2) == 0)
                text.remove(at, 1 + next(3));
            else
                text.insert(at, pieces[next(std::size(pieces))]);
        }
        QJsonParseError error{};
        const QJsonDocument qt = QJsonDocument::fromJson(text, &error);
        const StrictJson read = readStrictJson(text);
        // When Qt refuses a text the strict reader must refuse it as not JSON. When Qt takes it,
        // the strict reader either names a repeated key or yields the same document.
        if (error.error != QJsonParseError::NoError) {
            EXPECT_TRUE(read.problem.startsWith("not JSON: ")) << text.toStdString();
            continue;
        }
        ++taken;
        if (!read) {
            ++repeats;
            EXPECT_TRUE(read.problem.startsWith("duplicate key ")) << text.toStdString() << "\n"
                                                                   << read.problem.toStdString();
        } else {
            EXPECT_EQ(read.document, qt) << text.toStdString();
        }
    }
    std::printf("[ measured ] %d of 20000 mutated texts were JSON, %d of them with a repeat\n",
                taken, repeats);
}

TEST(StrictJson, QuotingEscapesEveryControlCharacter) {
    EXPECT_EQ(jsonQuoted(QStringLiteral("a\"b\\c")), R"("a\"b\\c")");
    const QString controls = QString::fromUtf16(u"\x1b[2J\t\n\x7f\x85\x9f\xa0\xe9");
    EXPECT_EQ(jsonQuoted(controls),
              QString(R"("\u001b[2J\t\n\u007f\u0085\u009f)") + QChar(0xA0) + QChar(0xE9) + '"');
    // jsonEscaped escapes the text without adding the surrounding quotes.
    EXPECT_EQ(jsonEscaped(QStringLiteral("plain key")), "plain key");
}

// Refusing a profile of about 1 MB with 30,000 keys and a repeat at its end: measured, not
// asserted.
TEST(StrictJson, TimeToRefuseALargeRepeatedProfile) {
    QByteArray text = "{\n";
    for (int k = 0; k < 30000; ++k)
        text += "  \"setting_" + QByteArray::number(k) +
                "_of_the_unit\": " + QByteArray::number(k) + ",\n";
    text += "  \"setting_0_of_the_unit\": 0\n}\n";
    QElapsedTimer timer;
    timer.start();
    // profileFromText is expected to refuse with the strict reader's duplicate-key message,
    // unchanged.
    const ProfileParse parse = profileFromText(text);
    const qint64 ms = timer.elapsed();
    ASSERT_FALSE(parse);
    EXPECT_EQ(parse.problem.text(),
              "duplicate key \"setting_0_of_the_unit\" on line 30002 (first on line 2)");
    std::printf("[ measured ] %lld bytes, 30001 keys refused in %lld ms\n",
                static_cast<long long>(text.size()), static_cast<long long>(ms));
}
