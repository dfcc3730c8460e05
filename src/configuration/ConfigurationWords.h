#pragma once
#include <QString>
#include <array>
#include <optional>

#include "configuration/ConfigurationCore.h"

namespace kivo::config {

// The interface options opInt 0 to 10: the interfaces' names, the last with a trailing blank.
std::array<QString, kInterfaceCount> interfaceCaptions();
inline const std::array<QString, kInterfaceCount> kInterfaceCaptions = interfaceCaptions();

// The setting buttons buCon 0 to 7, in pairs: the choices' captions; each pair's indicator box
// shows the caption of the button whose value is set.
std::array<QString, kSettingButtons> settingCaptions();
inline const std::array<QString, kSettingButtons> kSettingCaptions = settingCaptions();
inline QString settingText(const WorkingState& state, Setting setting) {
    return kSettingCaptions[static_cast<std::size_t>(settingButton(state, setting))];
}

// The configuration panel's words in the status line.
inline const QString kSendingConfigText = QStringLiteral("Sending Config");
inline const QString kConfigOkText = QStringLiteral("Config OK");
inline const QString kConfigNotOkText = QStringLiteral("Config NOT OK");  // also at the notice
inline const QString kPulsesOutOfRangeText =
    QStringLiteral("Pulses Per Dollar must be a number from 0 to 127");
inline const QString kNotReceivedText = QStringLiteral("Configuration not received");

// The settings buttons and what they ask and tell.
inline const QString kSaveSettingsCaption = QStringLiteral("Save Settings\u2026");
inline const QString kLoadSettingsCaption = QStringLiteral("Load Settings\u2026");
inline const QString kSaveSettingsTitle = QStringLiteral("Save Settings");
inline const QString kLoadSettingsTitle = QStringLiteral("Load Settings");
inline const QString kProfileFilter = QStringLiteral("Settings (*.json);;All Files (*)");
// "Cannot save FILE: reason"; "Cannot load FILE: key: why".
QString cannotSaveText(const QString& file, const QString& reason);
QString cannotLoadText(const QString& file, const QString& problem);

// The status line once a send's exchange ended; nothing when it was not answered.
std::optional<QString> sendEndedText(const ExchangeOutcome& outcome);
// Why a send wrote nothing.
QString refusalText(const SendOutcome& outcome);
// The status line after a read: the failure text, or nothing for a whole reply.
std::optional<QString> readText(const ReadOutcome& outcome);

}  // namespace kivo::config
