#include "flash/FlashUpload.h"

#include "link/Frames.h"
#include "link/PolledExchange.h"
#include "status/StatusReport.h"

namespace kivo {

namespace {
constexpr int kModelByte = 12;

QString number(int p) { return QLatin1Char(' ') + QString::number(p); }

bool isAnswerCode(std::uint8_t b) { return b == kAck || b == kFlashError || b == kFlashResend; }

std::uint8_t ackStateOf(std::uint8_t answer) {
    switch (answer) {
        case kAck: return kAcked;
        case kFlashError: return kAckError;
        case kFlashResend: return kAckResend;
        default: return kAckNone;
    }
}

// Writes packet p and takes the first read, whatever it holds, within 6 s.
std::uint8_t sendPacket(Session& session, const ProgramPacket& packet) {
    SerialPort& port = session.port;
    const Clock& clock = session.clock;
    port.discardInput();
    // A port closed under a raised link flag cannot answer: no response at once.
    if (!port.write(Bytes(packet.begin(), packet.end()))) return kAckNone;
    const double t = clock.now();
    while (port.bytesWaiting() == 0) {
        if (clock.now() - t > kPacketWait || !port.isOpen()) return kAckNone;
        port.waitForInput(t + kPacketWait);
    }
    const Bytes read = port.readAll();
    return read.empty() ? kAckNone : ackStateOf(read.front());
}
}  // namespace

void modelQuery(Session& session) {
    if (collectStatusReply(session)) session.state.MODVER = session.state.statusReply[kModelByte];
}

void flashExchange(Session& session, const Bytes& frame) {
    PollPlan plan;
    plan.waitAfterSend = kFlashExchangeWait;
    plan.noSendAfter = 0.0;  // one send only
    plan.accepts = isAnswerCode;
    const PollResult r = runPolledExchange(session, frame, plan);
    session.state.ACKSTATE = r.outcome == PollOutcome::Answered ? ackStateOf(r.answer) : kAckNone;
}

void programmingRun(Session& session, ProgramView& view) {
    WorkingState& st = session.state;
    const FirmwareLoad firmware = loadFirmwareFile(st.FlashPath);
    if (!firmware.ok) {
        view.showProgramProgress(0);
        view.showProgramText(firmware.refusal);
        return;
    }
    modelQuery(session);
    view.showProgramProgress(0);
    view.showProgramText(QString());

    flashExchange(session, frames::programStart(st.MODVER));
    if (st.ACKSTATE != kAcked) {
        view.showProgramText(kProgErrorText);
        return;
    }

    st.COMWAIT = 0;  // stays 0 after the run
    if (st.Comon == 1) {
        for (int p = 0; p < kProgramPackets; ++p) {
            int resends = 0;
            while (true) {
                st.ACKSTATE = sendPacket(session, firmware.packets[p]);
                if (st.ACKSTATE == kAckResend && resends < kResendLimit) {
                    ++resends;
                    view.showProgramText(kProgResendText + number(p));
                    continue;
                }
                break;
            }
            switch (st.ACKSTATE) {
                case kAcked:
                    view.showProgramText(number(p) + kProgPacketOkText);
                    view.showProgramProgress(p);
                    continue;
                case kAckNone:
                    view.showProgramText(kProgNoResponseText + number(p));
                    return;
                default:  // an error code, or one resend request too many
                    view.showProgramText(kProgErrorOnText + number(p) + kProgFailedSuffix);
                    return;
            }
        }
    }

    flashExchange(session, frames::verify());
    view.showProgramText(st.ACKSTATE == kAcked ? kProgVerifiedOkText : kProgFailedText);
}

}  // namespace kivo
