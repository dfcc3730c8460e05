/*
 * Runs a firmware programming session over the serial link. programmingRun loads the file, or
 * takes a ready FirmwareImage with its SHA-256 of the bytes in address order. It then queries the
 * model, sends the program start with that model code, sends each packet with bounded resends
 * while the link flag is 1, and finally asks for verify. Every exit goes through one finish step
 * that fills the FlashOutcome and reports it to the view exactly once.
 */
#include "flash/FlashUpload.h"

#include <QCryptographicHash>
#include <algorithm>
#include <tuple>

#include "protocol/Frames.h"
#include "protocol/PolledExchange.h"
#include "status/StatusReport.h"
#include "words/LineWords.h"

namespace kivo {

namespace {
// The accept predicate for flashExchange: only these three answer bytes end its wait.
bool isAnswerCode(std::uint8_t b) { return b == kAck || b == kFlashError || b == kFlashResend; }

// Any other byte counts as no response.
AckState ackStateOf(std::uint8_t answer) {
    switch (answer) {
        case kAck: return AckState::Acked;
        case kFlashError: return AckState::Error;
        case kFlashResend: return AckState::Resend;
        default: return AckState::NoResponse;
    }
}

// Writes packet p and takes the first read, whatever it holds, within 6 s.
AckState sendPacket(Session& session, const ProgramPacket& packet, ProgramEvents& view) {
    SerialPort& port = session.port;
    const Clock& clock = session.clock;
    // Old input is dropped so the first byte read belongs to this packet. Anything after that
    // first byte is dropped by the next packet's discard.
    port.discardInput();
    // A port closed under a raised link flag cannot answer: say so at once.
    if (!port.write(Bytes(packet.begin(), packet.end()))) return AckState::PortLost;
    view.packetSent();
    const double t = clock.now();
    // The wait is measured from t, and waitForInput gets the absolute deadline t + kPacketWait.
    while (port.bytesWaiting() == 0) {
        if (!port.isOpen()) return AckState::PortLost;
        if (clock.now() - t > kPacketWait) return AckState::NoResponse;
        port.waitForInput(t + kPacketWait);
    }
    const Bytes read = port.readAll();
    return read.empty() ? AckState::NoResponse : ackStateOf(read.front());
}

// The programmed bytes in address order: what the acceptor holds once the run is verified.
QByteArray imageDigest(const PacketTable& packets) {
    // Packets are ordered by frame bytes 3 and 4. For each, the 128 bytes from offset 5 are
    // hashed, and the result is lowercase hex.
    std::vector<const ProgramPacket*> byAddress;
    for (const ProgramPacket& p : packets) byAddress.push_back(&p);
    std::sort(byAddress.begin(), byAddress.end(),
              [](const ProgramPacket* a, const ProgramPacket* b) {
                  return std::tie((*a)[3], (*a)[4]) < std::tie((*b)[3], (*b)[4]);
              });
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const ProgramPacket* p : byAddress)
        hash.addData(
            QByteArrayView(reinterpret_cast<const char*>(p->data() + 5), kPacketDataLength));
    return hash.result().toHex();
}
}  // namespace

// On failure modelCode keeps its previous value.
bool modelQuery(Session& session) {
    if (!collectStatusReply(session)) return false;
    session.state.modelCode = session.state.statusReply[kStatusModelByte];
    return true;
}

ExchangeOutcome flashExchange(Session& session, const Bytes& frame) {
    return runPolledExchange(session, frame,
                             {.waitAfterSend = kFlashExchangeWait, .accepts = isAnswerCode});
}

// The digest is computed from the packets after they moved into the image.
FirmwareImage firmwareImage(PacketTable packets) {
    FirmwareImage image{std::move(packets), {}};
    image.sha256 = imageDigest(image.packets);
    return image;
}

// A refused file produces an outcome holding only the refusal, reported through runEnded. Nothing
// is sent.
FlashOutcome programmingRun(Session& session, ProgramEvents& view) {
    FirmwareLoad firmware = loadFirmwareFile(session.state.firmwarePath);
    if (!firmware.ok) {
        FlashOutcome outcome;
        outcome.file = firmware.refusal;
        view.runEnded(outcome);
        return outcome;
    }
    return programmingRun(session, view, firmwareImage(std::move(firmware.packets)));
}

FlashOutcome programmingRun(Session& session, ProgramEvents& view, const FirmwareImage& firmware) {
    WorkingState& st = session.state;
    FlashOutcome outcome;
    const double start = session.clock.now();
    outcome.imageSha256 = firmware.sha256;
    // packet is -1 outside the packet stage. The port's failure text is added only for PortLost.
    auto finish = [&](FlashEnd end, FlashStage stage, int packet = -1) {
        outcome.end = end;
        outcome.stage = stage;
        outcome.packet = packet;
        outcome.seconds = session.clock.now() - start;
        if (end == FlashEnd::PortLost) outcome.reason = lineFailureText(session.port.failure());
        view.runEnded(outcome);
        return outcome;
    };
    // How the program start or the verify ended, when it was not acknowledged.
    auto unacknowledged = [&](const ExchangeOutcome& o, FlashStage stage, FlashEnd refused,
                              FlashEnd silent) {
        // Acknowledged falls through to the silent end, since callers pass only outcomes that were
        // not acknowledged.
        outcome.answer = o.byte;
        switch (o.reply) {
            case Reply::Refused: return finish(refused, stage);
            case Reply::PortClosed: return finish(FlashEnd::PortLost, stage);
            case Reply::LinkDown: return finish(FlashEnd::NotConnected, stage);
            case Reply::Acknowledged:
            case Reply::NoResponse: break;
        }
        return finish(silent, stage);
    };
    (void)modelQuery(session);
    view.runStarted();

    // The start frame uses modelCode even when the query just failed, that is, the value left from
    // earlier.
    const ExchangeOutcome started = flashExchange(session, frames::programStart(st.modelCode));
    if (!started.acknowledged())
        return unacknowledged(started, FlashStage::Start, FlashEnd::StartRefused,
                              FlashEnd::StartSilent);

    st.captureNotes = 0;  // stays 0 after the run
    // With any other link flag no packet is sent and the run goes straight to verify.
    if (st.linkOpen == 1) {
        for (int p = 0; p < kProgramPackets; ++p) {
            // The stop request is checked before each packet, and the outcome records the packet
            // not yet sent.
            if (view.stopRequested()) return finish(FlashEnd::Interrupted, FlashStage::Packets, p);
            int resends = 0;
            AckState ack = sendPacket(session, firmware.packets[p], view);
            // Each packet gets at most kResendLimit extra sends. A Resend answer to the last one
            // ends the run with ResendLimit.
            while (ack == AckState::Resend && resends < kResendLimit) {
                ++resends;
                ++outcome.resends;
                view.packetResent(p);
                ack = sendPacket(session, firmware.packets[p], view);
            }
            switch (ack) {
                case AckState::Acked:
                    ++outcome.packetsAcknowledged;
                    view.packetDone(p);
                    continue;
                case AckState::NoResponse:
                    return finish(FlashEnd::NoResponse, FlashStage::Packets, p);
                case AckState::PortLost: return finish(FlashEnd::PortLost, FlashStage::Packets, p);
                case AckState::Error: return finish(FlashEnd::ErrorAt, FlashStage::Packets, p);
                case AckState::Resend:  // one resend request too many
                    return finish(FlashEnd::ResendLimit, FlashStage::Packets, p);
            }
        }
    }

    // Reached after all 480 packets were acknowledged, or at once when the link flag was not 1.
    const ExchangeOutcome verify = flashExchange(session, frames::verify());
    if (verify.acknowledged()) return finish(FlashEnd::Verified, FlashStage::Verify);
    return unacknowledged(verify, FlashStage::Verify, FlashEnd::VerifyRefused,
                          FlashEnd::VerifySilent);
}

}  // namespace kivo
