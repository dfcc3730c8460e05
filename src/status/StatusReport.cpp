#include "status/StatusReport.h"

#include "protocol/Frames.h"
#include "protocol/ReplyGather.h"
#include "protocol/Search.h"

namespace kivo {

namespace {
constexpr int kFlagsFirst = 2;  // bytes 2, 3, 4: sensor, acceptor/stacker, memory flags
}  // namespace

const FaultTable& faultTexts() {
    static const FaultTable table{{
        {"# Right Front IR Sensor is Blocked  ", "# Left Front IR Sensor is Blocked  ",
         "# Optical Antistringing is Blocked  ", "# Left Blue Sensor is Blocked  ",
         "# Rear Sensor Optic is Blocked  ", "# Right Blue Sensor is Blocked  ",
         "# Upper Reflective Sensor is Blocked  ", ""},
        {"# Acceptor Motor Failed  ", "# Acceptor Jammed  ", "# Stacker Cassette is Missing  ",
         "# Stacker is Full  ", "# Stacker Sensor Error  ", "# Acceptor Disabled by Host  ",
         "# Stacker is Jammed  ", "# Acceptor Just Powered Up  "},
        {"# RAM Failure  ", "# EEPROM Failure  ", "# Flash Memory Checksum Failure  ", "", "", "",
         "", ""},
    }};
    return table;
}

QString modelText(std::uint8_t code) {
    switch (code) {
        case 0:
        case 3: return QStringLiteral(" Kivo K2 ");
        case 1:
        case 4: return QStringLiteral(" Kivo K4 ");
        case 2:
        case 5: return QStringLiteral(" Kivo K6 ");
        default: return {};
    }
}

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
    if (c.failure == ReplyFailure::PortClosed) c.reason = session.port.failure();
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
    r.revision =
        modelText(r.modelCode) + chars(9, 11) + QLatin1Char(' ') + chars(5, 8) + QLatin1Char(' ');
    r.noFaultFlags =
        reply[kFlagsFirst] == 0 && reply[kFlagsFirst + 1] == 0 && reply[kFlagsFirst + 2] == 0;
    for (int group = 0; group < 3; ++group) {
        const std::uint8_t flags = reply[kFlagsFirst + group];
        for (int bit = 7; bit >= 0; --bit) {
            const QString text = QLatin1String(faultTexts()[group][bit]);
            if ((flags & (1u << bit)) && !text.isEmpty())
                r.faults.push_back({kFlagsFirst + group, bit, text});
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
