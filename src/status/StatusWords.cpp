/*
 * Turns a status outcome into the panel's two texts. With no report, they are the not-received and
 * check-connection words. Otherwise they are the model name, revision and version on one line, and
 * the no-errors text or the fault names run together.
 */
#include "status/StatusWords.h"

#include "words/Vocabulary.h"

namespace kivo {

QString faultText(const Fault& fault) {
    const QString name = words::faultName(fault.flagByte, fault.bit);
    return name.isEmpty() ? QString() : QStringLiteral("# ") + name + QStringLiteral("  ");
}

QString modelText(std::uint8_t code) {
    const QString name = words::modelName(code);
    return name.isEmpty() ? QString() : QLatin1Char(' ') + name + QLatin1Char(' ');
}

QString revisionText(const StatusReport& report) {
    return modelText(report.modelCode) + report.revisionCode + QLatin1Char(' ') + report.version +
           QLatin1Char(' ');
}

QString faultText(const StatusReport& report) {
    // When the flag bytes are nonzero only in bits outside kFaultBits, neither text is added and
    // the box stays empty.
    QString text = report.noFaultFlags ? kNoErrorsText : QString();
    for (const Fault& f : report.faults) text += faultText(f);
    return text;
}

StatusTexts shownTexts(const StatusOutcome& outcome) {
    if (!outcome.report) return {kResponseNotReceivedText, kCheckConnectionText};
    return {revisionText(*outcome.report), faultText(*outcome.report)};
}

}  // namespace kivo
