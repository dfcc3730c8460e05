// Note capture in viewing mode: the line brings whatever bytes the input schedules (and, when
// the input asks, a genuine note whose blocks follow the tool's acknowledges).
#include <set>

#include "FuzzSupport.h"
#include "dataview/NoteCapture.h"
#include "protocol/Frames.h"

using namespace kivo;
using namespace kivo::fuzz;
using kivo::dataview::NoteCapture;

namespace {
// No single receive notification may hold the tool longer than this.
constexpr double kMaxHandlerSeconds = 1.6;  // the note's 1.4 s and one block's line time
constexpr int kMaxNotifications = 64;

class Sink final : public dataview::CurveSink {
  public:
    std::set<int> marked;
    std::vector<int> drawn;
    int notes = 0;
    bool markerShown(int svv) const override {
        FUZZ_CHECK(svv >= 1 && svv <= dataview::kChannels, "asked about channels 1..9 only");
        return marked.count(svv) > 0;
    }
    void drawNoteCurve(int svv, dataview::Rgb colour) override {
        FUZZ_CHECK(marked.count(svv) > 0, "only marked channels are drawn");
        FUZZ_CHECK(colour == dataview::kSensorChannels[static_cast<std::size_t>(svv - 1)].colour,
                   "each channel in its colour");
        drawn.push_back(svv);
    }
    void noteProcessed() override { ++notes; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t marks = in.byte();
    const std::uint8_t setup = in.byte();
    const std::vector<Piece> pieces = readPieces(in);

    sim::Bench b;
    Sink sink;
    for (int s = 1; s <= 8; ++s)
        if (marks & (1u << (s - 1))) sink.marked.insert(s);
    if (setup & 0x80) sink.marked.insert(9);
    NoteCapture capture(b.session, sink);
    capture.enterViewing();
    FUZZ_CHECK(b.state.captureNotes == 1 && b.state.blocksPerNote == 9, "viewing mode is on");

    const double start = b.now();
    if (setup & 0x01) b.model().insertNote(start + kGaps[(setup >> 1) & 0x0F]);
    b.model().faults.silent = true;  // the scheduled bytes are all that come unasked
    schedule(b.model(), start, pieces);

    for (int n = 0; n < kMaxNotifications; ++n) {
        const std::size_t writesBefore = b.line().writes().size();
        const int notesBefore = sink.notes;
        sink.drawn.clear();
        const double t0 = b.now();
        capture.receiveHandler();
        FUZZ_CHECK(b.now() - t0 < kMaxHandlerSeconds,
                   "a notification is handled within its time bound");
        FUZZ_CHECK(b.state.blocksReceived == 0, "block count reset after handling");
        FUZZ_CHECK(!b.display.busyPointer, "busy pointer restored");

        const auto& w = b.line().writes();
        const std::size_t acks = w.size() - writesBefore;
        for (std::size_t i = writesBefore; i < w.size(); ++i)
            FUZZ_CHECK(w[i] == Bytes{kAck}, "the handler writes acknowledges only");
        FUZZ_CHECK(acks <= 9, "no more acknowledges than blocks of a note");
        const bool processed = sink.notes == notesBefore + 1;
        FUZZ_CHECK(sink.notes - notesBefore <= 1, "one note per notification at most");
        FUZZ_CHECK(processed == (acks == 9), "a note is processed exactly when nine blocks came");
        if (processed) {
            for (int s = 1; s <= 9; ++s)
                for (int i = 1; i <= dataview::kSamples; ++i)
                    FUZZ_CHECK(capture.curve(s, i) == capture.rawByte(s, i + 2),
                               "sample i of channel s is byte i + 2 of block s");
            std::vector<int> expected;
            for (int s = 1; s <= 9; ++s)
                if (sink.marked.count(s)) expected.push_back(s);
            FUZZ_CHECK(sink.drawn == expected, "marked channels drawn in channel order");
        } else {
            FUZZ_CHECK(sink.drawn.empty(), "nothing drawn without a note");
        }
        for (int k = 1; k <= NoteCapture::kBlocks; ++k)
            for (int i = NoteCapture::kKeptBytes + 1; i <= NoteCapture::kBlockBytes; ++i)
                FUZZ_CHECK(capture.rawByte(k, i) == 0, "only the kept bytes of a block are stored");

        // The next notification comes when the next bytes arrive.
        const std::optional<double> due = b.model().nextDue();
        if (!due) break;
        b.line().advanceTo(*due);
    }
    return 0;
}
