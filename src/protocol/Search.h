#pragma once
#include <QString>
#include <QStringList>
#include <vector>

#include "protocol/Outcome.h"
#include "protocol/Session.h"

namespace kivo {

// The status reply that marks an acceptor, and how long its gathering waits.
constexpr int kStatusReplyLength = 15;
constexpr double kStatusSilence = 1.4;    // no byte for more than this ends the gathering
constexpr double kStatusHeadLimit = 1.5;  // a pass held up by the system ends it too

// What happened on one port of a search.
struct PortAttempt {
    enum class Result { CannotOpen, NoReply, Lost, NotAcceptor, Overflow, Found };
    int number = 0;
    QString device;  // empty: no device is listed for the number
    Result result = Result::NoReply;
    QString reason;  // the system's reason when it could not be opened or was lost
    int replyBytes = 0;
};

struct SearchOutcome {
    int foundPort = 0;  // 0: none
    std::vector<PortAttempt> tried;
    QStringList untried;  // devices of later ports, when the search stopped early
    bool found() const { return foundPort != 0; }
};

// One port of the search, on the selected port: opened when it is not (linkOpen is then 1), the
// status request sent and the reply gathered into the working state's status reply until it is
// whole, the line is silent for kStatusSilence, or the clock reaches `deadline` (0: the search's
// own, kStatusSilence and the reply's line time after the request). The port is left as it is:
// open unless it could not be opened or was lost.
[[nodiscard]] PortAttempt askPortStatus(Session& session, double deadline = 0.0);

// Tries ports 1 to 6 with the status request and keeps open the first that answers with a
// 15-byte status reply, telling each port tried and the end. linkOpen is 1 once any port was
// opened.
[[nodiscard]] SearchOutcome acceptorSearch(Session& session);

// Sends the connection check and waits up to 4 s for 0xAA, told as Exchange::ConnectionCheck.
// Other first bytes are ignored and the waiting goes on.
ExchangeOutcome connectionCheck(Session& session);

}  // namespace kivo
