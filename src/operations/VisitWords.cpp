/*
 * Turns the outcomes of a visit's steps into the short reasons the front ends show. Those steps
 * are exchanges, data replies, firmware runs, configuration sends, port searches and status
 * reports. The functions for exchanges, replies, firmware runs, sends and searches switch over the
 * outcome and give an empty string for success (acknowledged, none, verified, found). Unit codes
 * are written with their control characters made visible, and single bytes as two upper-case hex
 * digits.
 */
#include "operations/VisitWords.h"

#include <algorithm>

#include "line/Bytes.h"
#include "line/Line.h"
#include "words/LineWords.h"
#include "words/Vocabulary.h"

namespace kivo::visit {

namespace {

// Copies the configuration bytes into Bytes, the type toHex takes.
QString hex(const config::ConfigBytes& bytes) {
    return QString::fromStdString(toHex(Bytes(bytes.begin(), bytes.end())));
}

// Only the low byte is kept, padded and upper-cased: 171 gives "AB" and 5 gives "05".
QString byteText(int byte) {
    return QStringLiteral("%1").arg(byte & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

QString controlsShown(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (isControlCharacter(u))
            out += QStringLiteral("\\x%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString quotedCode(const QString& text) {
    // Backslashes are doubled before quotes are escaped, so the backslash a quote gains is not
    // doubled too. Controls are shown last, so the backslash in their \x is left single. K4A"1
    // gives "K4A\"1".
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + controlsShown(escaped) + QLatin1Char('"');
}

QString unitCodeReason(const QString& text, const CodeProblem& problem) {
    // Only the control-character fault names the character and its position; every other fault
    // gets the general rule.
    if (problem.fault == CodeFault::ControlCharacter)
        return QStringLiteral("code %1 holds the control character %2 (character %3)")
            .arg(quotedCode(text), controlsShown(QString(QChar(problem.character))))
            .arg(problem.position);
    return "not a unit code: " + quotedCode(text) + " (nine characters, no outer blanks, Latin-1)";
}

QString modelNotAllowedReason(std::uint8_t model, const std::vector<std::uint8_t>& allowed) {
    QStringList codes;
    // Model 7 with {1, 2} allowed gives "model 7 not allowed (1, 2)".
    for (const std::uint8_t m : allowed) codes << QString::number(m);
    return QStringLiteral("model %1 not allowed (%2)").arg(model).arg(codes.join(", "));
}

QString faultsPresentReason(const QStringList& faults) {
    return "faults present: " + faults.join(", ");
}

QString readBackDiffersReason(const config::ConfigBytes& sent, const config::ConfigBytes& read) {
    return QStringLiteral("configuration read back differs: sent %1, read %2")
        .arg(hex(sent), hex(read));
}

QString noUnitCodeReason() { return QStringLiteral("no unit code"); }

QString interruptedReason() { return QStringLiteral("interrupted"); }

QString notesMissingReason(int came, int wanted, double seconds) {
    const QString within = QStringLiteral(" within %1 s").arg(seconds);
    // Nothing at all and some but too few are worded apart; 60.0 seconds prints as "60".
    if (came == 0) return "no note came" + within;
    return QStringLiteral("%1 of %2 notes came").arg(came).arg(wanted) + within;
}

QString exchangeReason(const ExchangeOutcome& outcome) {
    switch (outcome.reply) {
        case Reply::Acknowledged: return {};
        case Reply::Refused: return "refused with " + byteText(outcome.byte);
        case Reply::NoResponse: return QStringLiteral("no response");
        case Reply::PortClosed: return "port lost: " + outcome.reason;
        case Reply::LinkDown: return QStringLiteral("no acceptor");
    }
    // Reached only for a reply value the switch does not list.
    return QStringLiteral("no response");
}

QString replyReason(ReplyFailure failure, const QString& systemReason) {
    switch (failure) {
        case ReplyFailure::None: return {};
        case ReplyFailure::NotAReply: return QStringLiteral("the bytes that came were not a reply");
        case ReplyFailure::PortClosed: return "port lost: " + systemReason;
        // Falls through to the shared "no response" after the switch, which also covers any
        // unlisted value.
        case ReplyFailure::NoResponse: break;
    }
    return QStringLiteral("no response");
}

QString fileRefusalReason(const FileRefusal& r) {
    // A refusal with no file name is worded about "the file".
    const QString name = r.fileName.isEmpty() ? QStringLiteral("the file") : r.fileName;
    const auto cannotOpen = [&](const QString& why) { return "Cannot open " + name + ": " + why; };
    switch (r.kind) {
        case FileRefusal::Kind::None: break;
        case FileRefusal::Kind::NoFileChosen: return cannotOpen(QStringLiteral("no file chosen"));
        case FileRefusal::Kind::Folder: return cannotOpen(QStringLiteral("it is a folder"));
        case FileRefusal::Kind::NotRegular: return cannotOpen(QStringLiteral("not a regular file"));
        case FileRefusal::Kind::CannotOpen: return cannotOpen(r.reason);
        case FileRefusal::Kind::TooShort:
            // The size found is set against kFirmwareFileLength, the length a firmware file must
            // reach.
            return QStringLiteral("%1 is too short: %2 of %3 bytes")
                .arg(name)
                .arg(r.size)
                .arg(kFirmwareFileLength);
    }
    return {};
}

QString flashStepText(const FlashOutcome& o) {
    switch (o.stage) {
        case FlashStage::File: return QStringLiteral("the file check");
        case FlashStage::Start: return QStringLiteral("the program start");
        case FlashStage::Verify: return QStringLiteral("the verify");
        case FlashStage::Packets: break;
    }
    // A negative packet number is shown as 0, so a run lost before its first packet reads "packet
    // 0 of" the total.
    return QStringLiteral("packet %1 of %2").arg(std::max(o.packet, 0)).arg(kProgramPackets);
}

QString flashReason(const FlashOutcome& o) {
    const QString packet = QString::number(o.packet);
    switch (o.end) {
        case FlashEnd::Verified: return {};
        case FlashEnd::FileRefused: return fileRefusalReason(o.file);
        case FlashEnd::NotConnected: return QStringLiteral("no acceptor");
        case FlashEnd::StartRefused:
            return "the program start was refused with " + byteText(o.answer);
        case FlashEnd::StartSilent: return QStringLiteral("no response to the program start");
        case FlashEnd::NoResponse: return "no response to packet " + packet;
        case FlashEnd::ErrorAt: return "error reported at packet " + packet;
        case FlashEnd::ResendLimit: return "too many resends of packet " + packet;
        case FlashEnd::VerifyRefused: return "the verify was refused with " + byteText(o.answer);
        case FlashEnd::VerifySilent: return QStringLiteral("no response to the verify");
        // flashStepText names where the port was lost: the file check, the start, a packet or the
        // verify.
        case FlashEnd::PortLost: return "port lost at " + flashStepText(o) + ": " + o.reason;
        case FlashEnd::Interrupted: return "interrupted before packet " + packet;
    }
    return {};
}

QString sendReason(const config::SendOutcome& o) {
    // A refusal before sending outranks the exchange, which never took place.
    if (o.refusedBefore == config::SendRefusal::PulsesOutOfRange)
        return QStringLiteral("pulses per dollar must be a number from 0 to %1")
            .arg(config::kMaxPPD);
    return exchangeReason(o.exchange);
}

QString searchReason(const SearchOutcome& outcome) {
    if (outcome.found()) return {};
    if (outcome.tried.empty()) return QStringLiteral("no port to search");
    // Only the first port tried gives the reason. A non-empty reason that is not a failure to open
    // means the port was lost during the search.
    const PortAttempt& first = outcome.tried.front();
    if (first.result == PortAttempt::Result::CannotOpen) return withHint(first.reason);
    if (!first.reason.isEmpty()) return "port lost: " + first.reason;
    return QStringLiteral("no acceptor answered");
}

QString revisionWords(const StatusReport& report) {
    // Without a model name the words begin at the revision code; the version's outer blanks are
    // dropped.
    const QString model = words::modelName(report.modelCode);
    return (model.isEmpty() ? QString() : model + QLatin1Char(' ')) + report.revisionCode +
           QLatin1Char(' ') + report.version.trimmed();
}

QString faultWords(const Fault& fault) {
    const QString name = words::faultName(fault.flagByte, fault.bit);
    // A bit with no name is written as flag byte and bit: byte 3, bit 1 gives "fault 3.1".
    return name.isEmpty() ? QStringLiteral("fault %1.%2").arg(fault.flagByte).arg(fault.bit) : name;
}

}  // namespace kivo::visit
