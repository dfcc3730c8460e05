#include "status/StatusReport.h"

#include "protocol/Frames.h"
#include "protocol/ReplyGather.h"
#include "protocol/Search.h"
#include "words/LineWords.h"

namespace kivo {

namespace {
constexpr int kFlagsFirst = 2;  // bytes 2, 3, 4: sensor, acceptor/stacker, memory flags
}  // namespace

GatherLimits statusReplyLimits(const Clock& clock) {
    return {.silence = kStatusSilence,
            .headLimit = kStatusHeadLimit,
            .failOnOverflow = true,
            .deadline = clock.now() + kStatusSilence + lineTime(kStatusReplyLength),
            .minLength = kStatusReplyLength - 1,
            .maxLength = kStatusReplyLength - 1};
}

Collected collectStatusReply(Session& session) {
    // A late reply to an earlier request must not be taken for the answer to this one.
    session.port.discardInput();
    session.port.write(frames::statusRequest());  // a failed write just leads to silence
    const Gathered g = gatherReply(session.port, session.clock, session.state.statusReply,
                                   statusReplyLimits(session.clock));
    Collected c{failureOf(g), {}};
    if (c.failure == ReplyFailure::PortClosed) c.reason = lineFailureText(session.port.failure());
    return c;
}

StatusReport decodeStatus(const StatusReply& reply) {
    // The acceptor's characters are single bytes; Latin-1 maps each to the same code.
    auto chars = [&](int from, int to) {
        QString s;
        for (int i = from; i <= to; ++i) s += QChar(reply[i]);
        return s;
    };
    StatusReport r;
    r.raw = reply;
    r.modelCode = reply[kStatusModelByte];
    r.revisionCode = chars(9, 11);
    r.version = chars(5, 8);
    r.noFaultFlags =
        reply[kFlagsFirst] == 0 && reply[kFlagsFirst + 1] == 0 && reply[kFlagsFirst + 2] == 0;
    for (int group = 0; group < 3; ++group) {
        const std::uint8_t flags = reply[kFlagsFirst + group];
        for (int bit = 7; bit >= 0; --bit) {
            if (flags & kFaultBits[static_cast<std::size_t>(group)] & (1u << bit))
                r.faults.push_back({kFlagsFirst + group, bit});
        }
    }
    return r;
}

StatusOutcome requestStatus(Session& session) {
    StatusOutcome outcome;
    const Collected c = collectStatusReply(session);
    outcome.failure = c.failure;
    outcome.reason = c.reason;
    if (c) outcome.report = decodeStatus(session.state.statusReply);
    return outcome;
}

}  // namespace kivo
