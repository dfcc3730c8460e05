#pragma once
#include <QString>
#include <cstdint>

namespace kivo {

// How an exchange that waits for a one-byte answer ended.
enum class Reply {
    Acknowledged,  // the acknowledge byte 0xAA
    Refused,       // another answer byte ended it (the byte says which)
    NoResponse,    // nothing that counts came in time
    PortClosed,    // the port was closed or lost: nothing could answer (reason says why)
    LinkDown,      // nothing was sent: the link flag was not raised
};

struct ExchangeOutcome {
    Reply reply = Reply::LinkDown;
    std::uint8_t byte = 0;  // the answer byte, when Acknowledged or Refused
    int writes = 0;         // how often the frame went out
    QString reason;         // the system's reason, when PortClosed
    bool acknowledged() const { return reply == Reply::Acknowledged; }
    bool answered() const { return reply == Reply::Acknowledged || reply == Reply::Refused; }
};

// Why a gathered data reply (status, configuration) did not count.
enum class ReplyFailure {
    None,        // a whole reply of an expected length
    NoResponse,  // silence, or a reply cut short
    NotAReply,   // bytes that are not a reply to this request (wrong length, beyond the buffer)
    PortClosed,  // the port was closed or lost
};

}  // namespace kivo
