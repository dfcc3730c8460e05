/*
 * Turns what a programming run reports into the flash panel's txProg text and ProgProg position.
 * Free functions build each line from a packet number, a file refusal or a run outcome.
 * FlashWording is the ProgramEvents a run is handed, and it passes each event to its ProgramView
 * as text and progress. runEndText picks the closing text, and runEnded shows it only when there
 * is one, so an interrupted run leaves the last packet's line standing.
 */
#include "flash/FlashWords.h"

namespace kivo {

namespace {
// Puts the single blank before a packet number: packet 17 becomes " 17", so packetOkText gives "
// 17 packet ok" and resendText gives "Resend  17" with two blanks.
QString number(int p) { return QLatin1Char(' ') + QString::number(p); }
}  // namespace

QString cannotOpenText(const QString& fileName, const QString& reason) {
    return QStringLiteral("Cannot open %1: %2").arg(fileName, reason);
}

QString tooShortText(const QString& fileName, qint64 size) {
    return QStringLiteral("%1 is too short: %2 of %3 bytes")
        .arg(fileName, QString::number(size), QString::number(kFirmwareFileLength));
}

QString refusalText(const FileRefusal& refusal) {
    // NoFileChosen and CannotOpen fall back to "the file" when the refusal carries no name; the
    // other kinds use fileName as it stands.
    const QString name = refusal.fileName.isEmpty() ? QStringLiteral("the file") : refusal.fileName;
    switch (refusal.kind) {
        case FileRefusal::Kind::None: break;
        case FileRefusal::Kind::NoFileChosen:
            return cannotOpenText(name, QStringLiteral("no file chosen"));
        case FileRefusal::Kind::Folder:
            return cannotOpenText(refusal.fileName, QStringLiteral("it is a folder"));
        case FileRefusal::Kind::NotRegular:
            return cannotOpenText(refusal.fileName, QStringLiteral("not a regular file"));
        case FileRefusal::Kind::CannotOpen: return cannotOpenText(name, refusal.reason);
        case FileRefusal::Kind::TooShort: return tooShortText(refusal.fileName, refusal.size);
    }
    // Kind::None, which is no refusal, gives empty text.
    return {};
}

QString programmedText(const FlashOutcome& outcome) {
    if (!outcome.verified()) return {};
    // One decimal place: a run of 12.34 s reads "Programmed in 12.3 s".
    return QStringLiteral("Programmed in %1 s").arg(outcome.seconds, 0, 'f', 1);
}

QString packetOkText(int packet) { return number(packet) + kProgPacketOkText; }

QString resendText(int packet) { return kProgResendText + number(packet); }

std::optional<QString> runEndText(const FlashOutcome& outcome) {
    switch (outcome.end) {
        case FlashEnd::Verified: return kProgVerifiedOkText;
        case FlashEnd::FileRefused: return refusalText(outcome.file);
        case FlashEnd::NotConnected:
        case FlashEnd::StartRefused:
        case FlashEnd::StartSilent: return kProgErrorText;
        case FlashEnd::NoResponse: return kProgNoResponseText + number(outcome.packet);
        case FlashEnd::ErrorAt:
        case FlashEnd::ResendLimit:
            return kProgErrorOnText + number(outcome.packet) + kProgFailedSuffix;
        case FlashEnd::VerifyRefused:
        case FlashEnd::VerifySilent: return kProgFailedText;
        case FlashEnd::PortLost:
            // A lost port is worded as the silence of the stage it happened in: at the file or
            // start as the start's error, among the packets as no response to that packet, and at
            // the verify as a failed program.
            switch (outcome.stage) {
                case FlashStage::File:
                case FlashStage::Start: return kProgErrorText;
                case FlashStage::Packets: return kProgNoResponseText + number(outcome.packet);
                case FlashStage::Verify: return kProgFailedText;
            }
            break;
        case FlashEnd::Interrupted: break;
    }
    // An interrupted run gives nothing, so txProg keeps the last packet's text.
    return std::nullopt;
}

void FlashWording::runStarted() {
    view_.showProgramProgress(0);
    view_.showProgramText(QString());
}

void FlashWording::packetResent(int packet) { view_.showProgramText(resendText(packet)); }

void FlashWording::packetDone(int packet) {
    view_.showProgramText(packetOkText(packet));
    // The bar follows the acknowledged packet's number, on ProgProg's 0..480 range.
    view_.showProgramProgress(packet);
}

void FlashWording::runEnded(const FlashOutcome& outcome) {
    // Only a refused file puts the bar back to 0; every other end leaves it where the last
    // acknowledged packet set it.
    if (outcome.end == FlashEnd::FileRefused) view_.showProgramProgress(0);
    if (auto text = runEndText(outcome)) view_.showProgramText(*text);
}

}  // namespace kivo
