// Status report: the acceptor's answer to the status request is whatever bytes the input
// schedules, in pieces and with gaps; the collection and the decoding must stay sane.
#include <QStringList>

#include "FuzzSupport.h"
#include "protocol/Search.h"
#include "status/StatusReport.h"
#include "status/StatusWords.h"

using namespace kivo;
using namespace kivo::fuzz;

namespace {
// No status request may hold the tool longer than this, whatever trickles in.
constexpr double kMaxStatusSeconds = 1.5;  // silence limit, the reply's line time, a tick

bool isModelText(const QString& s) {
    for (int code = 0; code < 256; ++code)
        if (s == modelText(static_cast<std::uint8_t>(code))) return true;
    return false;
}

// The fault box holds "No errors" or fault texts from the table, one after another.
bool isFaultList(QString s) {
    if (s == kNoErrorsText) return true;
    while (!s.isEmpty()) {
        bool found = false;
        for (int flagByte = 2; flagByte <= 4 && !found; ++flagByte) {
            for (int bit = 0; bit < 8; ++bit) {
                const QString t = faultText(Fault{flagByte, bit});
                if (!t.isEmpty() && s.startsWith(t)) {
                    s.remove(0, t.size());
                    found = true;
                    break;
                }
            }
        }
        if (!found) return false;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::vector<Piece> pieces = readPieces(in);

    sim::Bench b;
    b.model().faults.silent = true;  // only the scheduled bytes come back
    const double start = b.now();
    schedule(b.model(), start, pieces);

    const StatusTexts t = shownTexts(requestStatus(b.session));
    const double spent = b.now() - start;
    FUZZ_CHECK(spent < kMaxStatusSeconds, "status request stays within its time bound");
    FUZZ_CHECK(b.line().writes().size() == 1, "one status request is written");

    const bool failed = t.revision == kResponseNotReceivedText;
    if (failed) {
        FUZZ_CHECK(t.errors == kCheckConnectionText, "the failure texts go together");
    } else {
        // " Kivo Kn " or nothing, then 3 characters, a blank, 4 characters, a blank.
        FUZZ_CHECK(t.revision.size() == 9 || t.revision.size() == 18, "revision line length");
        FUZZ_CHECK(isModelText(t.revision.left(t.revision.size() - 9)),
                   "model text from the table or empty");
        FUZZ_CHECK(isFaultList(t.errors), "fault box holds table texts only");
    }

    // A decoded report needs a fresh complete reply of the status length that fitted the buffer
    // (bytes due at the very moment of the request count as stale), and is its decoding.
    const std::optional<Bytes> complete = firstCompletion(pieces, /*dropFirstInstant=*/true);
    const bool statusShaped =
        complete && (*complete)[0] == kStatusReplyLength - 1 && complete->size() <= 31;
    if (!failed) {
        FUZZ_CHECK(statusShaped, "no decoded texts without a complete reply of the status length");
        const StatusReport decoded = decodeStatus(bufferOf<31>(*complete));
        const StatusTexts expected{revisionText(decoded), faultText(decoded)};
        FUZZ_CHECK(t.revision == expected.revision && t.errors == expected.errors,
                   "decoded texts are those of the gathered reply");
    }
    // Such a reply, complete well within the silence limit of the request, is not lost.
    const std::optional<double> at = completionTime(pieces, /*dropFirstInstant=*/true);
    if (statusShaped && at && *at < kStatusSilence - 0.05)
        FUZZ_CHECK(!failed, "a prompt complete reply is decoded");
    return 0;
}
