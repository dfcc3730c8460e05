#pragma once
#include <QJsonObject>
#include <QString>
#include <optional>

#include "configuration/ConfigurationCore.h"
#include "flash/FlashUpload.h"
#include "station/Station.h"
#include "verdict/Verdict.h"
#include "visit/Profile.h"

// The actions on a station, one function each, and the one value each returns: its verdict, its
// reason in plain words (empty when ok), its facts and its JSON. The command line's commands, a
// visit's steps and the window's history entries take their results from here and add only what
// is theirs (the port, the command's name, where a visit step stands).
namespace kivo::operation {

// Milliseconds are all a person or a script needs of a duration.
double roundedSeconds(double seconds);

// A programming run.
struct FlashResult {
    Verdict verdict = Verdict::Ok;
    QString reason;
    FlashOutcome outcome;
    // Once the file was taken: packets, resends, seconds, image_sha256 and the packet it ended
    // at (when among the packets); the refusing byte as answer when the start or the verify was
    // refused.
    QJsonObject toJson() const;
};
FlashResult flashResult(const FlashOutcome& outcome);
// Programs `file` on the station's acceptor as one handler; `events` hears the packets and may
// stop the run between them.
FlashResult flash(Station& station, const QString& file, ProgramEvents& events);

// A configuration read.
struct ConfigReadResult {
    Verdict verdict = Verdict::Ok;
    QString reason;
    std::optional<config::ConfigBytes> wire;  // the six bytes read, when a whole reply came
    std::optional<visit::Profile> settings;   // the settings it left, as a profile keeps them
    // The profile's keys (interface, ppd, pulse, bezel, security, way, bills) when read.
    QJsonObject toJson() const;
};
// `settings`: what the reading left in the working state (see visit::profileFromState).
ConfigReadResult configReadResult(const config::ReadOutcome& outcome,
                                  std::optional<visit::Profile> settings);
ConfigReadResult readConfiguration(Station& station);

// A configuration read back and compared with the six bytes that were sent: a pulse interface
// with 0 pulses reads back as the serial one, and that is the same on the wire.
struct VerifyResult {
    Verdict verdict = Verdict::Ok;  // the read's when it failed; check-failed when they differ
    QString reason;
    std::optional<bool> verified;  // whether they matched, when the read came
    // verified, once compared.
    QJsonObject toJson() const;
};
VerifyResult verifyReadBack(const config::ConfigBytes& sent, const ConfigReadResult& readBack);

}  // namespace kivo::operation
