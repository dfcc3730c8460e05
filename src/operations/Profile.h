#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "configuration/ConfigurationCore.h"
#include "operations/StrictJson.h"
#include "protocol/WorkingState.h"

namespace kivo::visit {

// A configuration as a file keeps it: the keys and values `kivo --json config read` reports.
struct Profile {
    std::uint8_t hostInterface = 1;    // "interface": 1 to 11, the option number of the panel
    std::uint8_t pulsesPerDollar = 1;  // "ppd": 0 to 127
    std::uint8_t slowPulse = 0;        // "pulse": 0 "fast", 1 "slow"
    std::uint8_t steadyBezel = 0;      // "bezel": 0 "flashing", 1 "on"
    std::uint8_t highSecurity = 0;     // "security": 0 "low", 1 "high"
    std::uint8_t oneWay = 0;           // "way": 0 "all", 1 "one"
    config::BillTicks bills{true, true, true, true, true, true,
                            true, true, true, true, true, true};  // "bills": numbers 1 to 12

    bool operator==(const Profile&) const = default;
};

// The keys of a profile, in the order they are written.
const QStringList& profileKeys();

// A JSON value as it was written, for a refusal that quotes it: "\"abc\"", "[1,2]", "12.5";
// control characters escaped as JSON escapes them.
QString jsonValueText(const QJsonValue& value);

// Why a profile cannot be used. `key` names the key at fault; empty when the whole text is
// (not JSON, not an object, a file that cannot be read).
struct ProfileProblem {
    QString key;
    QString message;
    // "key: message", or the message alone.
    QString text() const;
};

struct [[nodiscard]] ProfileParse {
    std::optional<Profile> profile;
    ProfileProblem problem;  // when there is no profile
    explicit operator bool() const { return profile.has_value(); }
};

// Exactly the seven keys, each of its type and in its range, numbers written as whole numbers;
// bills without repeats. `numbers` tells how the document's numbers were written and `at` where
// the object stands in it.
ProfileParse profileFromJson(const QJsonObject& object, const JsonNumberSpellings& numbers = {},
                             const QString& at = {});
// Refuses a repeated key as well as everything profileFromJson refuses.
ProfileParse profileFromText(const QByteArray& text);
// Read only from a regular file of at most 1 MiB: a FIFO or a device is refused unread.
ProfileParse loadProfile(const QString& path);

// The profile as `config read` reports it (bills in ascending order).
QJsonObject toJson(const Profile& profile);
QByteArray toText(const Profile& profile);  // indented, ending in a newline
// Writes the file whole or not at all (only a regular file or a new name); the system's reason
// when it cannot.
[[nodiscard]] std::optional<QString> saveProfile(const QString& path, const Profile& profile);

// Keys given beside a profile (command-line options); those set replace the profile's.
struct ProfileOverrides {
    std::optional<std::uint8_t> hostInterface, pulsesPerDollar, slowPulse, steadyBezel,
        highSecurity, oneWay;
    std::optional<config::BillTicks> bills;
    bool empty() const;
};
Profile applied(Profile profile, const ProfileOverrides& overrides);

// One override from an option's text: `key` one of profileKeys(); `ppd` 0 to 127,
// `bills` a list like "1,2,5", "all" or "none". A problem naming the key when the text is not
// a value of it.
[[nodiscard]] std::optional<ProfileProblem> setOverride(ProfileOverrides& overrides,
                                                        const QString& key, const QString& text);

// ---- Between a profile and the configuration code ----

// What the panel and the working state hold for sending this profile.
config::PanelView panelView(const Profile& profile);
void applyToState(const Profile& profile, WorkingState& state);

// The working state's settings with the panel's bill ticks (after a read: what it reported).
Profile profileFromState(const WorkingState& state, const config::BillTicks& bills);
// The settings a configuration read leaves in the working state: a reading's settings, with
// those whose byte lay outside their table kept from `before`, as applyReading keeps them.
Profile profileFromReading(const config::Reading& reading, const WorkingState& before);
// What the panel would send now; nothing when its pulses per dollar lie outside 0 to 127.
std::optional<Profile> profileFromPanel(const WorkingState& state, const config::PanelView& view);

// The profile as a configuration read would give it, for showing it as one (nothing is sent).
config::Reading asReading(const Profile& profile);

// The six configuration bytes sending this profile puts on the wire.
config::ConfigBytes wireBytes(const Profile& profile);
// Whether a configuration read back holds what sending the profile wrote: bytes, not readings
// (a pulse interface with 0 pulses reads back as the serial one and is the same on the wire).
bool sameOnWire(const Profile& sent, const config::Reading& readBack);

}  // namespace kivo::visit
