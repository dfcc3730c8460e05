/*
 * Turns the outcomes of station commands (exchanges, replies, file refusals, flashes,
 * configuration sends, port searches, model and fault checks) into the short reason text a step
 * carries. Each function maps one outcome type to one sentence and returns an empty string when
 * the outcome is a success, so an empty reason means ok. The flash and send reasons reuse the
 * file-refusal and exchange wording, so each failure reads the same whichever command met it. Two
 * private helpers show bytes in hex.
 */
#include "visit/VisitWords.h"

#include "line/Bytes.h"
#include "line/Line.h"

namespace kivo::visit {

namespace {

// Copies the configuration bytes into Bytes so that toHex can encode them.
QString hex(const config::ConfigBytes& bytes) {
    return QString::fromStdString(toHex(Bytes(bytes.begin(), bytes.end())));
}

// Pads to two hex digits and uppercases them, then turns the "0X" that toUpper made back into
// "0x": 10 gives "0x0A".
QString byteText(std::uint8_t byte) {
    return QStringLiteral("0x%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
}

}  // namespace

// The allowed codes are listed in decimal, in the order given: model 7 with {3, 5} gives "model 7
// not allowed (3, 5)". An empty list leaves "()".
QString modelNotAllowedReason(std::uint8_t model, const std::vector<std::uint8_t>& allowed) {
    QStringList codes;
    for (const std::uint8_t m : allowed) codes << QString::number(m);
    return QStringLiteral("model %1 not allowed (%2)").arg(model).arg(codes.join(", "));
}

// An empty list still yields the prefix "faults present: " with nothing after it.
QString faultsPresentReason(const QStringList& faults) {
    return "faults present: " + faults.join(", ");
}

QString readBackDiffersReason(const config::ConfigBytes& sent, const config::ConfigBytes& read) {
    return QStringLiteral("configuration read back differs: sent %1, read %2")
        .arg(hex(sent), hex(read));
}

QString noUnitCodeReason() { return QStringLiteral("no unit code"); }

QString interruptedReason() { return QStringLiteral("interrupted"); }

// Acknowledged is the one success, so it gives empty. A value outside the listed cases falls
// through to "no response" after the switch.
QString exchangeReason(const ExchangeOutcome& outcome) {
    switch (outcome.reply) {
        case Reply::Acknowledged: return {};
        case Reply::Refused: return "refused (" + byteText(outcome.byte) + ")";
        case Reply::NoResponse: return QStringLiteral("no response");
        case Reply::PortClosed: return "port lost: " + outcome.reason;
        case Reply::LinkDown: return QStringLiteral("no acceptor");
    }
    return QStringLiteral("no response");
}

// NoResponse breaks out to the shared ending, which also covers any value outside the listed
// cases.
QString replyReason(ReplyFailure failure, const QString& systemReason) {
    switch (failure) {
        case ReplyFailure::None: return {};
        case ReplyFailure::NotAReply: return QStringLiteral("the bytes that came were not a reply");
        case ReplyFailure::PortClosed: return "port lost: " + systemReason;
        case ReplyFailure::NoResponse: break;
    }
    return QStringLiteral("no response");
}

// "the file" stands in for an empty file name. None breaks out and returns empty. TooShort
// compares the file's size with kFirmwareFileLength.
QString fileRefusalReason(const FileRefusal& r) {
    const QString name = r.fileName.isEmpty() ? QStringLiteral("the file") : r.fileName;
    const auto cannotOpen = [&](const QString& why) { return "cannot open " + name + ": " + why; };
    switch (r.kind) {
        case FileRefusal::Kind::None: break;
        case FileRefusal::Kind::NoFileChosen: return cannotOpen(QStringLiteral("no file chosen"));
        case FileRefusal::Kind::Folder: return cannotOpen(QStringLiteral("it is a folder"));
        case FileRefusal::Kind::NotRegular: return cannotOpen(QStringLiteral("not a regular file"));
        case FileRefusal::Kind::CannotOpen: return cannotOpen(r.reason);
        case FileRefusal::Kind::TooShort:
            return QStringLiteral("%1 is too short: %2 of %3 bytes")
                .arg(name)
                .arg(r.size)
                .arg(kFirmwareFileLength);
    }
    return {};
}

// Several ends name the packet the flash had reached. PortLost names the place by stage: the
// program start, the verify, or otherwise the packet.
QString flashReason(const FlashOutcome& o) {
    const QString packet = QString::number(o.packet);
    switch (o.end) {
        case FlashEnd::Verified: return {};
        case FlashEnd::FileRefused: return fileRefusalReason(o.file);
        case FlashEnd::NotConnected: return QStringLiteral("no acceptor");
        case FlashEnd::StartRefused: return "program start refused (" + byteText(o.answer) + ")";
        case FlashEnd::StartSilent: return QStringLiteral("no response to the program start");
        case FlashEnd::NoResponse: return "no response at packet " + packet;
        case FlashEnd::ErrorAt: return "error at packet " + packet;
        case FlashEnd::ResendLimit: return "resend limit at packet " + packet;
        case FlashEnd::VerifyRefused: return "verify refused (" + byteText(o.answer) + ")";
        case FlashEnd::VerifySilent: return QStringLiteral("no response to the verify");
        case FlashEnd::PortLost: {
            const QString where = o.stage == FlashStage::Start
                                      ? QStringLiteral("at the program start")
                                  : o.stage == FlashStage::Verify ? QStringLiteral("at the verify")
                                                                  : "at packet " + packet;
            return "port lost " + where + ": " + o.reason;
        }
        case FlashEnd::Interrupted: return "interrupted at packet " + packet;
    }
    return {};
}

// A pulses value outside 0 to kMaxPPD is refused before any exchange, so the range is the reason.
// Otherwise the exchange's reply decides.
QString sendReason(const config::SendOutcome& o) {
    if (o.refusedBefore == config::SendRefusal::PulsesOutOfRange)
        return QStringLiteral("pulses per dollar must be a number from 0 to %1")
            .arg(config::kMaxPPD);
    return exchangeReason(o.exchange);
}

// A found acceptor gives empty. Attempts are read in order, and the first CannotOpen that has a
// device name, or the first Lost, supplies the reason. A CannotOpen without a device is passed
// over. With none of these, the reason is "no acceptor answered".
QString searchReason(const SearchOutcome& outcome) {
    if (outcome.found()) return {};
    for (const PortAttempt& a : outcome.tried) {
        if (a.result == PortAttempt::Result::CannotOpen && !a.device.isEmpty())
            return "cannot open: " + withHint(a.reason);
        if (a.result == PortAttempt::Result::Lost) return "port lost: " + a.reason;
    }
    return QStringLiteral("no acceptor answered");
}

// Flag byte 2, bit 5 gives "fault 2.5".
QString plainFaultWords(const Fault& fault) {
    return QStringLiteral("fault %1.%2").arg(fault.flagByte).arg(fault.bit);
}

}  // namespace kivo::visit
