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
    return a.PPD == b.PPD && a.PulseSpeed == b.PulseSpeed && a.Security == b.Security &&
           a.Way == b.Way && a.Bezel == b.Bezel && a.Interface == b.Interface && a.bills == b.bills;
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
    st.Interface = static_cast<std::uint8_t>(1 + setup % kInterfaceCount);
    st.PPD = static_cast<std::uint8_t>(setup & 0x7F);
    st.PulseSpeed = setup >> 7;
    st.Security = (setup >> 4) & 1;
    st.Way = (setup >> 5) & 1;
    st.Bezel = (setup >> 6) & 1;
    const WorkingState before = st;
    const double start = b.now();
    schedule(b.model(), start, pieces);

    const ReadOutcome r = readConfiguration(b.session);
    FUZZ_CHECK(b.now() - start < kMaxReadSeconds, "configuration read stays within its time bound");
    FUZZ_CHECK(b.display.commandLineResets >= 1, "the command line is reset");

    const std::optional<Bytes> complete = firstCompletion(pieces, /*dropFirstInstant=*/true);
    if (!r) {
        FUZZ_CHECK(readText(r) == kNotReceivedText, "a missing reply is reported");
        FUZZ_CHECK(st.Interface == before.Interface && st.PPD == before.PPD &&
                       st.PulseSpeed == before.PulseSpeed && st.Security == before.Security &&
                       st.Way == before.Way && st.Bezel == before.Bezel,
                   "nothing changes without a reply");
        return 0;
    }
    FUZZ_CHECK(complete.has_value() && (*complete)[0] >= kReplyLength - 1 &&
                   (*complete)[0] < kReplyBufferSize && complete->size() <= kReplyBufferSize,
               "no reading without a complete reply of nine bytes or more that fits the buffer");
    FUZZ_CHECK(sameReading(*r, decodeConfiguration(bufferOf<kReplyBufferSize>(*complete))),
               "the reading is the decoding of the gathered reply");

    FUZZ_CHECK(r->PPD <= kMaxPPD, "PPD within 0..127");
    FUZZ_CHECK(r->PulseSpeed <= 1, "pulse speed 0 or 1");
    FUZZ_CHECK(!r->Security || *r->Security <= 1, "security 0 or 1");
    FUZZ_CHECK(!r->Way || *r->Way <= 1, "way 0 or 1");
    FUZZ_CHECK(!r->Bezel || *r->Bezel <= 1, "bezel 0 or 1");
    FUZZ_CHECK(!r->Interface || (*r->Interface >= 1 && *r->Interface <= kInterfaceCount),
               "interface 1..11 or unset");
    if (r->Interface == kSerial600 + 1) FUZZ_CHECK(r->PPD == 0, "Serial 600 only with no pulses");

    FUZZ_CHECK(st.Interface >= 1 && st.Interface <= kInterfaceCount, "working interface 1..11");
    FUZZ_CHECK(st.PPD == r->PPD && st.PulseSpeed == r->PulseSpeed, "the reading is applied");
    FUZZ_CHECK(st.Security <= 1 && st.Way <= 1 && st.Bezel <= 1, "working settings 0 or 1");
    FUZZ_CHECK(!readText(r), "a reply has no failure text");
    return 0;
}
