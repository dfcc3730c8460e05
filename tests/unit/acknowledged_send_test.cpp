/*
 * Tests of acknowledged sends and polled exchanges on the simulated bench. The acceptor model is
 * silenced and fed raw bytes at chosen times. The tests check how many frames go out, when the
 * wait ends, and what the display and state show afterwards.
 */
#include <gtest/gtest.h>

#include "TestFixture.h"
#include "protocol/Frames.h"
#include "protocol/PolledExchange.h"

using namespace kivo;
using kivo::sim::Bench;

namespace {
// An acceptor that stays silent, but answers `answer` at `at` seconds after the first write.
void answerAt(Bench& b, double at, const Bytes& answer) {
    // Silence stops the model's own answers, so only the scheduled bytes arrive; a negative at
    // schedules them before the call.
    b.model().faults.silent = true;
    b.model().sendRaw(b.now() + at, answer);
}
}  // namespace

TEST(AcknowledgedSend, AcknowledgeAfterHalfASecondNeedsOneWrite) {
    Bench b;
    const double start = b.now();
    answerAt(b, 0.5, {0xAA});
    sendAcknowledged(b.session, frames::view());
    EXPECT_EQ(b.line().writes().size(), 1u);
    EXPECT_EQ(b.display.status(), "Connected to Kivo");
    EXPECT_NEAR(b.now() - start, 0.5, 0.01);
}

TEST(AcknowledgedSend, AcknowledgeAfterTwoAndAHalfSecondsFollowsTheSecondWrite) {
    Bench b;
    // The first write is at 0 s and the repeat at 2 s, so an answer at 2.5 s lands after the
    // second write.
    answerAt(b, 2.5, {0xAA});
    sendAcknowledged(b.session, frames::view());
    EXPECT_EQ(b.line().writes().size(), 2u);
    EXPECT_EQ(b.display.status(), "Connected to Kivo");
}

TEST(AcknowledgedSend, OnlyAFirstByteOfAAAcknowledges) {
    Bench b;
    // The 0x00-led answer at 0.3 s does not count; the wait ends only with the AA-led one at 1.0
    // s.
    answerAt(b, 0.3, {0x00, 0xAA});
    b.model().sendRaw(b.now() + 1.0, {0xAA, 0x00});
    const double start = b.now();
    sendAcknowledged(b.session, frames::view());
    EXPECT_EQ(b.display.status(), "Connected to Kivo");
    EXPECT_NEAR(b.now() - start, 1.0, 0.01);
}

TEST(AcknowledgedSend, StaleAcknowledgeIsDiscarded) {
    Bench b;
    answerAt(b, -0.1, {0xAA});  // waiting before the call
    // Advancing the clock leaves the early byte already waiting when the send starts; it is
    // discarded, so the status stays.
    b.rig.clock.advance(0.2);
    b.display.setStatus("before");
    sendAcknowledged(b.session, frames::view());
    EXPECT_EQ(b.display.status(), "before");
}

TEST(AcknowledgedSend, SilenceMeansTwoWritesTwoSecondsApartAndNothingShown) {
    Bench b;
    b.model().faults.silent = true;
    b.display.setStatus("before");
    b.state.captureNotes = 1;
    int captureNotesDuring = -1;
    // Snapshots the capture flag at the write: the send holds it at 0, then restores 1.
    b.line().onWrite = [&](const Bytes&) { captureNotesDuring = b.state.captureNotes; };
    const double start = b.now();
    sendAcknowledged(b.session, frames::view());
    ASSERT_EQ(b.line().writes().size(), 2u);
    EXPECT_NEAR(b.line().writeTimes()[1] - b.line().writeTimes()[0], 2.0, 0.01);
    // Two waits of 2 s: writes at 0 s and 2 s, and giving up at 4 s.
    EXPECT_NEAR(b.now() - start, 4.0, 0.01);
    EXPECT_EQ(b.display.status(), "before");
    EXPECT_EQ(captureNotesDuring, 0);
    EXPECT_EQ(b.state.captureNotes, 1);
    EXPECT_EQ(b.display.commandLineResets, 1);
}

TEST(AcknowledgedSend, LinkDownWritesNothing) {
    Bench b;
    b.state.linkOpen = 0;
    b.state.captureNotes = 1;
    sendAcknowledged(b.session, frames::view());
    EXPECT_TRUE(b.line().writes().empty());
    EXPECT_EQ(b.state.captureNotes, 1);
    EXPECT_EQ(b.display.commandLineResets, 1);
}

// After a search that found nothing, linkOpen can be 1 with the port closed.
TEST(PolledExchange, APortClosedUnderARaisedLinkFlagEndsAtOnceAsUnanswered) {
    Bench b;
    b.rig.port.close();
    int notices = 0;
    // The notice fires even though no time passes, well before its 8 s.
    const PollPlan plan{.waitAfterSend = 9.0, .noticeAfter = 8.0, .onNotice = [&] { ++notices; }};
    const double start = b.now();
    const ExchangeOutcome r = runPolledExchange(b.session, frames::connectionCheck(), plan);
    EXPECT_EQ(r.reply, Reply::PortClosed);
    EXPECT_EQ(r.writes, 0);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(b.now(), start);
    EXPECT_EQ(b.display.commandLineResets, 1);
}
