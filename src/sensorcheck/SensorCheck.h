#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "dataview/NoteCapture.h"

// A captured note held against a reference note, channel by channel. Pure: no station, no
// clock; the reference is read from the note CSV the plot and `kivo watch --csv` write.
namespace kivo::sensorcheck {

inline constexpr int kChannels = dataview::kChannels;
inline constexpr int kSamples = dataview::kSamples;
// A note is never fed at exactly the same place: each channel is compared at the best of the
// shifts from -kMaxShift to +kMaxShift samples.
inline constexpr int kMaxShift = 4;
// Deviations are in percent of the whole sample range, 0..255.
inline constexpr double kSampleRange = 255.0;
inline constexpr double kDefaultTolerance = 10.0;  // percent

using Curve = std::array<double, kSamples>;

// One note's channels in block order; a channel that did not come holds nothing.
struct Note {
    std::array<std::optional<Curve>, kChannels> channels;
};
Note noteOf(const dataview::NoteSamples& samples);

// What a note is held against: the mean of one or more notes, sample by sample, with the spread
// between them per channel in percent of the sample range (0 for a single note). Each note is
// lined up with the first one (best shift per channel) before the mean is taken.
struct Reference {
    std::array<std::optional<Curve>, kChannels> mean;  // nothing: not in the reference
    std::array<double, kChannels> spread{};
    int notes = 0;
};
// Throws nothing: `notes` must not be empty; every note must carry the same channels.
Reference referenceOf(const std::vector<Note>& notes);

struct [[nodiscard]] ReferenceRead {
    std::optional<Reference> reference;
    QString problem;  // when there is none: "line 7: TV must be ..."
    explicit operator bool() const { return reference.has_value(); }
};
// A note CSV: the header "note,sample" and channel names (any of the nine, each once), then one
// row per sample, 1..114 for every note, values 0..255. A channel left out of the header is not
// in the reference.
ReferenceRead referenceFromCsv(const QByteArray& csv);
// The same, read from a regular file of at most 1 MiB.
ReferenceRead readReference(const QString& path);

// One note against the reference.
struct Comparison {
    // Each channel's root-mean-square difference at its best shift, in percent of the sample
    // range, rounded to a tenth; nothing where either side has no such channel.
    std::array<std::optional<double>, kChannels> deviation;
    // What each compared channel may deviate: the tolerance plus the reference's spread for
    // that channel, rounded to a tenth.
    std::array<double, kChannels> allowance{};
    std::array<double, kChannels> spread{};  // the reference's, rounded to a tenth
    double tolerance = kDefaultTolerance;
    int worst = -1;       // channel index (0..8) furthest over its allowance, or closest to it
    QStringList notSent;  // channels the reference has and the note lacks
    QStringList notInReference;  // channels the note has and the reference lacks (not judged)
    // Within tolerance: every channel the reference has came and is within its allowance.
    bool within() const;
    // "BV 23.5 % off the reference (tolerance 10 %)", "(tolerance 10 % + spread 1.2 %)" with a
    // spread; "no M from the acceptor" when a channel is missing; empty when nothing compared.
    QString worstText() const;
    // The judgement in a few words: "Note within the reference (worst BV 3.1 %)" when within,
    // otherwise worstText(); empty when nothing compared.
    QString judgementText() const;
};
// `tolerance` in percent of the sample range.
Comparison compare(const Note& note, const Reference& reference,
                   double tolerance = kDefaultTolerance);

// The name of a channel index 0..8 ("TV").
QString channelName(int index);
// A tolerance as people write it: 10 -> "10", 7.5 -> "7.5".
QString percentText(double percent);

}  // namespace kivo::sensorcheck
