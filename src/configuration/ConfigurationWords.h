#pragma once
#include <QString>
#include <optional>

#include "configuration/ConfigurationCore.h"

namespace kivo::config {

// The configuration panel's words in the status line.
inline const QString kSendingConfigText = QStringLiteral("Sending Config");
inline const QString kConfigOkText = QStringLiteral("Config OK");
inline const QString kConfigNotOkText = QStringLiteral("Config NOT OK");  // also at the notice
inline const QString kPulsesOutOfRangeText =
    QStringLiteral("Pulses Per Dollar must be a number from 0 to 127");
inline const QString kNotReceivedText = QStringLiteral("Configuration not received");

// The status line once a send's exchange ended; nothing when it was not answered.
std::optional<QString> sendEndedText(const ExchangeOutcome& outcome);
// Why a send wrote nothing.
QString refusalText(const SendOutcome& outcome);
// The status line after a read: the failure text, or nothing for a whole reply.
std::optional<QString> readText(const ReadOutcome& outcome);

}  // namespace kivo::config
