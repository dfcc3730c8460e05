#pragma once
#include <QString>

#include "link/Session.h"

namespace kivo {

inline const QString kFoundText = QStringLiteral("Acceptor Found on Comm Port");
inline const QString kNotDetectedText = QStringLiteral("Acceptor Not Detected");
inline const QString kNotVerifiedText = QStringLiteral("Connection Not Verified");
inline const QString kVerifiedText = QStringLiteral("Connection Verified");

constexpr int kStatusReplyLength = 15;

// Tries ports 1 to 6 with the status request and keeps open the first that answers with a
// 15-byte status reply. Outcome in the status line; Comon is 1 once any port was opened.
void acceptorSearch(Session& session);

// Sends the connection check and waits up to 4 s for 0xAA. Outcome in the status line.
void connectionCheck(Session& session);

}  // namespace kivo
