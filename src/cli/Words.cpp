/*
 * Bridges engine outcomes to command-line words, and builds each command's Result from the port
 * context, the command name, a verdict and, for failures, a reason.
 */
#include "cli/Words.h"

#include "operations/VisitWords.h"
#include "words/Vocabulary.h"

namespace kivo::cli {

QString fileRefusalText(const FileRefusal& r) { return visit::fileRefusalReason(r); }

QString faultName(const Fault& f) { return words::faultName(f.flagByte, f.bit); }

QString revisionLine(const StatusReport& report) { return visit::revisionWords(report); }

Result resultOf(const PortContext& context, const char* command, Verdict verdict,
                const QString& reason) {
    Result r;
    r.port = context.device;
    r.command = QString::fromLatin1(command);
    r.verdict = verdict;
    // An ok result never keeps a reason, even when the caller passes one.
    if (verdict != Verdict::Ok) r.reason = reason;
    return r;
}

Result resultOf(const PortContext& context, const char* command, Verdict verdict,
                const ExchangeOutcome& outcome) {
    Result r = resultOf(context, command, verdict, visit::exchangeReason(outcome));
    // Only a refused reply puts the answer byte into the figures, under "answer".
    if (outcome.reply == Reply::Refused) r.data[QStringLiteral("answer")] = outcome.byte;
    return r;
}

}  // namespace kivo::cli
