#include "configuration/ConfigurationWords.h"

namespace kivo::config {

std::optional<QString> sendEndedText(const ExchangeOutcome& outcome) {
    if (!outcome.answered()) return std::nullopt;
    return outcome.acknowledged() ? kConfigOkText : kConfigNotOkText;
}

QString refusalText(const SendOutcome& outcome) {
    switch (outcome.refusedBefore) {
        case SendRefusal::PulsesOutOfRange: return kPulsesOutOfRangeText;
        case SendRefusal::None: break;
    }
    return {};
}

QString cannotSaveText(const QString& file, const QString& reason) {
    return QStringLiteral("Cannot save %1: %2").arg(file, reason);
}

QString cannotLoadText(const QString& file, const QString& problem) {
    return QStringLiteral("Cannot load %1: %2").arg(file, problem);
}

std::optional<QString> readText(const ReadOutcome& outcome) {
    if (outcome.reading) return std::nullopt;
    return kNotReceivedText;
}

}  // namespace kivo::config
