#pragma once
#include <QString>

#include "cli/Command.h"
#include "flash/FirmwareFile.h"
#include "protocol/Outcome.h"
#include "protocol/Search.h"
#include "status/StatusReport.h"

namespace kivo::cli {

// The command line's words for the engine's outcomes: what a person and a script read.

inline const QString kConfigSentText = QStringLiteral("Config OK");
inline const QString kCodeStoredText = QStringLiteral("Code Stored");
// "Cannot open K.PDB: it is a folder", "K.PDB is too short: 1000 of 64286 bytes".
QString fileRefusalText(const FileRefusal& refusal);
// The fault's own words ("Acceptor Jammed").
QString faultName(const Fault& fault);
// "Kivo K4 K4A 1.06".
QString revisionLine(const StatusReport& report);

// A result of `verdict` with its reason for this port's command.
Result resultOf(const PortContext& context, const char* command, Verdict verdict,
                const QString& reason = {});
// The exchange's result; an answer byte goes into the figures.
Result resultOf(const PortContext& context, const char* command, Verdict verdict,
                const ExchangeOutcome& outcome);

}  // namespace kivo::cli
