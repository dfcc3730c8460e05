#include "cli/Words.h"

#include "visit/VisitWords.h"

namespace kivo::cli {

QString fileRefusalText(const FileRefusal& r) { return visit::fileRefusalReason(r); }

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
    Result r = resultOf(context, command, verdict, visit::exchangeReason(outcome));
    if (outcome.reply == Reply::Refused) r.data[QStringLiteral("answer")] = outcome.byte;
    return r;
}

}  // namespace kivo::cli
