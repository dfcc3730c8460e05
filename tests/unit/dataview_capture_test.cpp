/*
 * Tests NoteCapture, which puts the acceptor into viewing mode and then, from the port's receive
 * handler, gathers blocks of bytes. Each block is acknowledged with a single byte, and nine blocks
 * make a note whose samples fill nine channel curves. Marked channels are then drawn through a
 * CurveSink. Most tests drive a simulated acceptor on a Bench through the Capture fixture, which
 * has already entered viewing mode. One test uses StreamingPort instead, so that new bytes arrive
 * while earlier ones are still being read. Timing limits tested are a 1 s gap inside a block and
 * about 1.4 s waiting for a block to begin.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "TestFixture.h"
#include "dataview/NoteCapture.h"

using namespace kivo;
using kivo::dataview::NoteCapture;
using kivo::dataview::Rgb;
using kivo::sim::AcceptorModel;
using kivo::sim::Bench;

namespace {
// The wire, restated here so that a changed constant is caught.
const Bytes kViewFrame{0x03, 0xFD, 0x55, 0x55};
// The acknowledge the tool writes after each block, counted by acksSent.
const Bytes kAckAlone{0xAA};

using Samples = std::array<std::array<std::uint8_t, 114>, 9>;

// Each value depends on both channel and index, so a swapped channel or shifted sample shows; for
// example c = 0, i = 0 gives 1 and c = 1, i = 0 gives 30.
Samples distinctSamples() {
    Samples s{};
    for (int c = 0; c < 9; ++c)
        for (int i = 0; i < 114; ++i)
            s[c][i] = static_cast<std::uint8_t>((c * 29 + i * 7 + 1) % 256);
    return s;
}

// A block of `total` bytes whose length byte is `length`; byte j (j >= 1) is j % 251.
Bytes rawBlock(int length, int total) {
    Bytes b(static_cast<std::size_t>(total));
    b[0] = static_cast<std::uint8_t>(length);
    for (int j = 1; j < total; ++j)
        b[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(j % 251);
    return b;
}

// Records which channels the capture draws and in what order, and answers markerShown from the
// marked set.
class RecordingSink final : public dataview::CurveSink {
  public:
    std::set<int> marked;
    std::vector<std::pair<int, Rgb>> drawn;
    // Counts noteProcessed calls, one for each complete note.
    int notes = 0;
    bool markerShown(int svv) const override { return marked.count(svv) > 0; }
    void drawNoteCurve(int svv, Rgb colour) override { drawn.emplace_back(svv, colour); }
    void noteProcessed() override { ++notes; }
};

// A line streaming at speed: the next bytes land while the previous ones are being read.
class StreamingPort final : public SerialPort {
  public:
    // The first step of bytes is already waiting once the port is built.
    StreamingPort(VirtualClock& clock, Bytes stream, std::size_t step)
        : clock_(clock), stream_(std::move(stream)), step_(step) {
        arrive();
    }
    void setPortNumber(int) override {}
    int portNumber() const override { return 1; }
    bool open() override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    bool write(const Bytes& bytes) override {
        writes.push_back(bytes);
        return true;
    }
    int bytesWaiting() override { return static_cast<int>(waiting_.size()); }
    // After handing over what was waiting, the next step arrives at once, so a fresh read always
    // finds more until the stream runs out.
    Bytes readAll() override {
        Bytes out;
        out.swap(waiting_);
        arrive();
        return out;
    }
    void discardInput() override { waiting_.clear(); }
    // With nothing waiting, time jumps to the deadline, or at least one tick ahead, so a wait
    // never stalls the virtual clock.
    bool waitForInput(double deadline) override {
        if (!waiting_.empty()) return true;
        clock_.set(std::max(deadline, clock_.now() + VirtualClock::kTick));
        return false;
    }
    void setReceiveNotification(std::function<void()>) override {}
    std::vector<Bytes> writes;

  private:
    void arrive() {
        // At the end of the stream n is 0 and nothing more arrives.
        const std::size_t n = std::min(step_, stream_.size() - sent_);
        waiting_.insert(waiting_.end(), stream_.begin() + static_cast<std::ptrdiff_t>(sent_),
                        stream_.begin() + static_cast<std::ptrdiff_t>(sent_ + n));
        sent_ += n;
    }
    VirtualClock& clock_;
    Bytes stream_;
    std::size_t step_;
    std::size_t sent_ = 0;
    Bytes waiting_;
};

// Members are built in declaration order, so b exists before capture takes b.session.
class Capture : public ::testing::Test {
  protected:
    Capture() {
        capture.enterViewing();
        // The view command written on entry is left out of the later counts.
        writesBefore = b.line().writes().size();
    }
    // Writes of the tool since viewing mode was entered.
    std::vector<Bytes> laterWrites() {
        const auto& w = b.line().writes();
        return {w.begin() + static_cast<std::ptrdiff_t>(writesBefore), w.end()};
    }
    int acksSent() {
        const auto w = laterWrites();
        return static_cast<int>(std::count(w.begin(), w.end(), kAckAlone));
    }

    Bench b;
    RecordingSink sink;
    NoteCapture capture{b.session, sink};
    std::size_t writesBefore = 0;
};
}  // namespace

// When the link is down no view command is written, yet the link is still marked up and capture is
// set for nine blocks.
TEST(EnterViewing, SendsTheViewCommandAndMarksTheLinkUpEvenWhenItWasDown) {
    for (const int linkOpen : {1, 0}) {
        Bench b;
        b.state.linkOpen = static_cast<std::int16_t>(linkOpen);
        RecordingSink sink;
        NoteCapture capture(b.session, sink);
        capture.enterViewing();
        EXPECT_EQ(b.line().writes().size(), linkOpen == 1 ? 1u : 0u);
        if (linkOpen == 1) {
            EXPECT_EQ(b.line().writes()[0], kViewFrame);
            EXPECT_TRUE(b.model().viewing);
        }
        EXPECT_EQ(b.state.blocksPerNote, 9);
        EXPECT_EQ(b.state.linkOpen, 1);
        EXPECT_EQ(b.state.captureNotes, 1);
    }
}

TEST_F(Capture, NineBlocksAreEachAcknowledgedAndBecomeTheNineChannels) {
    const Samples samples = distinctSamples();
    // Markers are given out of order to show that drawing follows channel order.
    sink.marked = {9, 1, 5};
    b.model().insertNote(b.now(), samples);
    capture.receiveHandler();

    EXPECT_EQ(acksSent(), 9);
    EXPECT_EQ(laterWrites().size(), 9u);
    EXPECT_EQ(b.model().acksReceived, 9);
    EXPECT_EQ(sink.notes, 1);
    // The block count goes back to 0 once the note is complete.
    EXPECT_EQ(b.state.blocksReceived, 0);
    for (int s = 1; s <= 9; ++s) {
        for (int i = 1; i <= 114; ++i) {
            // Sample i of channel s is offset i + 1 of block s.
            ASSERT_EQ(capture.curve(s, i), AcceptorModel::dataBlock(samples[s - 1])[i + 1])
                << s << "," << i;
            ASSERT_EQ(capture.curve(s, i), samples[s - 1][i - 1]);
        }
    }
    // Marked channels only, in channel order, each in its sensor colour.
    const std::vector<std::pair<int, Rgb>> expected{
        {1, {0, 90, 0}}, {5, {200, 0, 0}}, {9, {160, 30, 60}}};
    EXPECT_EQ(sink.drawn, expected);
    // The busy pointer shown during the capture is cleared at the end.
    EXPECT_FALSE(b.display.busyPointer);
}

TEST_F(Capture, NoMarkerShownUpdatesTheCurvesButDrawsNothing) {
    b.model().insertNote(b.now(), distinctSamples());
    capture.receiveHandler();
    EXPECT_EQ(sink.notes, 1);
    EXPECT_TRUE(sink.drawn.empty());
    EXPECT_EQ(capture.curve(9, 114), distinctSamples()[8][113]);
}

TEST_F(Capture, ANotificationWithNothingWaitingStillWaitsForANoteToBegin) {
    const double start = b.now();
    // The note begins 1 s after the handler is called, so the handler waits for it to begin rather
    // than leaving.
    b.model().insertNote(start + 1.0, distinctSamples());
    capture.receiveHandler();
    EXPECT_EQ(sink.notes, 1);

    // Nothing at all: the handling gives up just after 1.4 s and sends nothing.
    const double idleStart = b.now();
    const std::size_t writes = b.line().writes().size();
    capture.receiveHandler();
    EXPECT_GT(b.now() - idleStart, 1.4);
    EXPECT_LT(b.now() - idleStart, 1.45);
    EXPECT_EQ(b.line().writes().size(), writes);
    EXPECT_EQ(b.state.blocksReceived, 0);
}

// The 134-byte block is cut into pieces that are sent gap seconds apart.
TEST_F(Capture, ABlockInPiecesIsGatheredWholeWhileNoGapExceedsOneSecond) {
    const struct {
        std::vector<int> pieces;  // sizes
        double gap;
        int acks;
        bool whole;
    } cases[] = {
        {{40, 50, 44}, 0.5, 1, true},
        {{40, 94}, 0.99, 1, true},
        {{2, 132}, 0.8, 1, true},  // the length byte comes with the second piece
        {{1, 1, 1, 131}, 0.3, 1, true},
        {{40, 94}, 1.05, 2, false},  // the block ends at the gap and is acknowledged as it is
    };
    // Each case needs its own Bench, since the fixture's line has already been used.
    for (const auto& c : cases) {
        Bench bench;
        RecordingSink s;
        NoteCapture cap(bench.session, s);
        cap.enterViewing();
        const std::size_t before = bench.line().writes().size();
        const Bytes block = rawBlock(133, 134);
        double at = bench.now();
        std::size_t off = 0;
        for (int size : c.pieces) {
            bench.model().sendRaw(at,
                                  Bytes(block.begin() + static_cast<std::ptrdiff_t>(off),
                                        block.begin() + static_cast<std::ptrdiff_t>(off + size)));
            off += static_cast<std::size_t>(size);
            at += c.gap;
        }
        cap.receiveHandler();
        const auto& w = bench.line().writes();
        // A gap over 1 s closes the first block after 40 bytes, and the remaining 94 are taken as
        // a second block, so two acknowledges go out.
        EXPECT_EQ(static_cast<int>(w.size() - before), c.acks) << c.gap;
        EXPECT_EQ(std::count(w.begin() + static_cast<std::ptrdiff_t>(before), w.end(), kAckAlone),
                  c.acks);
        bool whole = true;
        for (int i = 1; i <= 134; ++i)
            whole = whole && cap.rawByte(1, i) == block[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(whole, c.whole) << c.gap;
        if (!c.whole) {
            // What came before the gap, then zeros.
            EXPECT_EQ(cap.rawByte(1, 40), block[39]);
            EXPECT_EQ(cap.rawByte(1, 41), 0);
        }
        // At most two of nine blocks arrive, so no note is finished and the count is back at 0.
        EXPECT_EQ(bench.state.blocksReceived, 0);
        EXPECT_EQ(s.notes, 0);
    }
}

TEST_F(Capture, AShortBlockEndsAfterItsLengthAndReadsZeroBeyond) {
    // The buffer is filled so that zeros read later prove it was cleared for the new block.
    b.state.blockBuffer.fill(0x77);  // left over from earlier blocks
    const Bytes block = rawBlock(10, 11);
    const double start = b.now();
    b.model().sendRaw(start, block);
    capture.receiveHandler();
    ASSERT_EQ(acksSent(), 1);
    // Acknowledged as soon as its 11 bytes are in, not after a silence.
    EXPECT_LT(b.line().writeTimes().back() - start, 0.01);
    // A length of 10 means ten bytes follow the length byte, 11 in all, and the block ends there.
    for (int i = 1; i <= 11; ++i)
        EXPECT_EQ(capture.rawByte(1, i), block[static_cast<std::size_t>(i - 1)]);
    for (int i = 12; i <= 134; ++i) ASSERT_EQ(capture.rawByte(1, i), 0) << i;
}

TEST_F(Capture, ALongBlockKeepsItsFirst134Bytes) {
    // Only 134 bytes are kept, and positions 135 to 255 read zero.
    const Bytes block = rawBlock(200, 201);
    const double start = b.now();
    b.model().sendRaw(start, block);
    capture.receiveHandler();
    ASSERT_EQ(acksSent(), 1);
    EXPECT_LT(b.line().writeTimes().back() - start, 0.01);  // the excess counts towards its length
    for (int i = 1; i <= 134; ++i)
        ASSERT_EQ(capture.rawByte(1, i), block[static_cast<std::size_t>(i - 1)]) << i;
    for (int i = 135; i <= 255; ++i) ASSERT_EQ(capture.rawByte(1, i), 0) << i;
}

TEST_F(Capture, BytesBeyondTheEndOfABlockAreThrownAway) {
    Bytes block = rawBlock(133, 134);
    // Five bytes follow a complete 134-byte block.
    block.insert(block.end(), {0x05, 0x06, 0x07, 0x08, 0x09});
    b.model().sendRaw(b.now(), block);
    capture.receiveHandler();
    EXPECT_EQ(acksSent(), 1);  // no second block made of the excess
}

// Bytes nobody waits for are dropped: left waiting they grow without end and are taken for the
// reply to the next request.
TEST_F(Capture, WithTheCaptureFlagZeroOnlyTheBlockCountChangesAndTheBytesAreDropped) {
    b.state.captureNotes = 0;
    b.state.blocksReceived = 5;
    b.state.receiveStartTime = 12.5;
    b.state.blockBuffer.fill(0x33);
    b.model().insertNote(b.now(), distinctSamples());
    // The note's bytes are moved onto the line before the handler runs, so there is something
    // waiting to drop.
    b.line().pull();
    const double start = b.now();
    capture.receiveHandler();
    EXPECT_EQ(b.state.blocksReceived, 0);
    EXPECT_EQ(b.state.receiveStartTime, 12.5);
    // The handler returns without the clock moving, so it waited for nothing.
    EXPECT_EQ(b.now(), start);
    EXPECT_TRUE(laterWrites().empty());
    EXPECT_EQ(b.line().bytesWaiting(), 0);
    EXPECT_EQ(b.state.blockBuffer[0], 0x33);
    // The capture's raw table stays empty while blockBuffer keeps its fill.
    EXPECT_EQ(capture.rawByte(1, 1), 0);
    EXPECT_EQ(sink.notes, 0);
}

TEST_F(Capture, ANinthBlockBeginningAfterOnePointFourSecondsDropsTheNote) {
    const struct {
        double blockDelay;  // from the tool's acknowledge to the next block
        bool drawn;
    } cases[] = {{0.17, true}, {0.18, false}};  // the ninth block begins 8 delays in
    for (const auto& c : cases) {
        Bench bench;
        RecordingSink s;
        s.marked = {1};
        NoteCapture cap(bench.session, s);
        cap.enterViewing();
        const std::size_t before = bench.line().writes().size();
        bench.model().blockDelay = c.blockDelay;
        bench.model().insertNote(bench.now(), distinctSamples());
        cap.receiveHandler();
        EXPECT_EQ(s.notes, c.drawn ? 1 : 0) << c.blockDelay;
        EXPECT_EQ(s.drawn.size(), c.drawn ? 1u : 0u);
        // With the note dropped, only eight blocks were acknowledged.
        EXPECT_EQ(bench.line().writes().size() - before, c.drawn ? 9u : 8u);
        EXPECT_EQ(bench.state.blocksReceived, 0);
        EXPECT_EQ(cap.curve(1, 1), c.drawn ? distinctSamples()[0][0] : 0);
        if (!c.drawn) {
            // The late block starts a capture of its own, as block 1, and is not drawn.
            cap.receiveHandler();
            EXPECT_EQ(bench.line().writes().size() - before, 9u);
            // The late block is stored as block 1, so its bytes hold channel 9's first sample.
            EXPECT_EQ(cap.rawByte(1, 3), distinctSamples()[8][0]);
            EXPECT_EQ(s.notes, 0);
        }
    }
}

TEST_F(Capture, SuccessiveNotesReplaceTheCurveTable) {
    Samples first = distinctSamples();
    Samples second{};
    for (auto& ch : second) ch.fill(200);
    b.model().insertNote(b.now(), first);
    capture.receiveHandler();
    b.model().insertNote(b.now(), second);
    capture.receiveHandler();
    EXPECT_EQ(sink.notes, 2);
    // Nine acknowledges per note, 18 for two.
    EXPECT_EQ(acksSent(), 18);
    // Every channel takes the second note's 200, so no value from the first note is left.
    for (int s = 1; s <= 9; ++s) EXPECT_EQ(capture.curve(s, 57), 200);
}

// Built without a Bench so that the port can release ten bytes after each read, which takes 14
// reads for 134 bytes.
TEST(CaptureOnALiveLine, BytesArrivingWhileABlockIsReadAreKept) {
    VirtualClock clock;
    const Bytes block = rawBlock(133, 134);
    StreamingPort port(clock, block, 10);
    WorkingState state;
    state.captureNotes = 1;
    state.blocksPerNote = 9;
    sim::RecordingDisplay display(clock);
    // Capture is switched on in the state directly instead of through enterViewing, so no view
    // command is written.
    Session session{state, port, clock, display.events()};
    RecordingSink sink;
    NoteCapture capture(session, sink);
    const double start = clock.now();
    capture.receiveHandler();
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], kAckAlone);
    for (int i = 1; i <= 134; ++i)
        ASSERT_EQ(capture.rawByte(1, i), block[static_cast<std::size_t>(i - 1)]) << i;
    EXPECT_LT(clock.now() - start, 1.45);  // no block waited out its 1 s gap
}
