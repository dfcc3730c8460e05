/*
 * Builds the configuration panel's captions and status-line texts from the shared vocabulary. The
 * static_asserts keep the option count and the setting order in step with the vocabulary, so the
 * index lookups here stay within their tables.
 */
#include "configuration/ConfigurationWords.h"

#include "words/Vocabulary.h"

namespace kivo::config {

static_assert(kInterfaceCount == words::kInterfaceNameCount);
static_assert(static_cast<int>(Setting::PulseSpeed) ==
                  static_cast<int>(words::SettingName::PulseSpeed) &&
              static_cast<std::size_t>(kSettingButtons) == 2 * words::kSettings.size());

std::array<QString, kInterfaceCount> interfaceCaptions() {
    std::array<QString, kInterfaceCount> captions;
    for (int i = 0; i < kInterfaceCount; ++i)
        captions[static_cast<std::size_t>(i)] = words::interfaceName(i);
    captions.back() += QLatin1Char(' ');  // the window's own caption has it
    return captions;
}

std::array<QString, kSettingButtons> settingCaptions() {
    std::array<QString, kSettingButtons> captions;
    for (std::size_t i = 0; i < captions.size(); ++i)
        captions[i] = QLatin1String(words::kSettings[i / 2].captions[i % 2]);
    return captions;
}

std::optional<QString> sendEndedText(const ExchangeOutcome& outcome) {
    // An unanswered exchange gives no text; an answer gives OK only when acknowledged, NOT OK
    // otherwise.
    if (!outcome.answered()) return std::nullopt;
    return outcome.acknowledged() ? kConfigOkText : kConfigNotOkText;
}

QString refusalText(const SendOutcome& outcome) {
    switch (outcome.refusedBefore) {
        case SendRefusal::PulsesOutOfRange: return kPulsesOutOfRangeText;
        case SendRefusal::None: break;
    }
    // No refusal, and any value outside the enum, gives an empty text.
    return {};
}

QString cannotSaveText(const QString& file, const QString& reason) {
    return QStringLiteral("Cannot save %1: %2").arg(file, reason);
}

QString cannotLoadText(const QString& file, const QString& problem) {
    return QStringLiteral("Cannot load %1: %2").arg(file, problem);
}

std::optional<QString> readText(const ReadOutcome& outcome) {
    // Every kind of failure gets the same text.
    if (outcome.reading) return std::nullopt;
    return kNotReceivedText;
}

}  // namespace kivo::config
