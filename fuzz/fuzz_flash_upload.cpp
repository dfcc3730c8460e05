// Programming run: the input picks the acceptor's answer to every frame the tool writes (the
// answer bytes and how late they come); an exhausted input answers everything correctly.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "FuzzSupport.h"
#include "flash/FlashUpload.h"
#include "flash/FlashWords.h"
#include "line/Clock.h"
#include "protocol/Frames.h"

using namespace kivo;
using namespace kivo::fuzz;

namespace {
// Program start and verify wait 3 s, every packet write 6 s; the status query a little longer
// than its 1.4 s silence. A run may not take longer than these waits added up.
constexpr double kStatusAllowance = 10.0;
constexpr double kPerWriteAllowance = kPacketWait + 0.01;

inline constexpr std::array<double, 16> kAnswerDelays{0.002, 0.0, 0.001, 0.01, 0.1, 0.5, 1.0, 1.39,
                                                      1.41,  1.6, 2.9,   3.1,  5.9, 6.1, 8.1, 20.0};

// A firmware file of the layout the tool reads, with a counting pattern in every block.
QString firmwarePath() {
    static QTemporaryDir dir;
    static const QString path = [] {
        QByteArray file(kFirmwareFileLength, '\0');
        for (int b = 0; b < kFirmwareBlocks; ++b) {
            char* block = file.data() + kFirmwareHeadLength + kFirmwareBlockLength * b;
            block[0] = static_cast<char>(b);
            for (int k = 0; k < 512; ++k) block[8 + k] = static_cast<char>(~((b * 7 + k) & 0xFF));
        }
        const QString p = QDir(dir.path()).filePath(QStringLiteral("KIVO.PDB"));
        QFile f(p);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly) && f.write(file) == file.size(),
                   "firmware file written");
        return p;
    }();
    return path;
}

Bytes statusReply() {
    Bytes r(15, 0);
    r[0] = 14;
    const char rev[] = "1.06K4A";
    std::copy(rev, rev + 7, r.begin() + 5);
    r[12] = 1;
    return r;
}

// Whether an answer due at `due` is read by a wait that began at `at`, judged as the tool's loops
// run on the virtual clock, which stops at a deadline and then moves one tick at a time.
// The packet wait looks at the line once more when the clock stands at its deadline without the
// wait having passed, so what is due by the first tick past the deadline is read.
bool packetWaitReads(double at, double due) {
    const double deadline = at + kPacketWait;
    if (due <= deadline) return true;
    return !(deadline - at > kPacketWait) && due <= deadline + VirtualClock::kTick;
}
// The polled exchange (program start, verify) stops looking once more than its wait has passed.
bool polledWaitReads(double at, double due) {
    return due <= at + kFlashExchangeWait && due - at <= kFlashExchangeWait;
}

struct Burst {
    double due;
    Bytes bytes;
};
struct Write {
    Bytes bytes;
    double at;
    std::size_t firstBurst;  // bursts from here on were scheduled at or after this write
};

class Script {
  public:
    Script(Input& in, sim::AcceptorModel& model, const Clock& clock)
        : in_(in), model_(model), clock_(clock) {}

    void onWrite(const Bytes& frame) {
        const double now = clock_.now();
        writes.push_back({frame, now, bursts.size()});
        Bytes answer;
        double delay = 0.002;
        const bool canonicalOnly = in_.empty();
        const std::uint8_t c = canonicalOnly ? 0 : in_.byte();
        if (!canonicalOnly) delay = kAnswerDelays[c >> 4];
        switch (canonicalOnly ? 0 : c & 0x0F) {
            case 1: answer = {kFlashError}; break;
            case 2: answer = {kFlashResend}; break;
            case 3: return;  // silence
            case 4: answer = {in_.byte()}; break;
            case 5: answer = in_.take(in_.byte() % 16 + 1); break;
            case 6: answer = {kFlashResend, kAck}; break;
            case 7: answer = {kAck, kFlashError}; break;
            default:
                answer = frame.size() > 2 && frame[2] == frames::kStatusRequest ? statusReply()
                                                                                : Bytes{kAck};
                break;
        }
        if (answer.empty()) return;
        // The line to the tool is serial: a burst cannot start before the previous one went out.
        const double due = std::max(now + delay, bursts.empty() ? 0.0 : bursts.back().due);
        bursts.push_back({due, answer});
        model_.sendRaw(now + delay, answer);
    }

    // The reads the tool takes after write w before its wait ends (`reads` judges each due
    // time): what was queued at or after that write, or is due after it (the rest was discarded).
    template <typename Reads>
    std::vector<const Burst*> readsAfter(std::size_t w, Reads reads) const {
        std::vector<const Burst*> out;
        for (std::size_t i = 0; i < bursts.size(); ++i) {
            const Burst& b = bursts[i];
            const bool after =
                i >= writes[w].firstBurst ? b.due >= writes[w].at : b.due > writes[w].at;
            if (after && reads(writes[w].at, b.due)) out.push_back(&b);
        }
        return out;
    }

    // The answer code a polled exchange after write w takes: the first byte of the first read
    // that starts with one (bursts due together are one read); 0 for none.
    std::uint8_t firstAnswer(std::size_t w) const {
        const Burst* previous = nullptr;
        for (const Burst* r : readsAfter(w, polledWaitReads)) {
            const bool sameRead = previous && previous->due == r->due;
            previous = r;
            if (sameRead) continue;
            const std::uint8_t f = r->bytes.front();
            if (f == kAck || f == kFlashError || f == kFlashResend) return f;
        }
        return 0;
    }

    std::vector<Write> writes;
    std::vector<Burst> bursts;

  private:
    Input& in_;
    sim::AcceptorModel& model_;
    const Clock& clock_;
};

struct View final : ProgramView {
    void showProgramText(const QString& t) override { text = t; }
    void showProgramProgress(int v) override {
        FUZZ_CHECK(v >= 0 && v <= kProgressRange, "progress within its range");
    }
    QString text;
};

bool isPacket(const Bytes& w) {
    return w.size() == kProgramPacketLength && w[2] == frames::kProgramPacket;
}
int packetOf(const Bytes& w) { return sim::AcceptorModel::packetNumber(w[3], w[4]); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    sim::Bench b;
    b.model().faults.silent = true;  // every answer comes from the script
    b.state.firmwarePath = firmwarePath();
    b.state.captureNotes = 1;  // viewing mode was on
    Script script(in, b.model(), b.rig.clock);
    b.line().onWrite = [&script](const Bytes& w) { script.onWrite(w); };
    View view;
    const double start = b.now();

    (void)programmingRun(b.session, view);

    const auto& w = script.writes;
    FUZZ_CHECK(
        b.now() - start <= kStatusAllowance + kPerWriteAllowance * static_cast<double>(w.size()),
        "the run takes no longer than its waits added up");
    FUZZ_CHECK(w.size() >= 2, "status query and program start are written");
    FUZZ_CHECK(w[0].bytes == frames::statusRequest(), "status query first");
    FUZZ_CHECK(w[1].bytes.size() == 5 && w[1].bytes[2] == frames::kProgramStart,
               "program start second");

    FUZZ_CHECK(w.size() == 2 || script.firstAnswer(1) == kAck,
               "packets only after the program start was acknowledged");

    // Walk the packets: each next write is the same packet after a resend request, or the next
    // packet after an acknowledge, as the line actually delivered them.
    int resends = 0;
    bool allAcked = false;
    std::size_t i = 2;
    for (; i < w.size() && isPacket(w[i].bytes); ++i) {
        const int p = packetOf(w[i].bytes);
        const auto reads = script.readsAfter(i, packetWaitReads);
        const std::uint8_t first = reads.empty() ? 0 : reads.front()->bytes.front();
        if (i == 2) FUZZ_CHECK(p == 0, "packet 0 first");
        FUZZ_CHECK(resends <= kResendLimit, "resend limit kept");
        const bool last = i + 1 >= w.size() || !isPacket(w[i + 1].bytes);
        if (!last) {
            const int next = packetOf(w[i + 1].bytes);
            if (next == p) {
                FUZZ_CHECK(first == kFlashResend,
                           "a packet is written again only on a resend request");
                ++resends;
            } else {
                FUZZ_CHECK(next == p + 1 && first == kAck,
                           "the next packet only after an acknowledge");
                resends = 0;
            }
        } else {
            allAcked = p == kProgramPackets - 1 && first == kAck;
        }
    }
    const bool verifyWritten = i < w.size() && w[i].bytes == frames::verify();
    bool verifyAcked = false;
    if (verifyWritten) {
        verifyAcked = script.firstAnswer(i) == kAck;
        FUZZ_CHECK(i + 1 == w.size(), "nothing written after the verify");
        FUZZ_CHECK(allAcked, "verify only after every packet was acknowledged");
    }

    if (view.text == kProgVerifiedOkText) {
        FUZZ_CHECK(allAcked && verifyWritten && verifyAcked,
                   "PROGRAM VERIFIED OK only when every packet and the verify were acknowledged");
        FUZZ_CHECK(b.model().packetsReceived >= kProgramPackets,
                   "every packet reached the acceptor");
    } else if (verifyWritten) {
        FUZZ_CHECK(view.text == kProgFailedText && !verifyAcked,
                   "an acknowledged verify is not a failure");
    }
    FUZZ_CHECK(b.state.captureNotes == (w.size() == 2 ? 1 : 0),
               "capture flag 0 once packets went out, else kept");
    return 0;
}
