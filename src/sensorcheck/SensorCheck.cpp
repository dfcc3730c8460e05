/*
 * Compares a captured note with a reference built from one or more notes, channel by channel,
 * after lining each curve up at its best small shift. referenceFromCsv parses and validates a note
 * CSV into notes. referenceOf aligns those notes to the first one and keeps each channel's mean
 * and spread, and compare scores a new note against that mean. Deviations and allowances are
 * root-mean-square differences in percent of the 0..255 sample range, rounded to a tenth before
 * they are judged. Comparison then turns the per-channel numbers into a verdict and its wording.
 */
#include "sensorcheck/SensorCheck.h"

#include <QList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "files/Files.h"

namespace kivo::sensorcheck {

namespace {

// Rounds half away from zero to one decimal, e.g. 2.25 gives 2.3 and 10 stays 10.
double tenth(double value) { return std::round(value * 10.0) / 10.0; }

// The mean square of note[i + shift] - reference[i] over the samples both have.
double meanSquareAt(const Curve& note, const Curve& reference, int shift) {
    // Only the overlap is summed. For shift 3 that is i from 0 to kSamples-4, and for shift -2 it
    // is i from 2 to kSamples-1, so the mean is over kSamples minus the shift's size. Shifts stay
    // within kMaxShift, which keeps the overlap non-empty.
    const int from = std::max(0, -shift), to = std::min(kSamples, kSamples - shift);
    double sum = 0.0;
    for (int i = from; i < to; ++i) {
        const int shifted = i + shift;
        const double d =
            note[static_cast<std::size_t>(shifted)] - reference[static_cast<std::size_t>(i)];
        sum += d * d;
    }
    return sum / (to - from);
}

struct Fit {
    int shift = 0;
    double meanSquare = 0.0;
};
// The shift within ±kMaxShift at which `note` lies closest to `reference`; the smaller shift
// wins a tie, so a note in place stays in place.
Fit bestFit(const Curve& note, const Curve& reference) {
    // Shift 0 is tried first, then -1, +1, -2, +2 and so on. Only a strictly smaller mean square
    // replaces the best, so on a tie the smaller shift wins, and at equal size the negative one.
    Fit best{0, meanSquareAt(note, reference, 0)};
    for (int step = 1; step <= kMaxShift; ++step)
        for (const int shift : {-step, step}) {
            const double m = meanSquareAt(note, reference, shift);
            if (m < best.meanSquare) best = {shift, m};
        }
    return best;
}

// `curve` moved by `shift` samples, its ends held at the edge values.
Curve shifted(const Curve& curve, int shift) {
    // out[i] is curve[i + shift], so a shift found by bestFit lines the note up with the
    // reference. Samples pushed past an end repeat the edge value; with shift 2, for example, the
    // last three outputs all take the final sample.
    Curve out{};
    for (int i = 0; i < kSamples; ++i)
        out[static_cast<std::size_t>(i)] =
            curve[static_cast<std::size_t>(std::clamp(i + shift, 0, kSamples - 1))];
    return out;
}

// E.g. a mean square of 650.25 has a root of 25.5, which is 10 % of 255.
double percentOfRange(double meanSquare) { return 100.0 * std::sqrt(meanSquare) / kSampleRange; }

// A whole number from `min` to `max`, or nothing.
std::optional<int> wholeIn(const QByteArray& text, int min, int max) {
    bool ok = false;
    // Surrounding spaces are allowed; anything toInt rejects, such as "3.0" or an empty cell,
    // gives nothing.
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < min || v > max) return std::nullopt;
    return v;
}

QString shown(const QByteArray& text) {
    // At most 40 bytes of the input are quoted, with an ellipsis when there is more, so a long bad
    // line keeps the message short.
    return '"' + QString::fromUtf8(text.left(40)) + (text.size() > 40 ? "…\"" : "\"");
}

}  // namespace

QString channelName(int index) {
    // The index is not checked here and must lie in 0..kChannels-1.
    return QString::fromLatin1(dataview::kSensorChannels[static_cast<std::size_t>(index)].name);
}

QString percentText(double percent) { return QString::number(tenth(percent), 'g', 6); }

Note noteOf(const dataview::NoteSamples& samples) {
    Note note;
    // Every channel the samples hold becomes present at the same index, so a captured note lacks
    // none of those channels.
    for (std::size_t c = 0; c < samples.size(); ++c) {
        Curve curve{};
        std::copy(samples[c].begin(), samples[c].end(), curve.begin());
        note.channels[c] = curve;
    }
    return note;
}

Reference referenceOf(const std::vector<Note>& notes) {
    Reference ref;
    // The count is kept even for an empty list, in which case every mean stays empty and every
    // spread 0.
    ref.notes = static_cast<int>(notes.size());
    if (notes.empty()) return ref;
    for (std::size_t c = 0; c < kChannels; ++c) {
        const std::optional<Curve>& first = notes.front().channels[c];
        // A channel is in the reference only if the first note carries it; later notes lacking
        // that channel are left out of its mean.
        if (!first) continue;
        std::vector<Curve> lined;
        for (const Note& n : notes) {
            if (!n.channels[c]) continue;
            // Each curve is aligned to the first note's raw curve, not to a running mean. The
            // first note itself fits at shift 0, since its mean square there is 0.
            lined.push_back(shifted(*n.channels[c], bestFit(*n.channels[c], *first).shift));
        }
        Curve mean{};
        for (const Curve& curve : lined)
            for (std::size_t i = 0; i < mean.size(); ++i) mean[i] += curve[i] / lined.size();
        double squares = 0.0;
        for (const Curve& curve : lined)
            for (std::size_t i = 0; i < mean.size(); ++i)
                squares += (curve[i] - mean[i]) * (curve[i] - mean[i]);
        ref.mean[c] = mean;
        // The spread is the root-mean-square distance of all aligned samples from the mean, in
        // percent of the range. With one note every distance is 0, so the spread is 0.
        ref.spread[c] = percentOfRange(squares / (static_cast<double>(lined.size()) * kSamples));
    }
    return ref;
}

ReferenceRead referenceFromCsv(const QByteArray& csv) {
    const auto refuse = [](const QString& problem) { return ReferenceRead{std::nullopt, problem}; };
    QList<QByteArray> lines = csv.split('\n');
    while (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.removeLast();
    if (lines.isEmpty()) return refuse(QStringLiteral("empty: no note in it"));
    // Carriage returns are stripped so files with CRLF endings parse the same as LF files.
    for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);

    const QList<QByteArray> header = lines.front().split(',');
    // Only the first two columns are fixed, and at least one channel column must follow them.
    if (header.size() < 3 || header[0].trimmed() != "note" || header[1].trimmed() != "sample")
        return refuse("line 1: not a note CSV header (note,sample,TV,TI,BV,BI,LV,LI,RV,RI,M): " +
                      shown(lines.front()));
    std::vector<int> columnChannel;  // column - 2 -> channel index
    // Each column from the third on must name exactly one channel, and each channel may appear
    // only once; columnChannel[k] is the channel of column k + 2.
    for (qsizetype k = 2; k < header.size(); ++k) {
        const QByteArray name = header[k].trimmed();
        int channel = -1;
        for (int c = 0; c < kChannels; ++c)
            if (name == dataview::kSensorChannels[static_cast<std::size_t>(c)].name) channel = c;
        if (channel < 0)
            return refuse("line 1: " + shown(name) + " is not a sensor channel (TV, TI, BV, BI, " +
                          "LV, LI, RV, RI or M)");
        if (std::find(columnChannel.begin(), columnChannel.end(), channel) != columnChannel.end())
            return refuse("line 1: " + channelName(channel) + " twice");
        columnChannel.push_back(channel);
    }

    struct Taking {
        Note note;
        std::array<bool, kSamples> seen{};
        int count = 0;
    };
    std::map<int, Taking> byNumber;
    std::vector<int> order;  // note numbers as they first came
    // Line numbers in messages are 1-based, so index l is reported as line l + 1. A blank line in
    // the middle fails the field-count check.
    for (qsizetype l = 1; l < lines.size(); ++l) {
        const QString where = QStringLiteral("line %1: ").arg(l + 1);
        const QList<QByteArray> cells = lines[l].split(',');
        if (cells.size() != header.size())
            return refuse(where + QStringLiteral("%1 fields, the header has %2")
                                      .arg(cells.size())
                                      .arg(header.size()));
        const std::optional<int> number = wholeIn(cells[0], 1, 999999999);
        if (!number)
            return refuse(where + "note must be a whole number from 1, not " + shown(cells[0]));
        const std::optional<int> sample = wholeIn(cells[1], 1, kSamples);
        if (!sample)
            return refuse(
                where +
                QStringLiteral("sample must be a whole number 1 to %1, not ").arg(kSamples) +
                shown(cells[1]));
        // Rows of one note may come in any order and interleaved with other notes. order remembers
        // each note's first appearance, which makes the file's first note the alignment anchor in
        // referenceOf.
        auto [it, added] = byNumber.try_emplace(*number);
        if (added) order.push_back(*number);
        Taking& taking = it->second;
        const auto i = static_cast<std::size_t>(*sample - 1);
        // A repeated sample of the same note is refused rather than overwriting the earlier value.
        if (taking.seen[i])
            return refuse(where +
                          QStringLiteral("note %1 sample %2 twice").arg(*number).arg(*sample));
        taking.seen[i] = true;
        ++taking.count;
        for (std::size_t k = 0; k < columnChannel.size(); ++k) {
            const QByteArray& cell = cells[static_cast<qsizetype>(k) + 2];
            const std::optional<int> value = wholeIn(cell, 0, 255);
            const auto c = static_cast<std::size_t>(columnChannel[k]);
            if (!value)
                return refuse(where + channelName(columnChannel[k]) +
                              " must be a whole number 0 to 255, not " + shown(cell));
            // Every row carries every header channel, so each note ends up with the same channels,
            // as referenceOf requires.
            if (!taking.note.channels[c]) taking.note.channels[c] = Curve{};
            (*taking.note.channels[c])[i] = *value;
        }
    }
    if (order.empty()) return refuse(QStringLiteral("no note in it, only the header"));
    std::vector<Note> notes;
    for (const int number : order) {
        const Taking& taking = byNumber[number];
        // Each note must have all kSamples samples; the first incomplete note, in order of
        // appearance, is the one reported.
        if (taking.count != kSamples)
            return refuse(QStringLiteral("note %1 has %2 of its %3 samples")
                              .arg(number)
                              .arg(taking.count)
                              .arg(kSamples));
        notes.push_back(taking.note);
    }
    return {referenceOf(notes), {}};
}

ReferenceRead readReference(const QString& path) {
    const files::SmallRead read = files::readSmallFile(path);
    if (!read) return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(path, read.problem)};
    ReferenceRead reference = referenceFromCsv(*read.bytes);
    // Parse problems get the path in front so the message names the file; read failures already
    // name it above.
    if (!reference) reference.problem = path + ": " + reference.problem;
    return reference;
}

Comparison compare(const Note& note, const Reference& reference, double tolerance) {
    Comparison out;
    out.tolerance = tolerance;
    // Starting at minus infinity makes the first compared channel the worst even when it is well
    // within its allowance, so worst names the channel closest to failing.
    double worstExcess = -std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < kChannels; ++c) {
        const int index = static_cast<int>(c);
        const std::optional<Curve>& mine = note.channels[c];
        const std::optional<Curve>& theirs = reference.mean[c];
        // Missing channels are listed in channel order, not in order of severity.
        if (theirs && !mine) out.notSent << channelName(index);
        if (mine && !theirs) out.notInReference << channelName(index);
        if (!mine || !theirs) continue;
        // What is shown is what is judged: both sides rounded to the tenth they are shown in.
        const double deviation = tenth(percentOfRange(bestFit(*mine, *theirs).meanSquare));
        out.deviation[c] = deviation;
        out.spread[c] = tenth(reference.spread[c]);
        // The unrounded spread is added before rounding once. For example, tolerance 10 and spread
        // 1.24 give an allowance of 11.2, which a deviation of 12.3 exceeds by 1.1.
        out.allowance[c] = tenth(tolerance + reference.spread[c]);
        const double excess = deviation - out.allowance[c];
        // The strict comparison keeps the lower channel index when two excesses are equal.
        if (excess > worstExcess) {
            worstExcess = excess;
            out.worst = index;
        }
    }
    // A channel the note lacks outranks any measured excess: worst becomes the first missing
    // channel, found by name because notSent holds names.
    if (!out.notSent.isEmpty()) {
        for (int c = 0; c < kChannels; ++c)
            if (channelName(c) == out.notSent.front()) out.worst = c;
    }
    return out;
}

bool Comparison::within() const {
    // Fails when any reference channel is missing or nothing was compared at all; a deviation
    // exactly equal to its allowance passes.
    if (!notSent.isEmpty() || worst < 0) return false;
    for (std::size_t c = 0; c < kChannels; ++c)
        if (deviation[c] && *deviation[c] > allowance[c]) return false;
    return true;
}

QString Comparison::worstText() const {
    if (worst < 0) return {};
    const auto c = static_cast<std::size_t>(worst);
    // A worst channel without a deviation is one the note lacked, since compare points worst there
    // only through notSent.
    if (!deviation[c]) return "no " + channelName(worst) + " from the acceptor";
    QString limit = "tolerance " + percentText(tolerance) + " %";
    // The spread is named only when above 0, so a single-note reference reads with the tolerance
    // alone.
    if (spread[c] > 0) limit += " + spread " + QString::number(spread[c], 'f', 1) + " %";
    return QStringLiteral("%1 %2 % off the reference (%3)")
        .arg(channelName(worst), QString::number(*deviation[c], 'f', 1), limit);
}

QString Comparison::judgementText() const {
    if (!within()) return worstText();
    // within() has ensured that worst is a compared channel, so its deviation is present here.
    const auto c = static_cast<std::size_t>(worst);
    return QStringLiteral("Note within the reference (worst %1 %2 %)")
        .arg(channelName(worst), QString::number(*deviation[c], 'f', 1));
}

}  // namespace kivo::sensorcheck
