/*
 * Collects one length-prefixed reply into the caller's buffer. It polls the port until the reply
 * is whole, the line falls silent, a time limit passes, the length byte is foreign or the port
 * closes. gather does the reading and sets the flags; gatherReply discards any input left over,
 * whatever the outcome.
 */
#include "protocol/ReplyGather.h"

#include <algorithm>

#include "line/Clock.h"

namespace kivo {

namespace {
Gathered gather(SerialPort& port, const Clock& clock, std::span<std::uint8_t> buffer,
                const GatherLimits& limits) {
    // The buffer is cleared, so bytes that never arrived read as 0.
    std::fill(buffer.begin(), buffer.end(), 0);
    Gathered g;
    bool lengthTaken = false;
    int length = 0;
    double t = clock.now();
    const bool hardEnd = limits.deadline > 0.0;
    while (true) {
        if (clock.now() - t > limits.headLimit) return g;
        if (hardEnd && clock.now() > limits.deadline) return g;
        if (port.bytesWaiting() > 0) {
            // No discard between reads: on a real line it would drop bytes of the reply that
            // reached the driver while this read was being taken.
            const Bytes read = port.readAll();
            for (std::uint8_t b : read) {
                // Bytes past the buffer are counted but not stored. Without failOnOverflow the
                // reading goes on, so count gives the reply's real size.
                if (g.count < static_cast<int>(buffer.size())) {
                    buffer[g.count] = b;
                } else {
                    g.overflow = true;
                    if (limits.failOnOverflow) return g;
                }
                ++g.count;
            }
            if (!lengthTaken && g.count > 3) {
                length = buffer[0];
                lengthTaken = true;
                if (length < limits.minLength || length > limits.maxLength) {
                    g.foreign = true;
                    return g;
                }
            }
            // A reply is complete once count exceeds the length byte: a length of 5 needs 6 bytes,
            // the length byte and five more. If the buffer is shorter, overflow also stays set and
            // the reply is not valid.
            if (lengthTaken && g.count > length) {
                g.complete = true;
                return g;
            }
            // t restarts at each read, so both silence and headLimit are measured from the last
            // bytes.
            t = clock.now();
        }
        if (clock.now() - t > limits.silence) return g;
        if (!port.isOpen()) {
            g.lost = true;
            return g;
        }
        // The sleep lasts until silence would pass, or until the hard deadline if that comes
        // first.
        double until = t + limits.silence;
        if (hardEnd) until = std::min(until, limits.deadline);
        port.waitForInput(until);
    }
}
}  // namespace

Gathered gatherReply(SerialPort& port, const Clock& clock, std::span<std::uint8_t> buffer,
                     const GatherLimits& limits) {
    const Gathered g = gather(port, clock, buffer, limits);
    port.discardInput();  // whatever follows the reply is stale
    return g;
}

}  // namespace kivo
