#include "status/StatusWords.h"

namespace kivo {

const FaultTable& faultTexts() {
    static const FaultTable table{{
        {"# Right Front IR Sensor is Blocked  ", "# Left Front IR Sensor is Blocked  ",
         "# Optical Antistringing is Blocked  ", "# Left Blue Sensor is Blocked  ",
         "# Rear Sensor Optic is Blocked  ", "# Right Blue Sensor is Blocked  ",
         "# Upper Reflective Sensor is Blocked  ", ""},
        {"# Acceptor Motor Failed  ", "# Acceptor Jammed  ", "# Stacker Cassette is Missing  ",
         "# Stacker is Full  ", "# Stacker Sensor Error  ", "# Acceptor Disabled by Host  ",
         "# Stacker is Jammed  ", "# Acceptor Just Powered Up  "},
        {"# RAM Failure  ", "# EEPROM Failure  ", "# Flash Memory Checksum Failure  ", "", "", "",
         "", ""},
    }};
    return table;
}

QString faultText(const Fault& fault) {
    const auto group = static_cast<std::size_t>(fault.flagByte - 2);
    if (group >= faultTexts().size() || fault.bit < 0 || fault.bit > 7) return {};
    return QLatin1String(faultTexts()[group][static_cast<std::size_t>(fault.bit)]);
}

QString modelText(std::uint8_t code) {
    switch (code) {
        case 0:
        case 3: return QStringLiteral(" Kivo K2 ");
        case 1:
        case 4: return QStringLiteral(" Kivo K4 ");
        case 2:
        case 5: return QStringLiteral(" Kivo K6 ");
        default: return {};
    }
}

QString revisionText(const StatusReport& report) {
    return modelText(report.modelCode) + report.revisionCode + QLatin1Char(' ') + report.version +
           QLatin1Char(' ');
}

QString faultText(const StatusReport& report) {
    QString text = report.noFaultFlags ? kNoErrorsText : QString();
    for (const Fault& f : report.faults) text += faultText(f);
    return text;
}

StatusTexts shownTexts(const StatusOutcome& outcome) {
    if (!outcome.report) return {kResponseNotReceivedText, kCheckConnectionText};
    return {revisionText(*outcome.report), faultText(*outcome.report)};
}

}  // namespace kivo
