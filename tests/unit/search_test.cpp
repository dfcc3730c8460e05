/*
 * Exercises acceptorSearch and connectionCheck on a simulated Bench. Each test arranges the
 * model's replies and the ports, runs the routine on the bench's session, and then judges the
 * result by four things: the display's status text, the writes on each line, the progress values
 * shown, and the time that passed on the virtual clock.
 */
#include "protocol/Search.h"

#include <gtest/gtest.h>

#include "TestFixture.h"
#include "protocol/Frames.h"

using namespace kivo;
using kivo::sim::Bench;

TEST(Search, AcceptorOnPortTwoBehindASilentPortOne) {
    Bench b(2);
    const double start = b.now();
    (void)acceptorSearch(b.session);
    EXPECT_EQ(b.display.status(), "Acceptor Found on Comm Port 2");
    EXPECT_TRUE(b.rig.port.isOpen());
    EXPECT_EQ(b.rig.port.portNumber(), 2);
    EXPECT_EQ(b.rig.line(1).writes().size(), 1u);
    EXPECT_FALSE(b.rig.line(1).isOpen());
    // The first write to port 2 comes 1.4 s after the search starts, because that is how long the
    // silent port 1 is waited on before the search moves on.
    EXPECT_NEAR(b.rig.line(2).writeTimes()[0] - start, 1.4, 0.01);
    EXPECT_EQ(b.display.progressValues, (std::vector<int>{1, 2}));
    EXPECT_FALSE(b.display.progressVisible);
    EXPECT_FALSE(b.display.busyPointer);
}

TEST(Search, TwoSilentPortsOnlyEndsWhenPortThreeCannotBeOpened) {
    Bench b(0, 2);
    b.state.linkOpen = 0;
    b.rig.port.close();
    const double start = b.now();
    (void)acceptorSearch(b.session);
    EXPECT_EQ(b.display.status(), "Acceptor Not Detected");
    // Two silent ports at 1.4 s each make 2.8 s. Port 3 is still reported to the progress bar even
    // though it cannot be opened, and the search ends there.
    EXPECT_NEAR(b.now() - start, 2.8, 0.01);
    EXPECT_EQ(b.display.progressValues, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(b.rig.port.isOpen());
    EXPECT_EQ(b.state.linkOpen, 1);
}

// Replies of various shapes on port 1: found only when complete by its length byte at 15 bytes.
TEST(Search, JudgesTheReplyByItsLengthByte) {
    const struct {
        const char* name;
        std::vector<Bytes> pieces;  // each 0.1 s after the previous
        bool found;
    } cases[] = {
        {"14 + 1 bytes", {Bytes(14, 0x0E), Bytes(1, 0)}, true},
        {"split after 2 bytes", {Bytes(2, 0x0E), Bytes(13, 0)}, true},
        {"16 bytes at once", {Bytes(16, 0x0F)}, false},
        {"grows past 31 bytes", {Bytes(20, 0x40), Bytes(20, 0x40)}, false},
    };
    for (const auto& c : cases) {
        Bench b(1, 1);
        // The bench's port is closed so the search opens port 1 itself. The model is made silent
        // so that only the raw pieces below reach the line.
        b.rig.port.close();
        b.model().faults.silent = true;
        double at = b.now() + 0.1;
        for (Bytes piece : c.pieces) {
            // Gives every piece the first piece's leading byte, which is the length byte. For
            // example, 0x0E is 14, which implies 15 bytes in all, while 0x0F is 15, so 16 bytes
            // arriving at once do not match.
            piece[0] = c.pieces[0][0];
            b.model().sendRaw(at, piece);
            at += 0.1;
        }
        (void)acceptorSearch(b.session);
        EXPECT_EQ(b.display.status(),
                  c.found ? "Acceptor Found on Comm Port 1" : "Acceptor Not Detected")
            << c.name;
    }
}

TEST(ConnectionCheck, IgnoresOtherBytesAndAcceptsAAUntilFourSeconds) {
    Bench b;
    b.model().faults.silent = true;
    // A stray 0x00 at 0.5 s has to be skipped, and the 0xAA at 3.9 s still falls inside the
    // four-second limit.
    b.model().sendRaw(b.now() + 0.5, {0x00});
    b.model().sendRaw(b.now() + 3.9, {0xAA});
    connectionCheck(b.session);
    EXPECT_EQ(b.display.status(), "Connection Verified");
    EXPECT_EQ(b.line().writes(), std::vector<Bytes>{frames::connectionCheck()});
}

TEST(ConnectionCheck, NoAcknowledgeOrLinkDown) {
    Bench silent;
    silent.model().faults.silent = true;
    connectionCheck(silent.session);
    EXPECT_EQ(silent.display.status(), "Connection Not Verified");

    Bench down;
    down.state.linkOpen = 0;
    connectionCheck(down.session);
    EXPECT_EQ(down.display.status(), "Connection Not Verified");
    // With the link flag down the check writes nothing at all, which is a different outcome from
    // writing and then hearing nothing.
    EXPECT_TRUE(down.line().writes().empty());
}
