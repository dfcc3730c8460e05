/*
 * Tests of code entry: building the code store frame from nine Latin-1 characters, checking a unit
 * code for control characters, sending the frame with its acknowledge and retry, and the
 * command-line handler that sends only complete codes.
 */
#include "protocol/CodeEntry.h"

#include <gtest/gtest.h>

#include "TestFixture.h"
#include "protocol/Frames.h"

using namespace kivo;
using kivo::sim::Bench;

TEST(CodeEntry, NineCharactersMakeTheCodeStoreFrame) {
    // Three leading bytes, the nine characters and one trailing byte make 13, so index 11 holds
    // the ninth character.
    EXPECT_EQ(toHex(*codeStoreFrame("123456789")), "0C F4 3F 31 32 33 34 35 36 37 38 39 1C");
    // Latin-1 characters keep their single-byte codes.
    EXPECT_EQ(codeStoreFrame(QString::fromLatin1("ABCDEFGH\xE9"))->at(11), 0xE9);
    // Each of these yields no frame: wrong length, an outer blank, or a character past Latin-1.
    const struct {
        const char* name;
        QString text;
    } refused[] = {
        {"eight", "12345678"},
        {"ten", "1234567890"},
        {"leading blank", " 12345678"},
        {"trailing blank", "12345678 "},
        {"outside Latin-1", QString::fromUtf8("12345678\u20AC")},
    };
    for (const auto& r : refused) EXPECT_FALSE(codeStoreFrame(r.text)) << r.name;
}

// A unit's code is what a code store frame carries without a control character (C0, DEL, C1);
// the frame itself, which the bench window's command line sends, takes them as it always has.
TEST(CodeEntry, AUnitCodeHoldsNoControlCharacter) {
    const struct {
        const char* name;
        QString text;
        // Positions count from 1, so a control character in ninth place reports 9; Length and
        // OuterBlank carry no character or position.
        std::optional<CodeProblem> problem;
    } rows[] = {
        {"digits", "123456789", std::nullopt},
        {"Latin-1 letter", QString::fromLatin1("ABCDEFGH\xE9"), std::nullopt},
        {"no-break space inside",
         QString::fromLatin1("ABCD\xA0"
                             "FGHI"),
         std::nullopt},
        {"SOH last", QStringLiteral("K4A00001\x01"),
         CodeProblem{CodeFault::ControlCharacter, 0x01, 9}},
        {"ESC first", QStringLiteral("\x1b") + "K4A00001",
         CodeProblem{CodeFault::ControlCharacter, 0x1B, 1}},
        {"NUL", QString(QChar(0)) + "K4A00001", CodeProblem{CodeFault::ControlCharacter, 0, 1}},
        {"DEL", QStringLiteral("K4A\x7f") + "00001",
         CodeProblem{CodeFault::ControlCharacter, 0x7F, 4}},
        {"C1 NEL", QStringLiteral("K4A") + QChar(0x85) + "00001",
         CodeProblem{CodeFault::ControlCharacter, 0x85, 4}},
        {"C1 last of its range", QStringLiteral("K4A") + QChar(0x9F) + "00001",
         CodeProblem{CodeFault::ControlCharacter, 0x9F, 4}},
        {"tab at the end", QStringLiteral("K4A00001\t"),
         CodeProblem{CodeFault::ControlCharacter, 0x09, 9}},
        {"eight", "12345678", CodeProblem{CodeFault::Length}},
        {"leading blank", " 12345678", CodeProblem{CodeFault::OuterBlank}},
        {"outside Latin-1", QString::fromUtf8("12345678\u20AC"),
         CodeProblem{CodeFault::NotLatin1, 0x20AC, 9}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::optional<CodeProblem> problem = unitCodeProblem(r.text);
        ASSERT_EQ(problem.has_value(), r.problem.has_value());
        // isUnitCode agrees with unitCodeProblem finding nothing.
        EXPECT_EQ(isUnitCode(r.text), !r.problem.has_value());
        if (!problem) continue;
        EXPECT_EQ(problem->fault, r.problem->fault);
        EXPECT_EQ(problem->character, r.problem->character);
        EXPECT_EQ(problem->position, r.problem->position);
    }
    // The frame builder still takes a control character that the unit-code check refuses.
    EXPECT_EQ(codeStoreFrame(QStringLiteral("K4A00001\x01"))->at(11), 0x01);
}

TEST(CodeStoreSend, AcknowledgedAtOnce) {
    Bench b;
    b.state.captureNotes = 1;
    sendCodeStore(b.session, *codeStoreFrame("123456789"));
    EXPECT_EQ(b.line().writes().size(), 1u);
    // The sending text, then Code Stored after a single write.
    EXPECT_EQ(b.display.statusHistory, QStringList({" Sending Code...", "Code Stored"}));
    EXPECT_EQ(b.model().codes, std::vector<std::string>{"123456789"});
    EXPECT_EQ(b.state.captureNotes, 1);
    EXPECT_GE(b.display.commandLineResets, 1);
}

TEST(CodeStoreSend, NoAcceptorMeansTwoWritesSixSecondsApartThenError) {
    Bench b;
    b.model().faults.silent = true;
    sendCodeStore(b.session, *codeStoreFrame("123456789"));
    const auto times = b.line().writeTimes();
    ASSERT_EQ(times.size(), 2u);
    // With no answer the frame is written again 6 s after the first write, and Error shows 12 s
    // after the first write.
    EXPECT_NEAR(times[1] - times[0], 6.0, 0.01);
    EXPECT_EQ(b.display.status(), "Error");
    EXPECT_NEAR(b.display.statusTimes.back() - times[0], 12.0, 0.01);
}

TEST(CodeStoreSend, OtherFirstBytesAreIgnoredAndLinkDownIsAnError) {
    Bench b;
    // A first byte of 0x00 is not an acknowledge, so the send retries and ends in Error.
    b.model().faults.refusal = 0x00;
    sendCodeStore(b.session, *codeStoreFrame("123456789"));
    EXPECT_EQ(b.display.status(), "Error");
    EXPECT_EQ(b.line().writes().size(), 2u);

    Bench down;
    down.state.linkOpen = 0;
    sendCodeStore(down.session, *codeStoreFrame("123456789"));
    EXPECT_EQ(down.display.status(), "Error");
    EXPECT_TRUE(down.line().writes().empty());
}

TEST(CommandLine, ChangeHandlingSendsOnlyAtNineAndEmptiesTheLine) {
    Bench b;
    // Texts of other lengths are ignored and leave the line as it is.
    for (const QString text : {"1", "12345678", "1234567890"}) commandLineChanged(b.session, text);
    EXPECT_TRUE(b.line().writes().empty());
    EXPECT_EQ(b.display.commandLineResets, 0);

    // Nine characters with outer blanks empty the line but send nothing and show no status.
    commandLineChanged(b.session, " 1234567 ");
    EXPECT_TRUE(b.line().writes().empty());
    EXPECT_EQ(b.display.commandLineResets, 1);
    EXPECT_TRUE(b.display.statusHistory.isEmpty());

    // Nine characters with one past Latin-1 show Error without a write.
    commandLineChanged(b.session, QString::fromUtf8("1234567\u20AC8"));
    EXPECT_TRUE(b.line().writes().empty());
    EXPECT_EQ(b.display.status(), "Error");

    commandLineChanged(b.session, "123456789");
    EXPECT_EQ(b.line().writes().size(), 1u);
    EXPECT_EQ(b.display.status(), "Code Stored");
}
