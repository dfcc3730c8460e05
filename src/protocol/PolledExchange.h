#pragma once
#include <cstdint>
#include <functional>

#include "protocol/Frames.h"
#include "protocol/Outcome.h"
#include "protocol/Session.h"

namespace kivo {

// The common pattern of the exchanges that send a command and wait for a one-byte answer:
// hold captureNotes at 0, discard stale input, send only while linkOpen is 1, judge the first byte
// of every read, restore captureNotes and reset the command line at the end. A port found closed
// while linkOpen is 1 ends the exchange at once as unanswered (the notice, if any, is shown).
struct PollPlan {
    double waitAfterSend = 2.0;  // each wait lasts until more than this has passed since its send
    double noSendAfter = 0.0;    // no further send once more than this has passed since the first
    // Once more than this has passed since the first send without an answer, onNotice runs
    // once and the waiting goes on (negative: no notice).
    double noticeAfter = -1.0;
    std::function<void()> onNotice;  // also run when the port is found closed before the notice
    // Whether a read whose first byte is this ends the exchange; otherwise the read is ignored.
    std::function<bool(std::uint8_t)> accepts = [](std::uint8_t b) { return b == kAck; };
};

// Sends `frame` and waits as the plan says. Acknowledged or Refused carry the first byte of the
// read that ended it; PortClosed when the port was closed or lost (the notice, if any, is shown).
ExchangeOutcome runPolledExchange(Session& session, const Bytes& frame, const PollPlan& plan);

// The acknowledged send (Shoot): up to two writes 2 s apart, told as Exchange::AcknowledgedSend.
ExchangeOutcome sendAcknowledged(Session& session, Bytes frame);

}  // namespace kivo
