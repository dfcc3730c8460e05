#pragma once
#include <QString>

#include "status/StatusReport.h"

namespace kivo {

// The status panel's words: txRev and txErrors.
inline const QString kResponseNotReceivedText = QStringLiteral("Response not received");
inline const QString kCheckConnectionText = QStringLiteral("Check connection with acceptor");
inline const QString kNoErrorsText = QStringLiteral("                        No errors to report.");

// The fault box: the no-errors text, or the fault texts run together.
QString faultText(const StatusReport& report);

// What the panel shows for an outcome: txRev and txErrors.
struct StatusTexts {
    QString revision;
    QString errors;
};
StatusTexts shownTexts(const StatusOutcome& outcome);

}  // namespace kivo
