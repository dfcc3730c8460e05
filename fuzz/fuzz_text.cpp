// Typed text: the pulses-per-dollar field and the command line's code entry.
#include <QStringList>
#include <cmath>

#include "FuzzSupport.h"
#include "configuration/ConfigurationCore.h"
#include "protocol/CodeEntry.h"
#include "protocol/Frames.h"

using namespace kivo;
using namespace kivo::fuzz;

namespace {
// Two writes 6 s apart, each waited on for 6 s: the code entry is over well within this.
constexpr double kMaxCodeSeconds = 13.0;

// The first byte says how the rest becomes text, so UTF-16 oddities (lone surrogates) come too.
QString textFrom(std::uint8_t how, const Bytes& rest) {
    // Reads the rest of the input as text, decoded one of three ways chosen by the first byte, so
    // the same byte both picks the decoding and steers checkCode.
    const char* chars = reinterpret_cast<const char*>(rest.data());
    const auto n = static_cast<qsizetype>(rest.size());
    switch (how % 3) {
        case 0: return QString::fromUtf8(chars, n);
        case 1: return QString::fromLatin1(chars, n);
        // The raw bytes are taken in pairs as UTF-16 units in host order, and an odd last byte is
        // dropped: 5 bytes give 2 characters.
        default: return QString(reinterpret_cast<const QChar*>(rest.data()), n / 2);
    }
}

// Checks the pulses-per-dollar field: what the text reads as, and whether encodeConfiguration
// builds or refuses a frame for it.
void checkPulses(const QString& text) {
    const double pulses = config::pulsesFromText(text);
    FUZZ_CHECK(!std::isnan(pulses), "pulses are never NaN");
    // Infinity is allowed; any finite value must be whole.
    FUZZ_CHECK(std::isinf(pulses) || pulses == std::floor(pulses), "pulses are whole");

    // A fresh state for each input, so ppdBefore is always the default.
    WorkingState st;
    const std::uint8_t ppdBefore = st.pulsesPerDollar;
    config::PanelView view;
    view.ppdText = text;
    const std::optional<Bytes> frame = config::encodeConfiguration(st, view);
    // A frame is built exactly when the value read lies in 0..config::kMaxPPD.
    FUZZ_CHECK(frame.has_value() == (pulses >= 0 && pulses <= config::kMaxPPD),
               "frame exactly for 0..127");
    if (!frame) {
        FUZZ_CHECK(st.pulsesPerDollar == ppdBefore, "a refused value leaves PPD alone");
        return;
    }
    // Compares the stored byte with the double, so 12.0 matches 12.
    FUZZ_CHECK(st.pulsesPerDollar == pulses, "PPD is the rounded value");
    // The frame is 10 bytes: a length byte of 9 (the bytes after it), 0xF7, the command, six data
    // bytes at 3..8, and a checksum at 9.
    FUZZ_CHECK(frame->size() == 10 && (*frame)[0] == 9 && (*frame)[1] == 0xF7 &&
                   (*frame)[2] == frames::kConfigWrite,
               "configuration frame header");
    const Bytes data(frame->begin() + 3, frame->begin() + 9);
    FUZZ_CHECK(frame->back() == frameChecksum(frames::kConfigWrite, data), "frame checksum");
    // The low seven bits of the second data byte hold the pulses per dollar.
    FUZZ_CHECK((data[1] & 0x7F) == (st.pulsesPerDollar == 0 ? 0 : st.pulsesPerDollar),
               "pulse byte carries PPD");
}

// Checks the code-store frame built from the text, then sends the text through the command line
// against an acceptor that answers, refuses or stays silent.
void checkCode(std::uint8_t how, const QString& text) {
    const std::optional<Bytes> frame = codeStoreFrame(text);
    if (frame) {
        // A frame means nine characters with no blank at either end. It is 13 bytes: three header
        // bytes, nine code bytes and a checksum.
        FUZZ_CHECK(text.size() == kCodeLength, "nine characters");
        FUZZ_CHECK(!text.front().isSpace() && !text.back().isSpace(), "no outer blanks");
        FUZZ_CHECK(frame->size() == 13 && (*frame)[2] == frames::kCodeStore, "code store frame");
        // Each character's UTF-16 unit must equal its byte, so a frame also means every character
        // is below 256.
        for (int k = 0; k < kCodeLength; ++k)
            FUZZ_CHECK((*frame)[static_cast<std::size_t>(3 + k)] == text.at(k).unicode(),
                       "code bytes are the characters");
    }

    // The command line, against an acceptor that answers, refuses or stays silent.
    sim::Bench b;
    // Bit 0x10 silences the acceptor. Bit 0x20 makes it refuse, and the refusal code is the whole
    // how byte.
    if (how & 0x10) b.model().faults.silent = true;
    if (how & 0x20) b.model().faults.refusal = static_cast<std::uint8_t>(how);
    b.display.setCommandLine(text);
    const double start = b.now();
    commandLineChanged(b.session, text);
    FUZZ_CHECK(b.now() - start <= kMaxCodeSeconds, "code entry within its time bound");
    const auto& writes = b.line().writes();
    FUZZ_CHECK(writes.size() <= 2, "at most two writes");
    for (const Bytes& w : writes)
        FUZZ_CHECK(frame && w == *frame, "only the code frame is written");
    if (writes.empty()) {
        FUZZ_CHECK(b.display.status().isEmpty() || b.display.status() == kCodeErrorText,
                   "no send, no success");
    } else {
        FUZZ_CHECK(b.display.status() == kCodeStoredText || b.display.status() == kCodeErrorText,
                   "a verdict");
        // A stored verdict needs an acceptor that was not silent and that either did not refuse or
        // whose refusal code is kAck.
        if (b.display.status() == kCodeStoredText)
            FUZZ_CHECK(!(how & 0x10) && (!(how & 0x20) || static_cast<std::uint8_t>(how) == kAck),
                       "stored only when the acceptor acknowledged");
        FUZZ_CHECK(b.display.commandLine().isEmpty(), "the command line is emptied after a send");
    }
}
}  // namespace

// The first byte selects both how the text is decoded and how the acceptor behaves; every byte
// after it is the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t how = in.byte();
    const QString text = textFrom(how, in.take(in.left()));
    checkPulses(text);
    checkCode(how, text);
    return 0;
}
