/*
 * Probes serial ports for a device that answers the status request with a complete reply of
 * kStatusReplyLength bytes, and checks an open link for a single acknowledgement byte.
 * askPortStatus handles one port: it opens the port if needed, sets the session's linkOpen, sends
 * the request and sorts what gatherReply collected into a PortAttempt result. acceptorSearch runs
 * askPortStatus over port numbers kFirstPort to kLastPort, reports progress and the end through
 * the session's events, and leaves open only the port that was found. connectionCheck writes
 * nothing unless linkOpen is 1, which askPortStatus sets.
 */
#include "protocol/Search.h"

#include "protocol/Frames.h"
#include "protocol/ReplyGather.h"
#include "words/LineWords.h"

namespace kivo {

namespace {
// Port numbers the search walks through, both ends included.
constexpr int kFirstPort = 1;
constexpr int kLastPort = 6;
// How long connectionCheck waits for the acknowledgement, in the units of the session clock's
// now().
constexpr double kCheckWait = 4.0;
}  // namespace

PortAttempt askPortStatus(Session& session, double deadline) {
    SerialPort& port = session.port;
    PortAttempt attempt;
    attempt.number = port.portNumber();
    attempt.device = port.deviceName();
    // Opening is tried only when the port is closed, so a port that is already open is used as it
    // is.
    if (!port.isOpen() && !port.open()) {
        attempt.result = PortAttempt::Result::CannotOpen;
        attempt.reason = lineFailureText(port.failure());
        return attempt;
    }
    // Set as soon as the port is open, before any reply, so linkOpen stays 1 even when the reply
    // fails and connectionCheck will then write.
    session.state.linkOpen = 1;
    port.discardInput();  // a device that was left chattering is not answering this request
    port.write(frames::statusRequest());
    // A caller's positive deadline is used as given. With 0, the deadline becomes now plus the
    // silence limit plus the line time of a full 15-byte reply, so one port's wait is bounded even
    // if bytes keep trickling in.
    const GatherLimits limits{.silence = kStatusSilence,
                              .headLimit = kStatusHeadLimit,
                              .failOnOverflow = true,
                              .deadline = deadline > 0.0 ? deadline
                                                         : session.clock.now() + kStatusSilence +
                                                               lineTime(kStatusReplyLength)};
    // The reply lands in the session's shared statusReply buffer, so a later attempt overwrites an
    // earlier port's bytes.
    const Gathered g = gatherReply(port, session.clock, session.state.statusReply, limits);
    attempt.replyBytes = g.count;
    // Only a lost line gets the system's reason here; an opening failure has already returned with
    // its own.
    if (g.lost) attempt.reason = lineFailureText(port.failure());
    using Result = PortAttempt::Result;
    // Order matters: overflow wins over completeness, and a complete reply counts as Found only at
    // exactly 15 bytes (any other count is NotAcceptor). An incomplete reply is Lost when the line
    // failed and NoReply otherwise.
    if (g.overflow)
        attempt.result = Result::Overflow;
    else if (g.complete)
        attempt.result = g.count == kStatusReplyLength ? Result::Found : Result::NotAcceptor;
    else
        attempt.result = g.lost ? Result::Lost : Result::NoReply;
    return attempt;
}

SearchOutcome acceptorSearch(Session& session) {
    SerialPort& port = session.port;
    ExchangeEvents& events = session.events;
    SearchOutcome outcome;
    events.busy(true);
    // Any open port is closed first, so every port in the search is opened by askPortStatus itself
    // and linkOpen comes from this search.
    if (port.isOpen()) port.close();

    // Every return path goes through this, so searchEnded and busy(false) are always sent, in that
    // order.
    auto finish = [&] {
        events.searchEnded(outcome);
        events.busy(false);
        return outcome;
    };
    // Devices of the ports after p, for the message when the search stops early.
    auto untriedAfter = [&](int p) {
        QStringList devices;
        for (int q = p + 1; q <= kLastPort; ++q) {
            port.setPortNumber(q);
            if (!port.deviceName().isEmpty()) devices << port.deviceName();
        }
        port.setPortNumber(p);
        return devices;
    };

    for (int p = kFirstPort; p <= kLastPort; ++p) {
        port.setPortNumber(p);
        events.searchProgress(p);
        // No deadline is passed, so each port gets askPortStatus's computed one.
        const PortAttempt attempt = askPortStatus(session);
        outcome.tried.push_back(attempt);
        switch (attempt.result) {
            case PortAttempt::Result::CannotOpen:
                // A port that does not exist or is held elsewhere ends the search.
                port.close();
                outcome.untried = untriedAfter(p);
                return finish();
            // An overflow stops the search without listing the untried ports.
            case PortAttempt::Result::Overflow: port.close(); return finish();
            // The port stays open. foundPort is at least kFirstPort (1), so found() reads it as a
            // find.
            case PortAttempt::Result::Found: outcome.foundPort = p; return finish();
            // NoReply, Lost and NotAcceptor close the port and go on to the next number.
            default: port.close();
        }
    }
    // All ports were tried without a find: foundPort stays 0 and no port is left open.
    port.close();
    return finish();
}

ExchangeOutcome connectionCheck(Session& session) {
    SerialPort& port = session.port;
    const Clock& clock = session.clock;
    ExchangeOutcome outcome;
    session.events.exchangeStarted(Exchange::ConnectionCheck);
    auto finish = [&] {
        session.events.exchangeEnded(Exchange::ConnectionCheck, outcome);
        return outcome;
    };
    // Stale bytes are dropped before the check so they are not taken for its answer. This happens
    // even when nothing is sent.
    port.discardInput();
    // Without an open link the outcome keeps its defaults, with no write counted.
    if (session.state.linkOpen != 1) return finish();
    outcome.writes = 1;
    if (!port.write(frames::connectionCheck())) {
        outcome.reply = Reply::PortClosed;
        outcome.reason = lineFailureText(port.failure());
        return finish();
    }
    // This stays the answer if the loop runs out of time without an acknowledgement.
    outcome.reply = Reply::NoResponse;
    const double t = clock.now();
    // Elapsed time is measured from just after the write. The loop ends once more than kCheckWait
    // has passed.
    while (clock.now() - t <= kCheckWait) {
        if (port.bytesWaiting() > 0) {
            // Everything waiting is read and only its first byte is compared. A read that does not
            // start with kAck is thrown away, and the wait continues until the deadline.
            const Bytes read = port.readAll();
            port.discardInput();
            if (!read.empty() && read.front() == kAck) {
                outcome.reply = Reply::Acknowledged;
                outcome.byte = kAck;
                return finish();
            }
            continue;
        }
        if (!port.isOpen()) {  // closed or lost: nothing can answer
            outcome.reply = Reply::PortClosed;
            outcome.reason = lineFailureText(port.failure());
            return finish();
        }
        // Sleeps until input arrives or the absolute deadline t + kCheckWait, so the loop does not
        // spin.
        port.waitForInput(t + kCheckWait);
    }
    return finish();
}

}  // namespace kivo
