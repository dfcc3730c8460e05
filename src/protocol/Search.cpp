#include "protocol/Search.h"

#include "protocol/Frames.h"
#include "protocol/ReplyGather.h"

namespace kivo {

namespace {
constexpr int kFirstPort = 1;
constexpr int kLastPort = 6;
constexpr double kCheckWait = 4.0;
}  // namespace

QString portLabel(int number, const QString& device) {
    QString label = QStringLiteral("Port ") + QString::number(number);
    if (!device.isEmpty()) label += QStringLiteral(" (") + device + QLatin1Char(')');
    return label;
}

QString SearchOutcome::detail() const {
    QStringList lines;
    for (const PortAttempt& a : tried) {
        QString why;
        switch (a.result) {
            case PortAttempt::Result::Found: why = QStringLiteral("acceptor found"); break;
            case PortAttempt::Result::NoReply:
                why = a.reason.isEmpty() ? QStringLiteral("no reply")
                                         : QStringLiteral("lost: ") + a.reason;
                break;
            case PortAttempt::Result::NotAcceptor:
                why = QStringLiteral("the reply (%1 bytes) is not an acceptor's").arg(a.replyBytes);
                break;
            case PortAttempt::Result::Overflow:
                why = QStringLiteral("the reply ran beyond 31 bytes; the search stops there");
                break;
            case PortAttempt::Result::CannotOpen:
                why = withHint(a.reason) +
                      QStringLiteral("; the search stops at a port that cannot be opened");
                break;
        }
        lines << portLabel(a.number, a.device) + QStringLiteral(": ") + why;
    }
    if (!untried.isEmpty())
        lines << QStringLiteral("Not tried: ") + untried.join(QStringLiteral(", "));
    return lines.join(QLatin1Char('\n'));
}

SearchOutcome acceptorSearch(Session& session) {
    SerialPort& port = session.port;
    Display& display = session.display;
    SearchOutcome outcome;
    display.setBusyPointer(true);
    if (port.isOpen()) port.close();

    auto finish = [&](const QString& text) {
        display.showSearchProgress(false);
        display.setStatus(text);
        display.setStatusDetail(outcome.detail(), !outcome.found());
        display.setBusyPointer(false);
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
        display.setSearchProgress(p);
        PortAttempt attempt;
        attempt.number = p;
        attempt.device = port.deviceName();
        if (!port.isOpen() && !port.open()) {
            // A port that does not exist or is held elsewhere ends the search.
            attempt.result = PortAttempt::Result::CannotOpen;
            attempt.reason = port.failure();
            outcome.tried.push_back(attempt);
            port.close();
            outcome.untried = untriedAfter(p);
            return finish(kNotDetectedText);
        }
        session.state.Comon = 1;
        port.discardInput();  // a device that was left chattering is not answering this request
        port.write(frames::statusRequest());
        const GatherLimits limits{
            .silence = kStatusSilence,
            .headLimit = kStatusHeadLimit,
            .failOnOverflow = true,
            .deadline = session.clock.now() + kStatusSilence + lineTime(kStatusReplyLength)};
        const Gathered g = gatherReply(port, session.clock, session.state.statusReply, limits);
        attempt.replyBytes = g.count;
        if (g.lost) attempt.reason = port.failure();
        if (g.overflow) {
            attempt.result = PortAttempt::Result::Overflow;
            outcome.tried.push_back(attempt);
            port.close();
            return finish(kNotDetectedText);
        }
        if (g.complete && g.count == kStatusReplyLength) {
            attempt.result = PortAttempt::Result::Found;
            outcome.tried.push_back(attempt);
            outcome.foundPort = p;
            return finish(kFoundText + QLatin1Char(' ') + QString::number(p));
        }
        attempt.result =
            g.complete ? PortAttempt::Result::NotAcceptor : PortAttempt::Result::NoReply;
        outcome.tried.push_back(attempt);
        port.close();
    }
    port.close();
    return finish(kNotDetectedText);
}

ExchangeOutcome connectionCheck(Session& session) {
    SerialPort& port = session.port;
    const Clock& clock = session.clock;
    ExchangeOutcome outcome;
    session.display.setStatus(kNotVerifiedText);
    port.discardInput();
    if (session.state.Comon != 1) return outcome;
    outcome.writes = 1;
    if (!port.write(frames::connectionCheck())) {
        outcome.reply = Reply::PortClosed;
        outcome.reason = port.failure();
        return outcome;
    }
    outcome.reply = Reply::NoResponse;
    const double t = clock.now();
    while (clock.now() - t <= kCheckWait) {
        if (port.bytesWaiting() > 0) {
            const Bytes read = port.readAll();
            port.discardInput();
            if (!read.empty() && read.front() == kAck) {
                session.display.setStatus(kVerifiedText);
                outcome.reply = Reply::Acknowledged;
                outcome.byte = kAck;
                return outcome;
            }
            continue;
        }
        if (!port.isOpen()) {  // closed or lost: nothing can answer
            outcome.reply = Reply::PortClosed;
            outcome.reason = port.failure();
            return outcome;
        }
        port.waitForInput(t + kCheckWait);
    }
    return outcome;
}

}  // namespace kivo
