/*
 * Maps each kind of outcome onto the shared Verdict, and builds the Stopped record for an
 * interrupted operation. The status, read and send judgements all end in the ReplyFailure mapping,
 * so a change there moves all three; after each switch, a value outside its cases falls back to a
 * fixed verdict.
 */
#include "verdict/Verdicts.h"

namespace kivo {

Verdict verdictOf(const ExchangeOutcome& outcome) {
    switch (outcome.reply) {
        case Reply::Acknowledged: return Verdict::Ok;
        case Reply::Refused: return Verdict::Refused;
        case Reply::NoResponse: return Verdict::NoResponse;
        case Reply::PortClosed: return Verdict::PortError;
        case Reply::LinkDown: return Verdict::NoAcceptor;
    }
    return Verdict::NoResponse;
}

Verdict verdictOf(ReplyFailure failure) {
    switch (failure) {
        case ReplyFailure::None: return Verdict::Ok;
        case ReplyFailure::NoResponse:
        // A reply that is not the one asked for counts as silence, not as a refusal.
        case ReplyFailure::NotAReply: return Verdict::NoResponse;
        case ReplyFailure::PortClosed: return Verdict::PortError;
    }
    return Verdict::NoResponse;
}

Verdict verdictOf(const StatusOutcome& outcome) {
    // Faults come before the failure; requestStatus sets a report only when the failure is None.
    if (outcome.report && !outcome.report->faults.empty()) return Verdict::Faults;
    return verdictOf(outcome.failure);
}

Verdict verdictOf(const config::ReadOutcome& outcome) { return verdictOf(outcome.failure); }

Verdict verdictOf(const config::SendOutcome& outcome) {
    // A send the outcome marks as refused counts as bad usage, before its exchange is judged.
    if (outcome.refused()) return Verdict::BadArgument;
    return verdictOf(outcome.exchange);
}

Verdict verdictOf(const FlashOutcome& outcome) {
    switch (outcome.end) {
        case FlashEnd::Verified: return Verdict::Ok;
        case FlashEnd::FileRefused: return Verdict::BadFile;
        case FlashEnd::NotConnected: return Verdict::NoAcceptor;
        case FlashEnd::StartRefused:
        case FlashEnd::ErrorAt:
        case FlashEnd::ResendLimit:
        case FlashEnd::VerifyRefused: return Verdict::Refused;
        case FlashEnd::StartSilent:
        case FlashEnd::NoResponse:
        case FlashEnd::VerifySilent: return Verdict::NoResponse;
        case FlashEnd::PortLost: return Verdict::PortError;
        case FlashEnd::Interrupted: return Verdict::Interrupted;
    }
    return Verdict::Refused;
}

Verdict verdictOf(const SearchOutcome& outcome) {
    if (outcome.found()) return Verdict::Ok;
    // One attempt with any result other than CannotOpen or Lost is enough for NoAcceptor.
    // PortError needs every attempt to have failed that way, or no attempt at all: tries Lost then
    // CannotOpen give PortError, while Lost then any other result gives NoAcceptor.
    for (const PortAttempt& a : outcome.tried)
        if (a.result != PortAttempt::Result::CannotOpen && a.result != PortAttempt::Result::Lost)
            return Verdict::NoAcceptor;
    return Verdict::PortError;
}

Stopped verdictOnStop(const QString& where, int packet) {
    Stopped stopped;
    stopped.reason = QStringLiteral("interrupted during ") + where;
    stopped.stepReason = packet >= 0 ? QStringLiteral("interrupted at packet %1").arg(packet)
                                     : QStringLiteral("interrupted");
    return stopped;
}

}  // namespace kivo
