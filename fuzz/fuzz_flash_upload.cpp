// Programming run: the input picks the acceptor's answer to every frame the tool writes (the
// answer bytes and how late they come); an exhausted input answers everything correctly, and a
// few packets later the run is stopped on request, as Ctrl-C stops it: what follows would be
// the same acknowledged packets every time. An input that scripts every packet reaches the
// verify.
//
// The firmware is read once per process (fuzz_firmware reads files of every shape), and each
// write is kept as what the checks need of it, not as its bytes.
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
// Packets written after the input ran out before the run is stopped: enough for what the
// input left on the line (late answers, a resend) to have been read or to have ended the run.
constexpr std::size_t kPacketsAfterInput = 4;

inline constexpr std::array<double, 16> kAnswerDelays{0.002, 0.0, 0.001, 0.01, 0.1, 0.5, 1.0, 1.39,
                                                      1.41,  1.6, 2.9,   3.1,  5.9, 6.1, 8.1, 20.0};

// A firmware file of the layout the tool reads, with a counting pattern in every block, read
// once.
const FirmwareImage& firmware() {
    static const FirmwareImage image = [] {
        QTemporaryDir dir;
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
        f.close();
        FirmwareLoad load = loadFirmwareFile(p);
        FUZZ_CHECK(load.ok, "firmware file read");
        return firmwareImage(std::move(load.packets));
    }();
    return image;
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

// What the checks need of an answer the script put on the line.
struct Burst {
    double due;
    std::uint8_t first;  // the byte a read of it starts with
};
// What the checks need of a frame the tool wrote.
struct Write {
    enum class Kind { Status, Start, Packet, Verify, Other };
    Kind kind;
    int packet;  // the packet number, for a packet
    double at;
    std::size_t firstBurst;  // bursts from here on were scheduled at or after this write
};

Write::Kind kindOf(const Bytes& frame) {
    static const Bytes status = frames::statusRequest();
    static const Bytes verify = frames::verify();
    if (frame.size() == kProgramPacketLength && frame[2] == frames::kProgramPacket)
        return Write::Kind::Packet;
    if (frame.size() == 5 && frame[2] == frames::kProgramStart) return Write::Kind::Start;
    if (frame == status) return Write::Kind::Status;
    if (frame == verify) return Write::Kind::Verify;
    return Write::Kind::Other;
}

class Script {
  public:
    Script(Input& in, sim::AcceptorModel& model, const Clock& clock)
        : in_(in), model_(model), clock_(clock) {
        writes.reserve(kRoomFor);
        bursts.reserve(kRoomFor);
        answer_.reserve(16);
    }

    void onWrite(const Bytes& frame) {
        const double now = clock_.now();
        const Write::Kind kind = kindOf(frame);
        writes.push_back(
            {kind, kind == Write::Kind::Packet ? packetOf(frame) : -1, now, bursts.size()});
        const bool canonicalOnly = in_.empty();
        if (canonicalOnly && !spentAt_) spentAt_ = writes.size();

        double delay = 0.002;
        const std::uint8_t c = canonicalOnly ? 0 : in_.byte();
        if (!canonicalOnly) delay = kAnswerDelays[c >> 4];
        static const Bytes status = statusReply();
        switch (canonicalOnly ? 0 : c & 0x0F) {
            case 1: answer_.assign({kFlashError}); break;
            case 2: answer_.assign({kFlashResend}); break;
            case 3: return;  // silence
            case 4: answer_.assign({in_.byte()}); break;
            case 5: {
                const std::size_t n = in_.byte() % 16 + 1;
                answer_.clear();
                for (std::size_t k = 0; k < n && !in_.empty(); ++k) answer_.push_back(in_.byte());
                break;
            }
            case 6: answer_.assign({kFlashResend, kAck}); break;
            case 7: answer_.assign({kAck, kFlashError}); break;
            default:
                if (kind == Write::Kind::Status)
                    answer_ = status;
                else
                    answer_.assign({kAck});
                break;
        }
        if (answer_.empty()) return;
        // The line to the tool is serial: a burst cannot start before the previous one went out.
        const double due = std::max(now + delay, bursts.empty() ? 0.0 : bursts.back().due);
        model_.sendRaw(now + delay, answer_);
        bursts.push_back({due, answer_.front()});
    }

    // Whether the input ran out long enough ago that the rest of the run is known.
    bool spentLongAgo() const { return spentAt_ && writes.size() >= spentAt_ + kPacketsAfterInput; }

    // The reads the tool takes after write w before its wait ends (`reads` judges each due
    // time): what was queued at or after that write, or is due after it (the rest was
    // discarded). Bursts are due in the order they were scheduled, and `reads` holds for the
    // due times up to a limit, so they are the bursts from the first one due at or after the
    // write up to that limit.
    template <typename Reads, typename Visit>
    void readsAfter(std::size_t w, Reads reads, Visit visit) const {
        const Write& write = writes[w];
        auto i = static_cast<std::size_t>(
            std::lower_bound(bursts.begin(), bursts.end(), write.at,
                             [](const Burst& b, double at) { return b.due < at; }) -
            bursts.begin());
        for (; i < bursts.size(); ++i) {
            const Burst& b = bursts[i];
            if (b.due == write.at && i < write.firstBurst) continue;  // discarded at the write
            if (!reads(write.at, b.due)) return;
            if (!visit(b)) return;
        }
    }

    // The first byte of the first read a packet write takes; 0 for none.
    std::uint8_t firstRead(std::size_t w) const {
        std::uint8_t first = 0;
        readsAfter(w, packetWaitReads, [&first](const Burst& b) {
            first = b.first;
            return false;
        });
        return first;
    }

    // The answer code a polled exchange after write w takes: the first byte of the first read
    // that starts with one (bursts due together are one read); 0 for none.
    std::uint8_t firstAnswer(std::size_t w) const {
        const Burst* previous = nullptr;
        std::uint8_t answer = 0;
        readsAfter(w, polledWaitReads, [&](const Burst& b) {
            const bool sameRead = previous && previous->due == b.due;
            previous = &b;
            if (sameRead) return true;
            const std::uint8_t f = b.first;
            if (f == kAck || f == kFlashError || f == kFlashResend) {
                answer = f;
                return false;
            }
            return true;
        });
        return answer;
    }

    std::vector<Write> writes;
    std::vector<Burst> bursts;

  private:
    static int packetOf(const Bytes& w) { return sim::AcceptorModel::packetNumber(w[3], w[4]); }

    // A full run writes the status query, the program start, 480 packets (and some again) and
    // the verify.
    static constexpr std::size_t kRoomFor = 512;

    Input& in_;
    sim::AcceptorModel& model_;
    const Clock& clock_;
    Bytes answer_;             // the answer being put on the line, its room kept between writes
    std::size_t spentAt_ = 0;  // the number of writes when the input ran out (0: not yet)
};

struct View final : ProgramView {
    explicit View(const Script& s) : script(s) {}
    void showProgramText(const QString& t) override { text = t; }
    void showProgramProgress(int v) override {
        FUZZ_CHECK(v >= 0 && v <= kProgressRange, "progress within its range");
    }
    bool stopRequested() override {
        stopped = script.spentLongAgo();
        return stopped;
    }
    const Script& script;
    QString text;
    bool stopped = false;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FirmwareImage& image = firmware();
    Input in(data, size);
    sim::Bench b;
    b.model().faults.silent = true;  // every answer comes from the script
    b.model().keepRecords = false;
    b.line().keepWrites = false;
    b.state.captureNotes = 1;  // viewing mode was on
    Script script(in, b.model(), b.rig.clock);
    b.line().onWrite = [&script](const Bytes& w) { script.onWrite(w); };
    View view(script);
    const double start = b.now();

    const FlashOutcome outcome = programmingRun(b.session, view, image);

    using Kind = Write::Kind;
    const auto& w = script.writes;
    FUZZ_CHECK(
        b.now() - start <= kStatusAllowance + kPerWriteAllowance * static_cast<double>(w.size()),
        "the run takes no longer than its waits added up");
    FUZZ_CHECK(w.size() >= 2, "status query and program start are written");
    FUZZ_CHECK(w[0].kind == Kind::Status, "status query first");
    FUZZ_CHECK(w[1].kind == Kind::Start, "program start second");
    FUZZ_CHECK(outcome.imageSha256 == image.sha256, "the run names the image it programs");

    FUZZ_CHECK(w.size() == 2 || script.firstAnswer(1) == kAck,
               "packets only after the program start was acknowledged");

    // Walk the packets: each next write is the same packet after a resend request, or the next
    // packet after an acknowledge, as the line actually delivered them.
    int resends = 0;
    bool allAcked = false;
    bool lastAcked = false;
    std::size_t i = 2;
    for (; i < w.size() && w[i].kind == Kind::Packet; ++i) {
        const int p = w[i].packet;
        const std::uint8_t first = script.firstRead(i);
        if (i == 2) FUZZ_CHECK(p == 0, "packet 0 first");
        FUZZ_CHECK(resends <= kResendLimit, "resend limit kept");
        const bool last = i + 1 >= w.size() || w[i + 1].kind != Kind::Packet;
        if (!last) {
            const int next = w[i + 1].packet;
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
            lastAcked = first == kAck;
            allAcked = p == kProgramPackets - 1 && lastAcked;
        }
    }
    const bool verifyWritten = i < w.size() && w[i].kind == Kind::Verify;
    bool verifyAcked = false;
    if (verifyWritten) {
        verifyAcked = script.firstAnswer(i) == kAck;
        FUZZ_CHECK(i + 1 == w.size(), "nothing written after the verify");
        FUZZ_CHECK(allAcked, "verify only after every packet was acknowledged");
    }
    FUZZ_CHECK(i == w.size() || verifyWritten, "nothing but packets and the verify");

    if (view.stopped) {
        FUZZ_CHECK(
            outcome.end == FlashEnd::Interrupted && !verifyWritten && w.size() > 2 && lastAcked,
            "a stop request ends the run between acknowledged packets");
        FUZZ_CHECK(outcome.packetsAcknowledged == w.back().packet + 1,
                   "every packet before the stop counted");
    } else if (view.text == kProgVerifiedOkText) {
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
