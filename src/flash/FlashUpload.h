#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "flash/FirmwareFile.h"
#include "protocol/Outcome.h"
#include "protocol/Session.h"

namespace kivo {

constexpr double kFlashExchangeWait = 3.0;  // program start and verify
constexpr double kPacketWait = 6.0;
// An acceptor that keeps asking for the same packet would hold the tool for ever.
constexpr int kResendLimit = 50;
constexpr int kProgressRange = kProgramPackets;  // ProgProg runs 0..480

// How the acceptor answered one frame of the run (the tool's ACKSTATE).
// PortLost: the port was closed or lost, so nothing could answer.
enum class AckState { Acked, Error, Resend, NoResponse, PortLost };

// Where in the run it ended.
enum class FlashStage { File, Start, Packets, Verify };

// How a programming run ended.
enum class FlashEnd {
    Verified,       // every packet acknowledged and the verify acknowledged
    FileRefused,    // the file cannot be used (`file` says why); nothing was sent
    NotConnected,   // the link flag was down: nothing was sent
    StartRefused,   // the program start was answered with an error or resend byte
    StartSilent,    // no answer to the program start
    NoResponse,     // no answer to packet `packet`
    ErrorAt,        // the acceptor reported an error for packet `packet`
    ResendLimit,    // packet `packet` was asked for again too often
    VerifyRefused,  // all packets went, the verify was answered with an error or resend byte
    VerifySilent,   // all packets went, no answer to the verify
    PortLost,       // the port was closed or lost (at `stage`; `reason` holds the system's)
    Interrupted,    // stopped on request before packet `packet`
};

struct [[nodiscard]] FlashOutcome {
    FlashEnd end = FlashEnd::FileRefused;
    FlashStage stage = FlashStage::File;
    int packet = -1;          // the packet the run ended at, when it ended among the packets
    std::uint8_t answer = 0;  // the refusing byte, for StartRefused and VerifyRefused
    FileRefusal file;         // why the file was refused, for FileRefused
    QString reason;           // the system's reason, for PortLost
    int packetsAcknowledged = 0;
    int resends = 0;
    double seconds = 0.0;    // from the model query to the end
    QByteArray imageSha256;  // of the 61,440 programmed bytes in address order (hex), when sent
    bool verified() const { return end == FlashEnd::Verified; }
};

// The time a run still needs when `done` of the packets went in `elapsed` seconds.
inline double flashSecondsLeft(double elapsed, int done) {
    return done > 0 ? elapsed * (kProgramPackets - done) / done : 0.0;
}

// What a programming run tells while it runs, as values; the flash panel words them.
class ProgramEvents {
  public:
    virtual ~ProgramEvents() = default;
    virtual void runStarted() {}  // the file is good: the program start goes out
    virtual void packetResent(int packet) { (void)packet; }  // asked for again
    virtual void packetDone(int packet) { (void)packet; }    // acknowledged
    virtual void runEnded(const FlashOutcome& outcome) { (void)outcome; }
    // Asked between packets: true ends the run there (the command line's Ctrl-C).
    virtual bool stopRequested() { return false; }
    // A packet has just been written and takes 70 ms to go out: the moment to paint what changed
    // since the last one, rather than before writing it.
    virtual void packetSent() {}
};

// Asks for the status and keeps the model code in modelCode; leaves it as it was without a reply.
// Whether a reply came.
bool modelQuery(Session& session);

// Sends one frame and waits up to 3 s for 0xAA, 0xAB or 0xAC (other reads are skipped).
// Nothing is sent unless linkOpen is 1 (LinkDown).
ExchangeOutcome flashExchange(Session& session, const Bytes& frame);

// One programming run with the firmware file at state.firmwarePath. A file that cannot be used
// is refused before anything is sent.
FlashOutcome programmingRun(Session& session, ProgramEvents& events);

// A firmware file's packets with the digest of the bytes they program, for programming the
// same file many times over without reading it each time.
struct FirmwareImage {
    PacketTable packets;
    QByteArray sha256;  // of the 61,440 programmed bytes in address order (hex)
};
FirmwareImage firmwareImage(PacketTable packets);

// One programming run with an image already read (state.firmwarePath is not looked at).
FlashOutcome programmingRun(Session& session, ProgramEvents& events, const FirmwareImage& image);

}  // namespace kivo
