/*
 * acceptorSearch opens ports 1 to 6 in turn, sends the status request and gathers the answer into
 * session.state.statusReply. The first port that answers with exactly kStatusReplyLength bytes
 * stays open and selected. connectionCheck then sends only when Comon is 1, and reads until a
 * reply starts with kAck or 4 s pass.
 */
#include "link/Search.h"

#include "link/Frames.h"
#include "link/ReplyGather.h"

namespace kivo {

namespace {
constexpr int kFirstPort = 1;
constexpr int kLastPort = 6;
constexpr double kSilenceLimit = 1.4;
constexpr double kHeadLimit = 1.5;
constexpr double kCheckWait = 4.0;
}  // namespace

void acceptorSearch(Session& session) {
    SerialPort& port = session.port;
    Display& display = session.display;
    display.setBusyPointer(true);
    // The port number cannot change while a port is open, so the search starts from a closed port.
    if (port.isOpen()) port.close();

    auto finish = [&](const QString& text) {
        display.showSearchProgress(false);
        display.setStatus(text);
        display.setBusyPointer(false);
    };

    for (int p = kFirstPort; p <= kLastPort; ++p) {
        port.setPortNumber(p);
        display.setSearchProgress(p);
        if (!port.isOpen() && !port.open()) {
            // A port that does not exist or is held elsewhere ends the search.
            port.close();
            finish(kNotDetectedText);
            return;
        }
        session.state.Comon = 1;
        port.write(frames::statusRequest());
        const Gathered g = gatherReply(port, session.clock, session.state.statusReply,
                                       {kSilenceLimit, kHeadLimit, /*failOnOverflow=*/true});
        // failOnOverflow stops the gathering at the first byte beyond the buffer; such a reply
        // ends the whole search instead of moving on to the next port.
        if (g.overflow) {
            port.close();
            finish(kNotDetectedText);
            return;
        }
        if (g.complete && g.count == kStatusReplyLength) {
            finish(kFoundText + QLatin1Char(' ') + QString::number(p));
            return;
        }
        port.close();
    }
    port.close();
    finish(kNotDetectedText);
}

void connectionCheck(Session& session) {
    SerialPort& port = session.port;
    const Clock& clock = session.clock;
    session.display.setStatus(kNotVerifiedText);
    port.discardInput();
    if (session.state.Comon != 1) return;
    port.write(frames::connectionCheck());
    const double t = clock.now();
    while (clock.now() - t <= kCheckWait) {
        if (port.bytesWaiting() > 0) {
            const Bytes read = port.readAll();
            // Anything after the first byte is dropped; a reply not starting with kAck is ignored
            // and the wait goes on until the deadline.
            port.discardInput();
            if (!read.empty() && read.front() == kAck) {
                session.display.setStatus(kVerifiedText);
                return;
            }
            continue;
        }
        port.waitForInput(t + kCheckWait);
    }
}

}  // namespace kivo
