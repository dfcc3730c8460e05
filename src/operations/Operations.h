#pragma once
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "configuration/ConfigurationCore.h"
#include "flash/FlashUpload.h"
#include "operations/Profile.h"
#include "protocol/Outcome.h"
#include "sensorcheck/SensorCheck.h"
#include "station/Station.h"
#include "status/StatusReport.h"
#include "verdict/Verdict.h"

// The actions on a station, one function each, and the one value each returns: its verdict, its
// reason in plain words (empty when ok), its facts and its JSON. The command line's commands, a
// visit's steps and the window's history entries take their results from here and add only what
// is theirs (the port, the command's name, where a visit step stands).
namespace kivo::operation {

// Milliseconds are all a person or a script needs of a duration.
double roundedSeconds(double seconds);

// What the status report says that a visit decides on.
struct StatusFacts {
    std::uint8_t model = 0;
    QString firmware;    // the revision characters after the model name ("K4A 1.06")
    QStringList faults;  // empty: no faults
};
using FaultWords = std::function<QString(const Fault&)>;
// The facts of a status report: the revision characters after the model's name ("K4A 1.06") and
// each fault in `faultWords`.
StatusFacts statusFacts(const StatusReport& report, const FaultWords& faultWords);

// A status request. A report that lists faults is the verdict faults, its reason the faults.
struct StatusResult {
    Verdict verdict = Verdict::Ok;
    QString reason;
    std::optional<StatusReport> report;  // when a whole reply came
    std::optional<StatusFacts> facts;    // of the report
    // model, revision ("Kivo K4 K4A 1.06"), firmware and faults, when the report came.
    QJsonObject toJson() const;
};
// `faultWords`: empty for visit::faultWords, as every front end names them.
StatusResult statusResult(const StatusOutcome& outcome, const FaultWords& faultWords = {});
StatusResult requestStatus(Station& station, const FaultWords& faultWords = {});

// A unit's code stored in the acceptor.
struct CodeResult {
    Verdict verdict = Verdict::Ok;
    QString reason;
    QString code;
    std::optional<ExchangeOutcome> exchange;  // nothing when the code could not be sent
    // code, once sent; the refusing byte as answer when refused.
    QJsonObject toJson() const;
};
CodeResult codeResult(const QString& code, const ExchangeOutcome& exchange);
// A text that is not a unit's code is refused as a bad argument and nothing is sent.
CodeResult storeCode(Station& station, const QString& code);

// A calibration step, by the sheet's letter (B to I).
struct CalibrationStepResult {
    Verdict verdict = Verdict::Ok;
    QString reason;
    char step = 'B';
    ExchangeOutcome exchange;
    // step; the refusing byte as answer when refused.
    QJsonObject toJson() const;
};
CalibrationStepResult calibrationStepResult(char step, const ExchangeOutcome& exchange);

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

// A configuration sent.
struct ConfigSendResult {
    Verdict verdict = Verdict::Ok;
    QString reason;
    config::SendOutcome outcome;
    std::optional<visit::Profile> sent;  // what went out; nothing when refused before sending
    // The refusing byte as answer when the acceptor refused it. What was sent is each front
    // end's to place (the visit's step keeps it apart, the window's history beside the rest).
    QJsonObject toJson() const;
};
ConfigSendResult configSendResult(const config::SendOutcome& outcome,
                                  std::optional<visit::Profile> sent);
// Puts the profile in the working state and sends it, as the panel's Send would.
ConfigSendResult sendConfiguration(Station& station, const visit::Profile& profile);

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

// What a watch of notes asks: how many (0: until stopped), the seconds they may take (none: as
// long as it takes), its stop, and what hears viewing mode begin and each note come.
struct WatchSetup {
    int notes = 0;
    std::optional<double> within;
    // Asked while waiting: true ends the watch as interrupted.
    std::function<bool()> stopRequested;
    std::function<void()> viewing;  // viewing mode acknowledged: notes may come now
    std::function<void(const dataview::NoteSamples&)> noteCaptured;
};

// Viewing mode, then the notes as they come: ok once enough came; interrupted when stopped
// first ("interrupted during viewing"), no-response when the time ran out, port-error when the
// line went; the viewing command's own verdict when it was not acknowledged.
struct WatchResult {
    Verdict verdict = Verdict::Ok;
    QString reason;
    int notes = 0;
    bool stopped = false;                    // the stop ended it
    std::optional<ExchangeOutcome> refusal;  // viewing mode refused
    // notes; the refusing byte as answer when viewing mode was refused.
    QJsonObject toJson() const;
};
WatchResult watchNotes(Station& station, const WatchSetup& setup);

// One note held against a reference: check-failed when a channel is over its allowance or did
// not come, its reason the worst channel's words.
struct NoteCheckResult {
    Verdict verdict = Verdict::Ok;
    QString reason;
    int note = 1;  // counted from 1 in its run
    sensorcheck::Comparison comparison;
    // note, outcome, deviation ({"TV": 1.9, ...}, percent of the sample range), worst,
    // tolerance, and not_sent / not_in_reference when a side lacks channels.
    QJsonObject toJson() const;
};
NoteCheckResult noteCheckResult(int note, const sensorcheck::Comparison& comparison);

// What a sensor check asks: the reference, each channel's tolerance in percent of the sample
// range, how many notes, and the seconds they may take (none: as long as it takes).
struct SensorCheckSetup {
    const sensorcheck::Reference* reference = nullptr;
    double tolerance = sensorcheck::kDefaultTolerance;
    int notes = 1;
    std::optional<double> within;
    // Asked while waiting: true ends the check as interrupted.
    std::function<bool()> stopRequested;
    // Each note as it is judged.
    std::function<void(const NoteCheckResult&)> noteChecked;
};

// Viewing mode, then every note judged against the reference until enough came. The first note
// not within tolerance makes the verdict check-failed (the later ones are still judged); no note
// in time is no-response, a lost line port-error.
struct SensorCheckResult {
    Verdict verdict = Verdict::Ok;
    QString reason;
    std::vector<NoteCheckResult> notes;
    // The deciding note's JSON (the first that failed, else the last) with every note's under
    // "checks" when there were several; "notes", the number judged.
    QJsonObject toJson() const;
    // The deciding note's words: "BV 23.5 % off the reference (tolerance 10 %)".
    QString text() const;
};
SensorCheckResult checkSensors(Station& station, const SensorCheckSetup& setup);

}  // namespace kivo::operation
