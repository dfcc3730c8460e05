#include "protocol/CodeEntry.h"

#include <gtest/gtest.h>

#include "TestFixture.h"
#include "protocol/Frames.h"

using namespace kivo;
using kivo::sim::Bench;

TEST(CodeEntry, NineCharactersMakeTheCodeStoreFrame) {
    EXPECT_EQ(toHex(*codeStoreFrame("123456789")), "0C F4 3F 31 32 33 34 35 36 37 38 39 1C");
    // Latin-1 characters keep their single-byte codes.
    EXPECT_EQ(codeStoreFrame(QString::fromLatin1("ABCDEFGH\xE9"))->at(11), 0xE9);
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

TEST(Scoot, AcknowledgedAtOnce) {
    Bench b;
    b.state.COMWAIT = 1;
    Scoot(b.session, *codeStoreFrame("123456789"));
    EXPECT_EQ(b.line().writes().size(), 1u);
    EXPECT_EQ(b.display.statusHistory, QStringList({" Sending Code...", "Code Stored"}));
    EXPECT_EQ(b.model().codes, std::vector<std::string>{"123456789"});
    EXPECT_EQ(b.state.COMWAIT, 1);
    EXPECT_GE(b.display.commandLineResets, 1);
}

TEST(Scoot, NoAcceptorMeansTwoWritesSixSecondsApartThenError) {
    Bench b;
    b.model().faults.silent = true;
    Scoot(b.session, *codeStoreFrame("123456789"));
    const auto times = b.line().writeTimes();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_NEAR(times[1] - times[0], 6.0, 0.01);
    EXPECT_EQ(b.display.status(), "Error");
    EXPECT_NEAR(b.display.statusTimes.back() - times[0], 12.0, 0.01);
}

TEST(Scoot, OtherFirstBytesAreIgnoredAndLinkDownIsAnError) {
    Bench b;
    b.model().faults.refusal = 0x00;
    Scoot(b.session, *codeStoreFrame("123456789"));
    EXPECT_EQ(b.display.status(), "Error");
    EXPECT_EQ(b.line().writes().size(), 2u);

    Bench down;
    down.state.Comon = 0;
    Scoot(down.session, *codeStoreFrame("123456789"));
    EXPECT_EQ(down.display.status(), "Error");
    EXPECT_TRUE(down.line().writes().empty());
}

TEST(CommandLine, ChangeHandlingSendsOnlyAtNineAndEmptiesTheLine) {
    Bench b;
    for (const QString text : {"1", "12345678", "1234567890"}) commandLineChanged(b.session, text);
    EXPECT_TRUE(b.line().writes().empty());
    EXPECT_EQ(b.display.commandLineResets, 0);

    commandLineChanged(b.session, " 1234567 ");
    EXPECT_TRUE(b.line().writes().empty());
    EXPECT_EQ(b.display.commandLineResets, 1);
    EXPECT_TRUE(b.display.statusHistory.isEmpty());

    commandLineChanged(b.session, QString::fromUtf8("1234567\u20AC8"));
    EXPECT_TRUE(b.line().writes().empty());
    EXPECT_EQ(b.display.status(), "Error");

    commandLineChanged(b.session, "123456789");
    EXPECT_EQ(b.line().writes().size(), 1u);
    EXPECT_EQ(b.display.status(), "Code Stored");
}
