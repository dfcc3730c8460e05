#pragma once
#include <QString>

#include "cli/Command.h"
#include "protocol/Outcome.h"
#include "protocol/Search.h"

namespace kivo::cli {

// The command line's words for the engine's outcomes: what a person and a script read.

// "refused with AB", "no response", "port lost: the device hung up", "no acceptor".
QString reasonOf(const ExchangeOutcome& outcome);
// "no response", "the bytes that came were not a reply", "port lost: ...".
QString reasonOf(ReplyFailure failure, const QString& portReason);
// Why a search found no acceptor on the port.
QString reasonOf(const SearchOutcome& outcome);
// The byte as two upper-case hex digits.
QString hexByte(int byte);

// A result of `verdict` with its reason for this port's command.
Result resultOf(const PortContext& context, const char* command, Verdict verdict,
                const QString& reason = {});
// The exchange's result; an answer byte goes into the figures.
Result resultOf(const PortContext& context, const char* command, Verdict verdict,
                const ExchangeOutcome& outcome);

}  // namespace kivo::cli
