// Reading the configuration: the reply is whatever bytes the input schedules; whatever comes,
// the decoded settings stay inside their tables and match the bytes that were gathered.
#include "FuzzSupport.h"
#include "configuration/ConfigurationCore.h"
#include "configuration/ConfigurationWords.h"

using namespace kivo;
using namespace kivo::config;
using namespace kivo::fuzz;

namespace {
// No configuration read may hold the tool longer than this, whatever trickles in.
constexpr double kMaxReadSeconds = 8.1;  // silence limit and a full buffer's line time

bool sameReading(const Reading& a, const Reading& b) {
    return a.pulsesPerDollar == b.pulsesPerDollar && a.slowPulse == b.slowPulse &&
           a.highSecurity == b.highSecurity && a.oneWay == b.oneWay &&
           a.steadyBezel == b.steadyBezel && a.hostInterface == b.hostInterface &&
           a.bills == b.bills;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    // The first byte picks the settings the tool starts from, so "unchanged" means something.
    const std::uint8_t setup = in.byte();
    const std::vector<Piece> pieces = readPieces(in);

    sim::Bench b;
    b.model().faults.silent = true;
    WorkingState& st = b.state;
    st.hostInterface = static_cast<std::uint8_t>(1 + setup % kInterfaceCount);
    st.pulsesPerDollar = static_cast<std::uint8_t>(setup & 0x7F);
    st.slowPulse = setup >> 7;
    st.highSecurity = (setup >> 4) & 1;
    st.oneWay = (setup >> 5) & 1;
    st.steadyBezel = (setup >> 6) & 1;
    const WorkingState before = st;
    const double start = b.now();
    schedule(b.model(), start, pieces);

    const ReadOutcome r = readConfiguration(b.session);
    FUZZ_CHECK(b.now() - start < kMaxReadSeconds, "configuration read stays within its time bound");
    FUZZ_CHECK(b.display.commandLineResets >= 1, "the command line is reset");

    const std::optional<Bytes> complete = firstCompletion(pieces, /*dropFirstInstant=*/true);
    if (!r) {
        FUZZ_CHECK(readText(r) == kNotReceivedText, "a missing reply is reported");
        FUZZ_CHECK(st.hostInterface == before.hostInterface &&
                       st.pulsesPerDollar == before.pulsesPerDollar &&
                       st.slowPulse == before.slowPulse && st.highSecurity == before.highSecurity &&
                       st.oneWay == before.oneWay && st.steadyBezel == before.steadyBezel,
                   "nothing changes without a reply");
        return 0;
    }
    FUZZ_CHECK(complete.has_value() && (*complete)[0] >= kReplyLength - 1 &&
                   (*complete)[0] < kReplyBufferSize && complete->size() <= kReplyBufferSize,
               "no reading without a complete reply of nine bytes or more that fits the buffer");
    FUZZ_CHECK(sameReading(*r, decodeConfiguration(bufferOf<kReplyBufferSize>(*complete))),
               "the reading is the decoding of the gathered reply");

    FUZZ_CHECK(r->pulsesPerDollar <= kMaxPPD, "PPD within 0..127");
    FUZZ_CHECK(r->slowPulse <= 1, "pulse speed 0 or 1");
    FUZZ_CHECK(!r->highSecurity || *r->highSecurity <= 1, "security 0 or 1");
    FUZZ_CHECK(!r->oneWay || *r->oneWay <= 1, "way 0 or 1");
    FUZZ_CHECK(!r->steadyBezel || *r->steadyBezel <= 1, "bezel 0 or 1");
    FUZZ_CHECK(
        !r->hostInterface || (*r->hostInterface >= 1 && *r->hostInterface <= kInterfaceCount),
        "interface 1..11 or unset");
    if (r->hostInterface == kSerial600 + 1)
        FUZZ_CHECK(r->pulsesPerDollar == 0, "Serial 600 only with no pulses");

    FUZZ_CHECK(st.hostInterface >= 1 && st.hostInterface <= kInterfaceCount,
               "working interface 1..11");
    FUZZ_CHECK(st.pulsesPerDollar == r->pulsesPerDollar && st.slowPulse == r->slowPulse,
               "the reading is applied");
    FUZZ_CHECK(st.highSecurity <= 1 && st.oneWay <= 1 && st.steadyBezel <= 1,
               "working settings 0 or 1");
    FUZZ_CHECK(!readText(r), "a reply has no failure text");
    return 0;
}
