/*
 * Turns the exchanges' events and a search's outcome into status-line text and hands that text to
 * a StatusLine. The free functions build the words: port labels, a search's end text and detail, a
 * lost line's text, and each exchange kind's start, notice and end texts. StatusWording is an
 * ExchangeEvents listener that calls those functions and writes the result through the line it
 * holds by reference. Where a text function returns no value, the status line keeps what it
 * already shows.
 */
#include "shell/StatusWords.h"

#include <QStringList>

#include "configuration/ConfigurationWords.h"
#include "words/LineWords.h"

namespace kivo {

QString portLabel(int number, const QString& device) {
    // The device is appended in parentheses only when it is non-empty, so 3 with "/dev/ttyS2"
    // gives "Port 3 (/dev/ttyS2)" and 3 with no device gives "Port 3".
    QString label = QStringLiteral("Port ") + QString::number(number);
    if (!device.isEmpty()) label += QStringLiteral(" (") + device + QLatin1Char(')');
    return label;
}

QString searchEndText(const SearchOutcome& outcome) {
    // When the acceptor was found, foundPort follows after a space, so port 2 gives "Acceptor
    // Found on Comm Port 2".
    if (!outcome.found()) return kNotDetectedText;
    return kFoundText + QLatin1Char(' ') + QString::number(outcome.foundPort);
}

QString searchDetail(const SearchOutcome& outcome) {
    QStringList lines;
    // Attempts are listed in the order of outcome.tried, each as "label: why"; the ports never
    // tried get one final "Not tried:" line, and only when there are any.
    for (const PortAttempt& a : outcome.tried) {
        QString why;
        switch (a.result) {
            case PortAttempt::Result::Found: why = QStringLiteral("acceptor found"); break;
            case PortAttempt::Result::NoReply: why = QStringLiteral("no reply"); break;
            case PortAttempt::Result::Lost: why = QStringLiteral("lost: ") + a.reason; break;
            case PortAttempt::Result::NotAcceptor:
                // The byte count of the reply is reported, so a 5-byte reply reads "the reply (5
                // bytes) is not an acceptor's".
                why = QStringLiteral("the reply (%1 bytes) is not an acceptor's").arg(a.replyBytes);
                break;
            case PortAttempt::Result::Overflow:
                why = QStringLiteral("the reply ran beyond 31 bytes; the search stops there");
                break;
            case PortAttempt::Result::CannotOpen:
                // The open failure's reason passes through withHint, and a note that the search
                // stops there follows it.
                why = withHint(a.reason) +
                      QStringLiteral("; the search stops at a port that cannot be opened");
                break;
        }
        lines << portLabel(a.number, a.device) + QStringLiteral(": ") + why;
    }
    if (!outcome.untried.isEmpty())
        lines << QStringLiteral("Not tried: ") + outcome.untried.join(QStringLiteral(", "));
    // Lines are joined with no trailing newline; with nothing tried and nothing untried the result
    // is an empty string.
    return lines.join(QLatin1Char('\n'));
}

QString lineLostText(const LineLoss& loss) {
    // The reason segment is left out when the reason is empty, which gives "Port 1 lost —
    // Reconnect searches again".
    return portLabel(loss.port, loss.device) + QStringLiteral(" lost") +
           (loss.reason.isEmpty() ? QString() : QStringLiteral(": ") + loss.reason) +
           QStringLiteral(" — Reconnect searches again");
}

std::optional<QString> startedText(Exchange kind) {
    switch (kind) {
        case Exchange::CodeStore: return kSendingCodeText;
        case Exchange::ConfigurationSend: return config::kSendingConfigText;
        case Exchange::ConnectionCheck: return kNotVerifiedText;
        // An acknowledged send has no start text, so the switch falls through to nullopt and the
        // status line stays as it is.
        case Exchange::AcknowledgedSend: break;
    }
    return std::nullopt;
}

std::optional<QString> noticeText(Exchange kind) {
    // Only the configuration send has a notice text; every other kind leaves the line alone.
    if (kind == Exchange::ConfigurationSend) return config::kConfigNotOkText;
    return std::nullopt;
}

std::optional<QString> endedText(Exchange kind, const ExchangeOutcome& outcome) {
    switch (kind) {
        case Exchange::AcknowledgedSend:
            // An acknowledged send and a connection check speak only when acknowledged, and a
            // failure leaves the line unchanged; a code store always reports either stored or
            // error.
            if (outcome.acknowledged()) return kConnectedText;
            break;
        case Exchange::CodeStore: return outcome.acknowledged() ? kCodeStoredText : kCodeErrorText;
        case Exchange::ConfigurationSend: return config::sendEndedText(outcome);
        case Exchange::ConnectionCheck:
            if (outcome.acknowledged()) return kVerifiedText;
            break;
    }
    return std::nullopt;
}

void StatusWording::exchangeStarted(Exchange kind) {
    // Nothing is written when the kind has no start text.
    if (auto text = startedText(kind)) line_.setStatus(*text);
}

void StatusWording::noticeDue(Exchange kind) {
    if (auto text = noticeText(kind)) line_.setStatus(*text);
}

void StatusWording::exchangeEnded(Exchange kind, const ExchangeOutcome& outcome) {
    if (auto text = endedText(kind, outcome)) line_.setStatus(*text);
}

void StatusWording::codeUnsendable() { line_.setStatus(kCodeErrorText); }

void StatusWording::searchEnded(const SearchOutcome& outcome) {
    // The progress bar is hidden before the end text appears; the detail is flagged as a failure
    // only when no acceptor was found.
    line_.showSearchProgress(false);
    line_.setStatus(searchEndText(outcome));
    line_.setStatusDetail(searchDetail(outcome), !outcome.found());
}

}  // namespace kivo
