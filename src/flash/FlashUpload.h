#pragma once
#include <QString>
#include <cstdint>

#include "flash/FirmwareFile.h"
#include "link/Session.h"

namespace kivo {

// txProg texts; a packet number is written with one blank before it.
inline const QString kProgErrorText = QStringLiteral("PROGRAMMING ERROR");
inline const QString kProgPacketOkText = QStringLiteral(" packet ok");
inline const QString kProgResendText = QStringLiteral("Resend ");
inline const QString kProgNoResponseText = QStringLiteral("NO RESPONSE ");
inline const QString kProgErrorOnText = QStringLiteral("ERROR on ");
inline const QString kProgFailedSuffix = QStringLiteral(", Failed");
inline const QString kProgVerifiedOkText = QStringLiteral("PROGRAM VERIFIED OK");
inline const QString kProgFailedText = QStringLiteral("PROGRAM FAILED");

constexpr double kFlashExchangeWait = 3.0;  // program start and verify
constexpr double kPacketWait = 6.0;
// An acceptor that keeps asking for the same packet would hold the tool for ever.
constexpr int kResendLimit = 50;
constexpr int kProgressRange = kProgramPackets;  // ProgProg runs 0..480

// ACKSTATE values.
constexpr std::uint8_t kAcked = 0;
constexpr std::uint8_t kAckError = 1;
constexpr std::uint8_t kAckResend = 2;
constexpr std::uint8_t kAckNone = 3;

// Where a programming run shows its progress: txProg and ProgProg.
class ProgramView {
public:
    virtual ~ProgramView() = default;
    virtual void showProgramText(const QString& text) = 0;
    virtual void showProgramProgress(int value) = 0;
};

// Asks for the status and keeps the model code in MODVER; leaves it as it was without a reply.
void modelQuery(Session& session);

// Sends one frame and waits up to 3 s for 0xAA, 0xAB or 0xAC (other reads are skipped).
// The outcome is left in ACKSTATE; nothing is sent unless Comon is 1.
void flashExchange(Session& session, const Bytes& frame);

// One programming run with the firmware file at state.FlashPath. A file that cannot be used
// is refused before anything is sent.
void programmingRun(Session& session, ProgramView& view);

}  // namespace kivo
