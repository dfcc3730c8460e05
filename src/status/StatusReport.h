#pragma once
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/ReplyGather.h"
#include "protocol/Search.h"
#include "protocol/Session.h"

namespace kivo {

// The bits of flag bytes 2, 3 and 4 that report a fault; the others say nothing.
inline constexpr std::array<std::uint8_t, 3> kFaultBits{0x7F, 0xFF, 0x07};

constexpr int kStatusModelByte = 12;
using StatusReply = std::array<std::uint8_t, 31>;

// One fault condition the acceptor reports: flag byte 2, 3 or 4 and its bit (0 = least
// significant).
struct Fault {
    int flagByte = 0;
    int bit = 0;
};

// What a status reply says.
struct StatusReport {
    std::uint8_t modelCode = 0;
    QString revisionCode;       // bytes 9 to 11, as the acceptor sends them
    QString version;            // bytes 5 to 8
    std::vector<Fault> faults;  // in the order they are listed: byte 2 to 4, bit 7 to 0
    StatusReply raw{};
    bool noFaultFlags = true;  // bytes 2, 3 and 4 all 0
};

struct [[nodiscard]] StatusOutcome {
    ReplyFailure failure = ReplyFailure::NoResponse;
    std::optional<StatusReport> report;  // when a whole status reply came
    QString reason;                      // the system's reason, when the port was closed or lost
};

// Sends the status request and gathers the reply into state.statusReply. Complete only when a
// whole reply of the status reply's length has arrived within the silence limit (plus its line
// time) of the request; silence, a short, long or foreign reply, or a port that is not open or
// is lost end it with no response. Stale input is discarded first; linkOpen is not tested.
struct [[nodiscard]] Collected {
    ReplyFailure failure = ReplyFailure::NoResponse;
    QString reason;
    explicit operator bool() const { return failure == ReplyFailure::None; }
};
Collected collectStatusReply(Session& session);

// Gathering limits of a status reply requested now.
GatherLimits statusReplyLimits(const Clock& clock);

StatusReport decodeStatus(const StatusReply& reply);

// The status report's exchange: the request and the decoded reply, or why there is none.
StatusOutcome requestStatus(Session& session);

}  // namespace kivo
