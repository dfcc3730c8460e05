#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "configuration/ConfigurationCore.h"
#include "flash/FirmwareFile.h"
#include "flash/FlashUpload.h"
#include "protocol/CodeEntry.h"
#include "protocol/Outcome.h"
#include "protocol/Search.h"
#include "status/StatusReport.h"

namespace kivo::visit {

// The plain words of a visit's reasons, shared by the command line's results, the production
// tiles and the history: lower case, no trailing stop, the system's reason where there is one.

// The visit's own checks.
QString modelNotAllowedReason(std::uint8_t model, const std::vector<std::uint8_t>& allowed);
QString faultsPresentReason(const QStringList& faults);
QString readBackDiffersReason(const config::ConfigBytes& sent, const config::ConfigBytes& read);
QString noUnitCodeReason();
QString interruptedReason();
// Fewer notes than a sensor check asked for: "no note came within 60 s", "1 of 3 notes came
// within 60 s".
QString notesMissingReason(int came, int wanted, double seconds);

// A text with its control characters (C0, DEL, C1) written \xNN, never raw: K4A00001\x01.
QString controlsShown(const QString& text);
// The same between double quotes, a quote or backslash in it escaped: "K4A00001\x01".
QString quotedCode(const QString& text);
// Why a text is not a unit's code, for every front end that takes one: for a control character
// "code "K4A00001\x01" holds the control character \x01 (character 9)", else
// "not a unit code: "K4A0001" (nine characters, no outer blanks, Latin-1)".
QString unitCodeReason(const QString& text, const CodeProblem& problem);

// Why an exchange did not end acknowledged: "refused with AB", "no response", "port lost: ...",
// "no acceptor"; empty when it was acknowledged.
QString exchangeReason(const ExchangeOutcome& outcome);
// Why a data reply (status, configuration) did not come.
QString replyReason(ReplyFailure failure, const QString& systemReason);
// Why a firmware file cannot be used: "Cannot open K4A106.PDB: it is a folder", "K4A106.PDB is
// too short: 1000 of 64286 bytes".
QString fileRefusalReason(const FileRefusal& refusal);
// Where a programming run stopped: "the program start", "packet 15 of 480", "the verify".
QString flashStepText(const FlashOutcome& outcome);
// Why a programming run did not end verified: "error reported at packet 100", "port lost at the
// verify: ..."; empty when it was verified.
QString flashReason(const FlashOutcome& outcome);
// Why a configuration was not sent or not acknowledged.
QString sendReason(const config::SendOutcome& outcome);
// Why the acceptor search found none on its first port: the system's reason it could not be
// opened (with the remedy where there is one), "port lost: ...", "no acceptor answered"; empty
// when it found one.
QString searchReason(const SearchOutcome& outcome);

// The model's name and the revision, as the history and kivo give them: "Kivo K4 K4A 1.06".
QString revisionWords(const StatusReport& report);

// A fault by its name, as every front end names it ("Acceptor Jammed"); "fault 3.1" for a bit
// that has none.
QString faultWords(const Fault& fault);

}  // namespace kivo::visit
