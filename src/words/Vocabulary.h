#pragma once
#include <QString>
#include <array>
#include <cstdint>

namespace kivo::words {

// The product's names, one table per kind: what every front end (the window, the command line,
// the production tiles, the history) calls a fault, a model, an interface, a setting's choice, a
// calibration step and a procedure's step. A front end dresses a name at its own edge (the status
// panel's "# " marks, a caption's padding); it never keeps a second copy.

// The fault reported by flag byte `flagByte` (2, 3 or 4 of the status reply) at `bit`
// (0 = least significant): "Right Front IR Sensor is Blocked"; empty for a bit that says nothing.
QString faultName(int flagByte, int bit);

// The model of model code `code`: "Kivo K2", "Kivo K4", "Kivo K6" for 0 to 5; empty otherwise.
QString modelName(int code);

// The interface options, by option index 0 to 10 (the configuration's Interface is the index
// plus 1): "Standard Pulse" ... "Special"; empty outside.
inline constexpr int kInterfaceNameCount = 11;
QString interfaceName(int option);

// A setting with two choices: its key (in JSON and profiles), its command-line option, and for
// choice 0 and 1 the word a script writes and the window's caption. In the order of the setting
// buttons: bezel, security, way, pulse speed.
struct SettingChoices {
    const char* key;
    const char* option;
    std::array<const char*, 2> words;
    std::array<const char*, 2> captions;
};
enum class SettingName { Bezel, Security, Way, PulseSpeed };
inline constexpr std::array<SettingChoices, 4> kSettings{{
    {"bezel", "--bezel", {"flashing", "on"}, {"Bezel Flashing", "Bezel ON when enabled"}},
    {"security", "--security", {"low", "high"}, {"Low Security", "High Security"}},
    {"way", "--way", {"all", "one"}, {"All 4 Ways", "One (1) Way"}},
    {"pulse", "--pulse", {"fast", "slow"}, {"Fast Pulse", "Slow Pulse"}},
}};
constexpr const SettingChoices& settingChoices(SettingName setting) {
    return kSettings[static_cast<std::size_t>(setting)];
}

// The calibration step run under step code `code` (0 to 6, 8 for the second OAS step):
// "OAS Cal (1)", "IR & Blue Transmissive Cal", ...; empty for any other code.
QString calibrationStepName(std::int16_t code);

// Where an action on a station is, as a stop that finds it there names it ("interrupted during
// the programming run"): the same for every front end.
enum class ActionPlace {
    StatusRequest,
    ConfigurationRead,
    ConfigurationSend,
    ConfigurationReadBack,
    CodeStore,
    ProgrammingRun,
    ConnectionCheck,
    AcceptorType,
    CalibrationStep,  // with its sheet letter
    Viewing,
    ViewingMode,
};
QString actionPlace(ActionPlace place, char letter = 0);

// A procedure's step as a person reads it: "step 2 (flash)"; "step 2" when it has no name.
// `number` counts from 1.
QString stepLabel(int number, const QString& name);

}  // namespace kivo::words
