#include "cli/Words.h"

namespace kivo::cli {

QString fileRefusalText(const FileRefusal& r) {
    const QString name = r.fileName.isEmpty() ? QStringLiteral("the file") : r.fileName;
    const auto cannotOpen = [&](const QString& why) { return "Cannot open " + name + ": " + why; };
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

QString faultName(const Fault& f) {
    static const std::array<std::array<const char*, 8>, 3> names{{
        {"Right Front IR Sensor is Blocked", "Left Front IR Sensor is Blocked",
         "Optical Antistringing is Blocked", "Left Blue Sensor is Blocked",
         "Rear Sensor Optic is Blocked", "Right Blue Sensor is Blocked",
         "Upper Reflective Sensor is Blocked", ""},
        {"Acceptor Motor Failed", "Acceptor Jammed", "Stacker Cassette is Missing",
         "Stacker is Full", "Stacker Sensor Error", "Acceptor Disabled by Host",
         "Stacker is Jammed", "Acceptor Just Powered Up"},
        {"RAM Failure", "EEPROM Failure", "Flash Memory Checksum Failure", "", "", "", "", ""},
    }};
    if (f.flagByte < 2 || f.flagByte > 4 || f.bit < 0 || f.bit > 7) return {};
    return QLatin1String(
        names[static_cast<std::size_t>(f.flagByte - 2)][static_cast<std::size_t>(f.bit)]);
}

QString revisionLine(const StatusReport& report) {
    static const std::array<const char*, 3> models{"Kivo K2 ", "Kivo K4 ", "Kivo K6 "};
    const QString model =
        report.modelCode <= 5 ? QLatin1String(models[report.modelCode % 3]) : QString();
    return model + report.revisionCode + QLatin1Char(' ') + report.version.trimmed();
}

QString hexByte(int byte) {
    return QStringLiteral("%1").arg(byte & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

QString reasonOf(const ExchangeOutcome& outcome) {
    switch (outcome.reply) {
        case Reply::Acknowledged: return {};
        case Reply::Refused: return "refused with " + hexByte(outcome.byte);
        case Reply::NoResponse: return QStringLiteral("no response");
        case Reply::PortClosed: return "port lost: " + outcome.reason;
        case Reply::LinkDown: return QStringLiteral("no acceptor");
    }
    return QStringLiteral("no response");
}

QString reasonOf(ReplyFailure failure, const QString& portReason) {
    switch (failure) {
        case ReplyFailure::None: return {};
        case ReplyFailure::NotAReply: return QStringLiteral("the bytes that came were not a reply");
        case ReplyFailure::PortClosed: return "port lost: " + portReason;
        case ReplyFailure::NoResponse: break;
    }
    return QStringLiteral("no response");
}

QString reasonOf(const SearchOutcome& outcome) {
    if (outcome.tried.empty()) return QStringLiteral("no port to search");
    const PortAttempt& first = outcome.tried.front();
    if (first.result == PortAttempt::Result::CannotOpen) return withHint(first.reason);
    if (!first.reason.isEmpty()) return "port lost: " + first.reason;
    return QStringLiteral("no acceptor answered");
}

Result resultOf(const PortContext& context, const char* command, Verdict verdict,
                const QString& reason) {
    Result r;
    r.port = context.device;
    r.command = QString::fromLatin1(command);
    r.verdict = verdict;
    if (verdict != Verdict::Ok) r.reason = reason;
    return r;
}

Result resultOf(const PortContext& context, const char* command, Verdict verdict,
                const ExchangeOutcome& outcome) {
    Result r = resultOf(context, command, verdict, reasonOf(outcome));
    if (outcome.reply == Reply::Refused) r.data[QStringLiteral("answer")] = outcome.byte;
    return r;
}

}  // namespace kivo::cli
