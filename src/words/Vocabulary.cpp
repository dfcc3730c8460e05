/*
 * Looks product names up in fixed tables by code: each table lookup checks its range first and
 * returns an empty string outside it, so callers treat an unknown code and a bit that says nothing
 * alike. actionPlace is a switch rather than a table, and stepLabel composes its label from a
 * number and an optional name.
 */
#include "words/Vocabulary.h"

namespace kivo::words {

namespace {

// By flag byte (2, 3, 4) and bit; empty entries are bits that say nothing.
constexpr std::array<std::array<const char*, 8>, 3> kFaultNames{{
    {"Right Front IR Sensor is Blocked", "Left Front IR Sensor is Blocked",
     "Optical Antistringing is Blocked", "Left Blue Sensor is Blocked",
     "Rear Sensor Optic is Blocked", "Right Blue Sensor is Blocked",
     "Upper Reflective Sensor is Blocked", ""},
    {"Acceptor Motor Failed", "Acceptor Jammed", "Stacker Cassette is Missing", "Stacker is Full",
     "Stacker Sensor Error", "Acceptor Disabled by Host", "Stacker is Jammed",
     "Acceptor Just Powered Up"},
    {"RAM Failure", "EEPROM Failure", "Flash Memory Checksum Failure", "", "", "", "", ""},
}};
// Flag byte numbers start here, so byte 2 is row 0 of kFaultNames.
constexpr int kFirstFlagByte = 2;

// Model codes 3 to 5 name the same models as 0 to 2.
constexpr std::array<const char*, 3> kModelNames{"Kivo K2", "Kivo K4", "Kivo K6"};
// Codes up to here are accepted; modelName folds 3 to 5 onto the three names.
constexpr int kLastModelCode = 5;

// Sized by kInterfaceNameCount, which interfaceName also uses to bound the index.
constexpr std::array<const char*, kInterfaceNameCount> kInterfaceNames{
    "Standard Pulse",
    "Serial 600 baud",
    "$1 and $5 Credit Lines",
    "$1 through $20 Credit Lines",
    "Always Enabled Pulse",
    "RS232",
    "Parallel",
    "MDB",
    "Hi",
    "Parallel Binary",
    "Special"};

// By step code; code 7 is the acceptor type choice, which has no button of its own.
constexpr std::array<const char*, 9> kCalibrationStepNames{"OAS Cal (1)",
                                                           "CB Installed / Stackerless Cal",
                                                           "CB Removed Cal",
                                                           "IR & Blue Transmissive Cal",
                                                           "IR Reflective Cal",
                                                           "Blue Reflective Cal",
                                                           "Store Monitor Voltages",
                                                           "",
                                                           "OAS Cal (2)"};

}  // namespace

QString faultName(int flagByte, int bit) {
    // For example, flag byte 3 and bit 1 give group 1 and "Acceptor Jammed".
    const int group = flagByte - kFirstFlagByte;
    // Any byte outside 2 to 4 or any bit outside 0 to 7 gives an empty string, like the table's
    // empty entries.
    if (group < 0 || group >= static_cast<int>(kFaultNames.size()) || bit < 0 || bit > 7) return {};
    return QLatin1String(
        kFaultNames[static_cast<std::size_t>(group)][static_cast<std::size_t>(bit)]);
}

QString modelName(int code) {
    if (code < 0 || code > kLastModelCode) return {};
    // The remainder folds the codes: code 4 gives 4 % 3 = 1, which is "Kivo K4".
    return QLatin1String(kModelNames[static_cast<std::size_t>(code) % kModelNames.size()]);
}

QString interfaceName(int option) {
    if (option < 0 || option >= kInterfaceNameCount) return {};
    return QLatin1String(kInterfaceNames[static_cast<std::size_t>(option)]);
}

QString calibrationStepName(std::int16_t code) {
    // Code 7 is in range, but its entry is empty, so it returns empty like an unknown code.
    if (code < 0 || code >= static_cast<int>(kCalibrationStepNames.size())) return {};
    return QLatin1String(kCalibrationStepNames[static_cast<std::size_t>(code)]);
}

// letter is read only for a calibration step: (CalibrationStep, 'B') gives "calibration step B".
QString actionPlace(ActionPlace place, char letter) {
    switch (place) {
        case ActionPlace::StatusRequest: return QStringLiteral("the status request");
        case ActionPlace::ConfigurationRead: return QStringLiteral("the configuration read");
        case ActionPlace::ConfigurationSend: return QStringLiteral("the configuration send");
        case ActionPlace::CodeStore: return QStringLiteral("the code store");
        case ActionPlace::ProgrammingRun: return QStringLiteral("the programming run");
        case ActionPlace::ConnectionCheck: return QStringLiteral("the connection check");
        case ActionPlace::AcceptorType: return QStringLiteral("the acceptor type");
        case ActionPlace::CalibrationStep:
            return QStringLiteral("calibration step ") + QLatin1Char(letter);
        case ActionPlace::Viewing: return QStringLiteral("viewing");
        case ActionPlace::ViewingMode: return QStringLiteral("viewing mode");
        case ActionPlace::ConfigurationReadBack:
            return QStringLiteral("the configuration read back");
    }
    // Reached only by a value outside the named places, which returns empty.
    return {};
}

QString stepLabel(int number, const QString& name) {
    // The number is written as given; the bracketed name follows only when it is non-empty.
    QString label = QStringLiteral("step %1").arg(number);
    if (!name.isEmpty()) label += QStringLiteral(" (") + name + QLatin1Char(')');
    return label;
}

}  // namespace kivo::words
