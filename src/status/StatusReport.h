#pragma once
#include <QString>
#include <array>
#include <cstdint>

#include "link/ReplyGather.h"
#include "link/Session.h"

namespace kivo {

inline const QString kResponseNotReceivedText = QStringLiteral("Response not received");
inline const QString kCheckConnectionText = QStringLiteral("Check connection with acceptor");
inline const QString kNoErrorsText = QStringLiteral("                        No errors to report.");

constexpr double kStatusSilence = 1.4;    // no byte for this long ends the collection
constexpr double kStatusHeadLimit = 1.5;  // a pass held up by the system ends it too

// Fault texts by flag byte (2, 3, 4 of the reply) and bit (0 = least significant); empty
// entries are bits that say nothing.
using FaultTable = std::array<std::array<const char*, 8>, 3>;
const FaultTable& faultTexts();

// " Kivo K2 ", " Kivo K4 ", " Kivo K6 " for codes 0 to 5; empty for any other code.
QString modelText(std::uint8_t code);

struct StatusTexts {
    QString revision;  // txRev
    QString errors;    // txErrors
};

// Sends the status request and gathers the reply into state.statusReply. Complete only when a
// whole reply of the status reply's length has arrived within the silence limit (plus its line
// time) of the request; silence, a short, long or foreign reply, or a port that is not open or
// is lost end it with no response. Stale input is discarded first; Comon is not tested.
bool collectStatusReply(Session& session);

// Gathering limits of a status reply requested now.
GatherLimits statusReplyLimits(const Clock& clock);

// The revision line and the fault box for a gathered reply.
StatusTexts decodeStatus(const std::array<std::uint8_t, 31>& reply);

// The status report's exchange: collection, then the decoded texts or the failure texts.
StatusTexts requestStatus(Session& session);

}  // namespace kivo
