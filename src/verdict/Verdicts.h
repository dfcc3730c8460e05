#pragma once
#include "calibration/CalibrationCore.h"
#include "configuration/ConfigurationCore.h"
#include "flash/FlashUpload.h"
#include "protocol/Outcome.h"
#include "protocol/Search.h"
#include "status/StatusReport.h"
#include "verdict/Verdict.h"

namespace kivo {

// The one judgement of each exchange's outcome; every front end takes its verdicts from here.
// Silence is NoResponse wherever it happens, a refusing byte is Refused, a closed or lost port
// is PortError (the outcome holds the system's reason).
Verdict verdictOf(const ExchangeOutcome& outcome);  // sends, calibration, checks
Verdict verdictOf(ReplyFailure failure);
// A report that lists faults is Faults: the exchange worked, the unit is not fine.
Verdict verdictOf(const StatusOutcome& outcome);
Verdict verdictOf(const config::ReadOutcome& outcome);
Verdict verdictOf(const config::SendOutcome& outcome);
Verdict verdictOf(const FlashOutcome& outcome);
// A search finds an acceptor (Ok), finds none where something answered or stayed silent
// (NoAcceptor), or could open no port or lost the one it tried (PortError).
Verdict verdictOf(const SearchOutcome& outcome);

// An operation stopped on request (Ctrl-C, SIGTERM, a closed tile or window), whatever its
// exchange came to once its wait was cut short: what every front end stores and shows.
struct Stopped {
    Verdict verdict = Verdict::Interrupted;
    QString reason;      // "interrupted during step 2 (flash)", "interrupted during the search"
    QString stepReason;  // the stopped step's own: "interrupted", "interrupted at packet 20"
};
// `where` it was ("step 2 (flash)", "the start of step 3 (code)", "the search"); `packet`: the
// flash packet it had reached (sent, or about to be), -1 for none.
Stopped verdictOnStop(const QString& where, int packet = -1);

}  // namespace kivo
