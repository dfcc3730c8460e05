/*
 * Runs one send-and-wait exchange on the session's port. The outer loop sends the frame again
 * after each wait that ends without an accepted byte, until noSendAfter has passed since the first
 * send. The inner loop polls the port and judges the first byte of each read. captureNotes is held
 * at 0 and then restored, and commandLineDone is signalled at the end, even when the link flag is
 * not 1 and nothing is sent.
 */
#include "protocol/PolledExchange.h"

#include <algorithm>

#include "words/LineWords.h"

namespace kivo {

ExchangeOutcome runPolledExchange(Session& session, const Bytes& frame, const PollPlan& plan) {
    WorkingState& st = session.state;
    SerialPort& port = session.port;
    const Clock& clock = session.clock;

    const std::int16_t savedCaptureNotes = st.captureNotes;
    st.captureNotes = 0;
    // Stale input is dropped so that an old byte is not taken as this frame's answer.
    port.discardInput();

    ExchangeOutcome result;
    if (st.linkOpen == 1) {
        result.reply = Reply::NoResponse;
        // A negative noticeAfter counts as already noticed, so onNotice then never runs, not even
        // for a closed port.
        bool noticed = plan.noticeAfter < 0;
        const double t0 = clock.now();
        bool lost = false;
        while (!result.answered()) {
            // This is checked only after a write, so at least one write is tried. With
            // waitAfterSend 2 and noSendAfter 3, the second write goes out at about 2 s and its
            // wait ends at about 4 s. Then 4 > 3 stops the loop: two writes.
            if (!lost && result.writes > 0 && clock.now() - t0 > plan.noSendAfter) break;
            // A port lost in the inner loop skips the write and goes straight to PortClosed.
            if (lost || !port.write(frame)) {
                // The port was closed under a raised link flag: nothing can answer, so say so now
                // rather than after the whole wait.
                if (!noticed && plan.onNotice) plan.onNotice();
                result.reply = Reply::PortClosed;
                result.reason = lineFailureText(port.failure());
                break;
            }
            ++result.writes;
            const double t1 = clock.now();
            while (clock.now() - t1 <= plan.waitAfterSend) {
                if (port.bytesWaiting() > 0) {
                    const Bytes read = port.readAll();
                    port.discardInput();
                    // A read whose first byte is not accepted is dropped whole, and the wait goes
                    // on in the same window. Because of the discard, bytes after the first are
                    // never judged.
                    if (!read.empty() && plan.accepts(read.front())) {
                        result.byte = read.front();
                        // Any accepted byte other than 0xAA ends the exchange as Refused.
                        result.reply = result.byte == kAck ? Reply::Acknowledged : Reply::Refused;
                        break;
                    }
                }
                if (!noticed && clock.now() - t0 > plan.noticeAfter) {
                    noticed = true;
                    if (plan.onNotice) plan.onNotice();
                }
                // Bytes came in during the checks: they are read before any sleep.
                if (port.bytesWaiting() > 0) continue;
                if (!port.isOpen()) {
                    lost = true;  // unplugged or hung up while waiting: no answer can come
                    break;
                }
                double deadline = t1 + plan.waitAfterSend;
                // The sleep ends at the notice time, so onNotice runs on time rather than when the
                // wait ends.
                if (!noticed) deadline = std::min(deadline, t0 + plan.noticeAfter);
                port.waitForInput(deadline);
            }
        }
    }

    st.captureNotes = savedCaptureNotes;
    session.events.commandLineDone();
    return result;
}

ExchangeOutcome sendAcknowledged(Session& session, Bytes frame) {
    session.events.exchangeStarted(Exchange::AcknowledgedSend);
    ExchangeOutcome outcome =
        runPolledExchange(session, frame, {.waitAfterSend = 2.0, .noSendAfter = 3.0});
    session.events.exchangeEnded(Exchange::AcknowledgedSend, outcome);
    return outcome;
}

}  // namespace kivo
