#pragma once
#include <QString>

#include "status/StatusReport.h"

namespace kivo {

// The status panel's words: txRev and txErrors.
inline const QString kResponseNotReceivedText = QStringLiteral("Response not received");
inline const QString kCheckConnectionText = QStringLiteral("Check connection with acceptor");
inline const QString kNoErrorsText = QStringLiteral("                        No errors to report.");

// A fault as the fault box shows it: its name marked "# " and followed by two blanks
// ("# Acceptor Jammed  "); empty for a bit that says nothing.
QString faultText(const Fault& fault);

// The model's name between blanks, " Kivo K2 ", " Kivo K4 ", " Kivo K6 " for codes 0 to 5; empty
// for any other code.
QString modelText(std::uint8_t code);
// The revision line: model text, the seven revision characters.
QString revisionText(const StatusReport& report);

// The fault box: the no-errors text, or the fault texts run together.
QString faultText(const StatusReport& report);

// What the panel shows for an outcome: txRev and txErrors.
struct StatusTexts {
    QString revision;
    QString errors;
};
StatusTexts shownTexts(const StatusOutcome& outcome);

}  // namespace kivo
