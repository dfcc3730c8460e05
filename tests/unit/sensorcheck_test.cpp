// A note held against a reference note: the comparison, the reference read from a note CSV.
#include "sensorcheck/SensorCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "note_samples.h"

using namespace kivo;
using namespace kivo::sensorcheck;
using kivo::test::bumpNote;
using kivo::test::raised;
using kivo::test::shiftedBy;

namespace {

// Builds the reference through the same CSV reader the tool uses, so every test here also
// exercises referenceFromCsv. A parse failure is reported with its problem, and the helper then
// returns an empty Reference.
Reference referenceOf(const std::vector<dataview::NoteSamples>& notes) {
    const ReferenceRead read = referenceFromCsv(test::noteCsv(notes));
    EXPECT_TRUE(read) << read.problem.toStdString();
    return read ? *read.reference : Reference{};
}

}  // namespace

TEST(SensorCheck, OneNoteAgainstOneReference) {
    // Channel indices as the expected names confirm: index 2 is named BV, and index 8 is named M.
    const int bv = 2, m = 8;
    struct Row {
        const char* name;
        std::function<Note()> note;
        bool within;
        const char* worst;
        double minWorst, maxWorst;  // the worst channel's deviation
        const char* text;           // the start of the worst text
    };
    // A note shifted two samples either way must still come out with every deviation at zero.
    // Raising BV by 85 is expected to land between 25 and 33.4 %.
    const Row rows[] = {
        {"itself", [] { return noteOf(bumpNote()); }, true, nullptr, 0.0, 0.0, nullptr},
        {"shifted two samples", [] { return noteOf(shiftedBy(bumpNote(), 2)); }, true, nullptr, 0.0,
         0.0, nullptr},
        {"shifted two samples back", [] { return noteOf(shiftedBy(bumpNote(), -2)); }, true,
         nullptr, 0.0, 0.0, nullptr},
        {"BV raised a third of the range", [&] { return noteOf(raised(bumpNote(), bv, 85)); },
         false, "BV", 25.0, 33.4, "BV "},
        {"M not sent",
         [&] {
             Note n = noteOf(bumpNote());
             // Resetting channel M means it was not sent. It then becomes the worst channel
             // without a figure, so the range check on the deviation below is skipped.
             n.channels[m].reset();
             return n;
         },
         false, "M", 0.0, 0.0, "no M from the acceptor"},
    };
    const Reference reference = referenceOf({bumpNote()});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Comparison c = compare(row.note(), reference);
        EXPECT_EQ(c.within(), row.within);
        // The worst index must be valid even when every channel is within tolerance, because
        // worstText always names a channel.
        ASSERT_GE(c.worst, 0);
        if (row.worst) {
            EXPECT_EQ(channelName(c.worst), row.worst);
        }
        if (const auto& d = c.deviation[c.worst]) {
            EXPECT_GE(*d, row.minWorst);
            EXPECT_LE(*d, row.maxWorst);
        }
        if (row.text) {
            EXPECT_TRUE(c.worstText().startsWith(row.text)) << c.worstText().toStdString();
        }
        // When every deviation is exactly 0.0, the worst text and the judgement both name TV,
        // which is the first channel in the CSV header order.
        if (row.within) {
            for (const auto& d : c.deviation) EXPECT_EQ(d, 0.0);
            EXPECT_EQ(c.worstText(), "TV 0.0 % off the reference (tolerance 10 %)");
            EXPECT_EQ(c.judgementText(), "Note within the reference (worst TV 0.0 %)");
        } else {
            // Once any channel is outside its tolerance, the judgement is the worst channel's text
            // itself.
            EXPECT_EQ(c.judgementText(), c.worstText());
        }
    }
}

TEST(SensorCheck, TheWorstChannelNamedWithItsFigureAndTheTolerance) {
    const Reference reference = referenceOf({bumpNote()});
    // The third argument is the tolerance in percent, here 12.5 in place of the 10 used by default
    // in the first test.
    const Comparison c = compare(noteOf(raised(bumpNote(), 2, 60)), reference, 12.5);
    ASSERT_TRUE(c.deviation[2]);
    EXPECT_FALSE(c.within());
    EXPECT_EQ(c.worstText(), QStringLiteral("BV %1 % off the reference (tolerance 12.5 %)")
                                 .arg(*c.deviation[2], 0, 'f', 1));
    // Every other channel is as the reference's.
    for (int k = 0; k < kChannels; ++k) {
        if (k != 2) {
            EXPECT_EQ(c.deviation[k], 0.0) << k;
        }
    }
    // The figure shown is the figure judged: exactly at the tolerance is within.
    const Comparison atTheLimit =
        compare(noteOf(raised(bumpNote(), 2, 60)), reference, *c.deviation[2]);
    EXPECT_TRUE(atTheLimit.within());
}

TEST(SensorCheck, SeveralNotesMakeTheirMeanAndTheirSpreadWidensTheAllowance) {
    // Three notes that differ a little (their ripple) and are fed at different places.
    const Reference reference =
        referenceOf({bumpNote(1), shiftedBy(bumpNote(2), 1), shiftedBy(bumpNote(3), -2)});
    EXPECT_EQ(reference.notes, 3);
    for (int c = 0; c < kChannels; ++c) {
        // Each channel's spread has to be real but small, kept between 0.3 and 2.0.
        EXPECT_GT(reference.spread[c], 0.3) << c;
        EXPECT_LT(reference.spread[c], 2.0) << c;
    }
    // A fourth such note is well within; the spread is added to each channel's tolerance.
    const Comparison c = compare(noteOf(shiftedBy(bumpNote(4), 3)), reference, 1.0);
    EXPECT_TRUE(c.within()) << c.worstText().toStdString();
    for (int k = 0; k < kChannels; ++k)
        EXPECT_DOUBLE_EQ(c.allowance[k], std::round((1.0 + reference.spread[k]) * 10) / 10);
    EXPECT_TRUE(c.worstText().contains(" + spread ")) << c.worstText().toStdString();
    // With no tolerance of its own, the spread alone is what a channel may deviate.
    EXPECT_FALSE(compare(noteOf(raised(bumpNote(4), 5, 20)), reference, 0.0).within());
}

TEST(SensorCheck, AChannelTheReferenceLeavesOutIsNotJudged) {
    // A reference that carries only TV and TI. Every one of the kSamples rows holds TV 100 and TI
    // 50.
    QByteArray csv = "note,sample,TV,TI\n";
    for (int i = 1; i <= kSamples; ++i) csv += "1," + QByteArray::number(i) + ",100,50\n";
    const ReferenceRead read = referenceFromCsv(csv);
    ASSERT_TRUE(read) << read.problem.toStdString();
    dataview::NoteSamples samples{};
    // The note matches the reference on TV (100) and TI (50). Its other channels are filled
    // arbitrarily and must not affect the judgement.
    for (auto& channel : samples) channel.fill(100);
    samples[1].fill(50);
    const Comparison c = compare(noteOf(samples), *read.reference);
    EXPECT_TRUE(c.within());
    // The channels left unjudged are listed in header order, and no deviation is computed for
    // them.
    EXPECT_EQ(c.notInReference, QStringList({"BV", "BI", "LV", "LI", "RV", "RI", "M"}));
    EXPECT_TRUE(c.notSent.isEmpty());
    EXPECT_FALSE(c.deviation[2]);
}

TEST(SensorCheck, AMalformedCsvIsRefusedWithItsReason) {
    const QByteArray header = "note,sample,TV,TI,BV,BI,LV,LI,RV,RI,M\n";
    const QByteArray good = test::noteCsv({bumpNote()});
    QByteArray withoutLast = good;
    // Removes the last data line. Searching back from size() - 2 skips the final newline, so
    // everything after the previous newline is chopped, leaving 113 of the 114 samples.
    withoutLast.chop(good.size() - good.lastIndexOf('\n', good.size() - 2) - 1);
    struct Row {
        const char* name;
        QByteArray csv;
        const char* problem;
    };
    const Row rows[] = {
        {"empty", "", "empty: no note in it"},
        {"only the header", header, "no note in it, only the header"},
        {"not a note CSV", "a,b,c\n1,2,3\n",
         "line 1: not a note CSV header (note,sample,TV,TI,BV,BI,LV,LI,RV,RI,M): \"a,b,c\""},
        {"an unknown channel", "note,sample,TV,XX\n", "line 1: \"XX\" is not a sensor channel"},
        {"a channel twice", "note,sample,TV,TV\n", "line 1: TV twice"},
        {"a short row", header + "1,1,2,3\n", "line 2: 4 fields, the header has 11"},
        {"a value out of range", header + "1,1,256,0,0,0,0,0,0,0,0\n",
         "line 2: TV must be a whole number 0 to 255, not \"256\""},
        {"a sample out of range", header + "1,115,0,0,0,0,0,0,0,0,0\n",
         "line 2: sample must be a whole number 1 to 114, not \"115\""},
        {"a note number that is not one", header + "x,1,0,0,0,0,0,0,0,0,0\n",
         "line 2: note must be a whole number from 1, not \"x\""},
        {"a sample twice", header + "1,1,0,0,0,0,0,0,0,0,0\n1,1,0,0,0,0,0,0,0,0,0\n",
         "line 3: note 1 sample 1 twice"},
        {"a note short of samples", withoutLast, "note 1 has 113 of its 114 samples"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ReferenceRead read = referenceFromCsv(row.csv);
        EXPECT_FALSE(read);
        // Only the start of the problem is fixed, so the reader may add more detail after it.
        EXPECT_TRUE(read.problem.startsWith(row.problem)) << read.problem.toStdString();
    }
    // What the plot and kivo watch write is read back, with Windows line ends too.
    EXPECT_TRUE(referenceFromCsv(good));
    EXPECT_TRUE(referenceFromCsv(QByteArray(good).replace("\n", "\r\n")));
    // A file that cannot be opened is refused with its path at the start of the problem text.
    const ReferenceRead missing = readReference(QStringLiteral("/nonexistent/ref.csv"));
    EXPECT_FALSE(missing);
    EXPECT_TRUE(missing.problem.startsWith("cannot read /nonexistent/ref.csv: "))
        << missing.problem.toStdString();
}

// What comparing one note costs: a figure, not a limit.
TEST(SensorCheck, FigureComparingOneNote) {
    const Reference reference = referenceOf({bumpNote(1), bumpNote(2), bumpNote(3)});
    const Note note = noteOf(shiftedBy(bumpNote(4), 3));
    constexpr int kRounds = 200;
    double worst = 0.0;
    const auto start = std::chrono::steady_clock::now();
    // Summing the deviations uses each result so the loop really does the work. The time is only
    // printed, and the expectation that follows always holds.
    for (int k = 0; k < kRounds; ++k) worst += compare(note, reference).deviation[0].value_or(0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ figure ] comparing one note with a reference: %.1f us (%d rounds, %g)\n",
                seconds / kRounds * 1e6, kRounds, worst);
    EXPECT_GE(worst, 0.0);
}
