#pragma once

namespace kivo {

// How an exchange, a command or a visit came out, as every front end judges it. Exit statuses,
// records, tiles and the history take it from here.
enum class Verdict {
    Ok,
    Refused,      // the acceptor answered with a refusal or reported an error
    Faults,       // the acceptor's status report lists faults of its own
    NoResponse,   // silence within the protocol's limits
    NoAcceptor,   // no acceptor answered the search
    PortError,    // a port could not be opened, or was lost (with the system's reason)
    BadFile,      // the firmware file cannot be used; nothing was sent
    BadArgument,  // bad usage or argument; nothing was sent
    CheckFailed,  // the acceptor answered, but not what the visit requires
    Interrupted,  // stopped on request between frames
};

// The word scripts see ("ok", "no-response", ...).
constexpr const char* verdictName(Verdict v) {
    switch (v) {
        case Verdict::Ok: return "ok";
        case Verdict::Refused: return "refused";
        case Verdict::Faults: return "faults";
        case Verdict::NoResponse: return "no-response";
        case Verdict::NoAcceptor: return "no-acceptor";
        case Verdict::PortError: return "port-error";
        case Verdict::BadFile: return "bad-file";
        case Verdict::BadArgument: return "bad-argument";
        case Verdict::CheckFailed: return "check-failed";
        case Verdict::Interrupted: return "interrupted";
    }
    return "?";
}

// The process exit status of a verdict; with several ports the highest wins.
constexpr int exitStatus(Verdict v) {
    switch (v) {
        case Verdict::Ok: return 0;
        case Verdict::Refused:
        case Verdict::Faults: return 1;
        case Verdict::BadArgument: return 2;
        case Verdict::NoAcceptor:
        case Verdict::PortError: return 3;
        case Verdict::NoResponse: return 4;
        case Verdict::BadFile: return 5;
        case Verdict::CheckFailed: return 6;
        case Verdict::Interrupted: return 130;
    }
    return 1;
}

}  // namespace kivo
