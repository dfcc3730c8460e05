#include "status/StatusWords.h"

namespace kivo {

QString faultText(const StatusReport& report) {
    QString text = report.noFaultFlags ? kNoErrorsText : QString();
    for (const Fault& f : report.faults) text += f.text;
    return text;
}

StatusTexts shownTexts(const StatusOutcome& outcome) {
    if (!outcome.report) return {kResponseNotReceivedText, kCheckConnectionText};
    return {outcome.report->revision, faultText(*outcome.report)};
}

}  // namespace kivo
