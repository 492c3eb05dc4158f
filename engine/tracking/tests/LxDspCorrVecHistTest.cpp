/*
 * Checks the path of correlation vectors from storage to evaluation and logging. LxDspCorrVecHist
 * keeps recent rows in a ring and sums them, LxDspCorrVecCheck fits and grades a peak from those
 * sums, and LxDspCorrVecAccum and LxMeCorVec write vectors and fits to log records and read them
 * back. Wrong calls are expected to panic once and leave the data unharmed, while malformed
 * records are refused and counted without a panic. A RecordingEngine in scope collects the panics,
 * so blocks with their own engine count just their own.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/chip/acq/LxMeLscvMetric.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"
#include "engine/tracking/lxdsp_corrvec.h"

namespace {

// A symmetric triangle with its peak of 4 x scale at tap 3 and a total of 16 x scale, so the sums
// expected below can be worked out from the scales.
std::vector<uint32_t> Row(uint32_t scale) {
    return {scale, 2 * scale, 3 * scale, 4 * scale, 3 * scale, 2 * scale, scale};
}

TEST(LxDspCorrVecHist, keeps_one_row_per_stamp_and_restarts_on_a_gap) {
    LxDspCorrVecHist hist(4, 7);
    hist.Add(Row(1).data(), 7, 10);
    hist.Add(Row(5).data(), 7, 10);  // same stamp: not stored
    EXPECT_EQ(hist.Count(), 1u);
    uint32_t sums[7];
    hist.Sum(1, sums, nullptr, nullptr);
    // 4 is the peak of the first row; had the second row with the same stamp replaced it, this
    // would be 20.
    EXPECT_EQ(sums[3], 4u);
    hist.Add(Row(2).data(), 7, 11);
    EXPECT_EQ(hist.Count(), 2u);
    hist.Add(Row(3).data(), 7, 13);  // skips 12: the ring restarts with this row
    EXPECT_EQ(hist.Count(), 1u);
    EXPECT_EQ(hist.LastStamp(), 13u);
    hist.Add(Row(4).data(), 7, 12);  // steps back: restarts too
    EXPECT_EQ(hist.Count(), 1u);
    EXPECT_EQ(hist.LastStamp(), 12u);
}

TEST(LxDspCorrVecHist, a_full_ring_sums_its_newest_rows) {
    LxDspCorrVecHist hist(2, 7);
    for (uint32_t k = 1; k <= 3; ++k) {
        hist.Add(Row(k).data(), 7, 100 + k);
    }
    EXPECT_EQ(hist.Count(), 2u);
    uint32_t sums[7];
    float recent = 0.0f;
    float total = 0.0f;
    // The ring of two has dropped row 1, so rows 2 and 3 remain: the first tap sums to 5 and the
    // peak to 20. The newer half is row 3 alone with 16 x 3 = 48, out of a total of 16 x 5 = 80.
    hist.Sum(2, sums, &recent, &total);
    EXPECT_EQ(sums[0], 2u + 3u);
    EXPECT_EQ(sums[3], 4u * (2u + 3u));
    EXPECT_FLOAT_EQ(recent, 16.0f * 3.0f);
    EXPECT_NEAR(total, 16.0f * 5.0f, 1e-4);
    // A ring of one row still knows its last stamp after wrapping.
    LxDspCorrVecHist one(1, 7);
    one.Add(Row(1).data(), 7, 7);
    // The stamp repeats, so this row is dropped and the sum below stays 1 instead of becoming 9.
    one.Add(Row(9).data(), 7, 7);
    one.Sum(1, sums, nullptr, nullptr);
    EXPECT_EQ(sums[0], 1u);
}

TEST(LxDspCorrVecHist, average_ratio_compares_the_newer_half) {
    struct Case {
        std::vector<uint32_t> scales;  // oldest first
        uint32_t n;
        float ratio;
    };
    // The newer rows' share of the energy is scaled so that equal rows of even depth give 1: four
    // equal rows give 4/8 x 4/2. For depth 3 the newest row holds 1/3 and the factor is 3/2, which
    // gives 0.5 for a perfectly steady signal.
    const Case cases[] = {
        {{5}, 1, 1.0f},          {{3, 3}, 2, 1.0f},       {{1, 3}, 2, 1.5f},  // 3 / 4 x 2 / 1
        {{2, 2, 2, 2}, 4, 1.0f}, {{1, 1, 1, 1}, 3, 0.5f},  // odd depths weigh the newest row as a
                                                           // third
    };
    for (const Case& c : cases) {
        LxDspCorrVecHist hist(8, 7);
        uint32_t stamp = 1;
        for (uint32_t s : c.scales) {
            hist.Add(Row(s).data(), 7, stamp++);
        }
        float ratio = -1.0f;
        hist.Average(c.n, &ratio);
        EXPECT_NEAR(ratio, c.ratio, 1e-5) << c.n;
        EXPECT_EQ(hist.SumsStamp(), hist.LastStamp());
    }
}

TEST(LxDspCorrVecHist, refuses_bad_sizes_without_leaving_its_storage) {
    {
        RecordingEngine engine;
        // Both sizes are one too large. They are cut to 32 rows and 7 taps, and one panic covers
        // the two.
        LxDspCorrVecHist hist(33, 8);
        EXPECT_EQ(engine.host.panics.size(), 1u);
        EXPECT_EQ(hist.Depth(), 32u);
        EXPECT_EQ(hist.Taps(), 7u);
    }
    LxDspCorrVecHist small(2, 3);
    {
        RecordingEngine engine;
        // Seven values offered to a history of three taps: the row is refused as a whole, not cut
        // to fit.
        small.Add(Row(1).data(), 7, 1);  // wrong count
        EXPECT_EQ(small.Count(), 0u);
        EXPECT_EQ(engine.host.panics.size(), 1u);
    }
    {
        RecordingEngine engine;
        // Filled with nines so that the zero below proves that a refused sum clears the caller's
        // buffer and does not leave old values in it.
        uint32_t sums[3] = {9, 9, 9};
        small.Sum(5, sums, nullptr, nullptr);
        EXPECT_EQ(sums[0], 0u);
        EXPECT_EQ(engine.host.panics.size(), 1u);
    }
}

TEST(LxDspCorrVecCheck, ls_error_threshold_by_strength_depth_and_flag) {
    struct Case {
        float dbm;
        uint32_t depth;
        bool flag;
        float threshold;
    };
    // Depths between table entries are interpolated: at -152, depth 4 gives 0.12 and depth 8 gives
    // 0.175, so depth 6 gives 0.1475, halfway. The flag raises the threshold for depth 4 from 0.12
    // to 0.27.
    const Case cases[] = {
        {-152.0f, 4, false, 0.12f},   {-152.0f, 4, true, 0.27f},   {-152.0f, 8, false, 0.175f},
        {-152.0f, 6, false, 0.1475f}, {-152.0f, 2, true, 0.27f},   {-120.0f, 1, true, 0.135f},
        {-124.9f, 1, false, 0.135f},  // truncated to -124: band 0
        {-160.0f, 32, false, 0.2f},   {-160.0f, 16, false, 0.12f}, {-146.0f, 2, false, 0.121f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(LxDspCorrVecCheck::LsErrorThreshold(c.dbm, c.depth, c.flag), c.threshold, 1e-6)
            << c.dbm << " " << c.depth;
    }
}

TEST(LxDspCorrVecCheck, peak_fit_needs_the_rows_of_its_depth) {
    LxMeLscvMetric metric;
    LxDspCorrVecHist hist(4, 7);
    LxDspCorrVecCheck check(&hist, &metric);
    hist.Add(Row(100).data(), 7, 1);
    LxDspPeakFitResult result;
    // Two rows are asked for and one is stored. The odd validity and peak index are stale values
    // that the refused fit has to overwrite.
    result.depth = 2;
    result.validity = 9;
    result.peakIndex = 1.0f;
    EXPECT_EQ(check.PeakFit(-130.0f, result, 5, nullptr, 1, false), 0u);
    EXPECT_EQ(result.validity, 0u);
    // Without a fit the result falls back to the centre of the seven taps and an error of 10,
    // while the requested depth is kept.
    EXPECT_FLOAT_EQ(result.peakIndex, 3.0f);
    EXPECT_FLOAT_EQ(result.lsError, 10.0f);
    EXPECT_EQ(result.depth, 2u);
    uint32_t sums[7];
    EXPECT_EQ(check.SumIfAvailable(2, sums), 0u);
    // One row is available, so the sum succeeds: 4 x 100 = 400 at the peak.
    EXPECT_EQ(check.SumIfAvailable(1, sums), 1u);
    EXPECT_EQ(sums[3], 400u);
}

TEST(LxDspCorrVecCheck, a_clean_steady_peak_is_valid_and_a_fading_one_is_not) {
    RecordingEngine engine;
    LxMeLscvMetric metric;
    const std::vector<uint32_t> peak = Row(250);
    {
        LxDspCorrVecHist hist(4, 7);
        LxDspCorrVecCheck check(&hist, &metric);
        hist.Add(peak.data(), 7, 1);
        hist.Add(peak.data(), 7, 2);
        LxDspPeakFitResult result;
        result.depth = 2;
        uint32_t sums[7] = {};
        EXPECT_EQ(check.PeakFit(-130.0f, result, 5, sums, 1, false), 1u);
        EXPECT_EQ(result.validity, 1u) << result.lsError;
        EXPECT_NEAR(result.peakIndex, 3.0f, 1e-4);
        EXPECT_LT(result.lsError, 0.125f);
        EXPECT_EQ(result.multipath, 1u);
        // Two equal rows with a peak of 4 x 250 = 1000 each.
        EXPECT_EQ(sums[3], 2000u);
        // Sums of an earlier epoch no longer match the newest row.
        EXPECT_EQ(hist.SumsStamp(), 2u);
    }
    {
        // The newer row holds a fifth of the energy: ratio 1/6 x 2 < 0.375.
        LxDspCorrVecHist hist(4, 7);
        LxDspCorrVecCheck check(&hist, &metric);
        std::vector<uint32_t> weak(peak);
        for (uint32_t& t : weak) {
            // The taps 250, 500, 750 and 1000 divide by 5 without a remainder, so the weak row
            // keeps its exact shape and the energy is the sole reason for refusing it.
            t /= 5;
        }
        hist.Add(peak.data(), 7, 1);
        hist.Add(weak.data(), 7, 2);
        LxDspPeakFitResult result;
        result.depth = 2;
        // The return value of 1 says that enough rows were there to judge; the judgement itself is
        // in validity, where 2 marks the vector as unsteady.
        EXPECT_EQ(check.PeakFit(-130.0f, result, 5, nullptr, 1, false), 1u);
        EXPECT_EQ(result.validity, 2u);
        EXPECT_LT(result.energyRatio, 0.375f);
        EXPECT_FLOAT_EQ(result.lsError, 10.0f);  // the LS metric did not run
        EXPECT_TRUE(engine.host.Logged("LS Metric used to set CV as invalid"));
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(lxdsp_MultipathIndicatorLs, grades_by_error_and_offset) {
    struct Case {
        float dbm;
        float error;
        float fit;
        uint32_t grade;
    };
    // At -130 the grade follows the worse of error and offset: an error of 0.05 or an offset of
    // 1.2 gives 2, and 0.09 or 1.6 gives 3. At -120 an error of 0.09 no longer counts, but the
    // offset of 1.2 still gives 2.
    const Case cases[] = {
        {-130.0f, 0.01f, 0.2f, 1}, {-130.0f, 0.09f, 0.0f, 3}, {-130.0f, 0.05f, 0.0f, 2},
        {-130.0f, 0.01f, 1.6f, 3}, {-130.0f, 0.01f, 1.2f, 2}, {-120.0f, 0.09f, 0.0f, 1},
        {-120.0f, 0.09f, 1.2f, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lxdsp_MultipathIndicatorLs(c.dbm, c.error, c.fit), c.grade)
            << c.dbm << " " << c.error << " " << c.fit;
    }
}

TEST(LxDspCorrVecAccum, record_2_reads_back_only_the_raw_vectors) {
    RecordingEngine engine;
    LxDspCorrVecAccum accum(12, 3);
    const std::vector<uint32_t> v1 = {1, 0x10000, 0, 300, 5};
    const std::vector<uint32_t> v2 = {7, 8, 9, 10, 11};
    accum.SetVector0(v1.data(), 5, 1);
    accum.SetVector0(v2.data(), 5, 2);
    accum.SetVector(v2.data(), 5, 2, 3);
    const float fit0[4] = {12.5f, 3.0f, 1.0f, 2.0f};
    const float fit3[4] = {7.5f, 2.5f, 4.0f, 5.0f};
    accum.SetFit0(fit0, 1);
    accum.SetFit(fit3, 2, 3);
    // A vector's bit is 2 x depth + (vector - 1): the two raw vectors take bits 0 and 1, and
    // vector 2 at depth 3 takes bit 7.
    EXPECT_EQ(accum.Mask(), 0x3u | (1u << 7));
    // In the stored format the low five bits count the leading zeros of the 32-bit value and the
    // rest holds its top bits. 1 has 31 leading zeros, giving 0x801F, and 0x10000 has 15, giving
    // 0x800F.
    EXPECT_EQ(accum.VectorTaps(1, 0)[0], 0x801Fu);
    EXPECT_EQ(accum.VectorTaps(1, 0)[1], 0x800Fu);
    accum.timeMs_ = 123456;
    // ToSlog refuses a record that is not marked ready, so the flag is set by hand here.
    accum.ready_ = 1;
    RecordingSink sink;
    EXPECT_EQ(accum.ToSlog(&sink, 0), 1);
    auto entry = ReadBack(sink.lines);
    ASSERT_NE(entry, nullptr);
    LxDspCorrVecAccum back(1, 0);
    EXPECT_EQ(back.FromSlog(*entry), 1);
    EXPECT_EQ(back.svId_, 12u);
    EXPECT_EQ(back.channel_, 3u);
    EXPECT_EQ(back.timeMs_, 123456u);
    // The vector at depth 3 is gone after reading, but its fit is still found at index 7 below.
    // Fits that were never set read as -1000.
    EXPECT_EQ(back.Mask(), 0x3u);
    EXPECT_EQ(back.TapCount(), 5u);
    EXPECT_FLOAT_EQ(back.Fit(0, 0), 12.5f);
    EXPECT_FLOAT_EQ(back.Fit(0, 1), -1000.0f);
    EXPECT_FLOAT_EQ(back.Fit(0, 7), 7.5f);
    EXPECT_EQ(back.VectorTaps(2, 0)[4], lxdsp_EncodeFloat16(11));
    EXPECT_TRUE(engine.host.panics.empty());
}

// Found by fuzzing the stored records: a vector record counting more taps than
// it holds stopped the engine; the vectors' and the correlation vectors'
// records are refused and counted instead.
TEST(LxDspCorrVecAccum, records_with_too_many_taps_are_refused_and_counted) {
    RecordingEngine engine;
    SysLogEntry accum;
    accum.Open(LxDspCorrVecAccum::kType, LxDspCorrVecAccum::kVersion);
    accum.PutU8(5);
    accum.PutU8(1);
    accum.PutU32(99);
    accum.PutU32(0x1);
    // One tap more than the record can hold. The reader must refuse at this count, since no taps
    // follow it.
    accum.PutU16(LxDspCorrVecAccum::kMaxTaps + 1);
    SysLogEntry corVec;
    corVec.Open(LxMeCorVec::kType, LxMeCorVec::kVersion);
    corVec.PutU8(0);
    corVec.PutU8(0);
    corVec.PutU32(0);
    corVec.PutF64(0.0);
    corVec.PutU8(1);
    // The field holds the tap count less one above its low four bits, so a shifted kMaxTaps reads
    // as one too many.
    corVec.PutU16(static_cast<uint16_t>(LxMeCorVecEntry::kMaxTaps << 4));  // kMaxTaps + 1 taps
    corVec.PutU8(1);
    corVec.PutU8(1);
    for (SysLogEntry* written : {&accum, &corVec}) {
        RecordingSink sink;
        ASSERT_GT(written->Write(&sink), 0);
        auto read = ReadBack(sink.lines);
        ASSERT_NE(read, nullptr);
        LxDspCorrVecAccum accumBack(1, 0);
        LxMeCorVec corVecBack(0, 0, 0, 0.0);
        // The counter is shared by all reads in the process, so the test compares it with its
        // value just before the read.
        const uint32_t refusedBefore = SysLogEntry::RefusedReads();
        // The casts give both branches of the conditional the same base type, so one reference can
        // serve either record.
        LxSlogRecord& back = written == &accum ? static_cast<LxSlogRecord&>(accumBack)
                                               : static_cast<LxSlogRecord&>(corVecBack);
        EXPECT_EQ(back.FromSlog(*read), 0) << read->GetType();
        EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 1) << read->GetType();
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxDspCorrVecAccum, older_records_fill_the_fits_they_lack) {
    struct Case {
        uint32_t version;
        uint32_t floats;
        float first;
    };
    // Version 1 carries no fit values, version 2 carries two and version 3 twelve. The first one
    // reads as 4.0 where it is present and as -1000 where the version lacks it.
    const Case cases[] = {{1, 0, -1000.0f}, {2, 2, 4.0f}, {3, 12, 4.0f}};
    for (const Case& c : cases) {
        SysLogEntry entry;
        entry.Open(LxDspCorrVecAccum::kType, c.version);
        entry.PutU8(5);
        entry.PutU8(1);
        entry.PutU32(99);
        entry.PutU32(0x5);  // vector 1 raw and at depth 1
        entry.PutU16(2);
        for (uint32_t i = 0; i < c.floats; ++i) {
            entry.PutF32(4.0f + static_cast<float>(i));
        }
        // Two vectors of two taps each follow in mask order, so the depth 1 vector gets 0x8002 and
        // 0x8003. Its taps can be read back although the mask afterwards shows just the raw
        // vector.
        for (uint16_t t = 0; t < 4; ++t) {
            entry.PutU16(static_cast<uint16_t>(0x8000u + t));
        }
        RecordingSink sink;
        entry.Write(&sink);
        auto read = ReadBack(sink.lines);
        ASSERT_NE(read, nullptr);
        LxDspCorrVecAccum back(1, 0);
        EXPECT_EQ(back.FromSlog(*read), 1) << c.version;
        EXPECT_FLOAT_EQ(back.Fit(0, 0), c.first);
        EXPECT_FLOAT_EQ(back.Fit(0, 2), -1000.0f);
        EXPECT_EQ(back.Mask(), 0x1u);
        EXPECT_EQ(back.VectorTaps(1, 1)[1], 0x8003u);
    }
    SysLogEntry newer;
    // A version above those the reader knows is refused, and nothing has to be written or read
    // back for that.
    newer.Open(LxDspCorrVecAccum::kType, 5);
    LxDspCorrVecAccum back(1, 0);
    EXPECT_EQ(back.FromSlog(newer), 0);
}

TEST(LxDspCorrVecAccum, refuses_vectors_outside_the_record) {
    LxDspCorrVecAccum accum(1, 0);
    // Fifteen real values, so the oversized count in the table still points at valid memory.
    const std::vector<uint32_t> taps(15, 1);
    struct Case {
        uint32_t count;
        uint32_t v;
        uint32_t d;
    };
    // Each case breaks one limit: no taps, too many taps, vector numbers below 1 and above 2, and
    // a depth index above 5. None may leave a bit in the mask.
    const Case bad[] = {{0, 1, 0}, {15, 1, 0}, {3, 0, 0}, {3, 3, 0}, {3, 1, 6}};
    for (const Case& c : bad) {
        RecordingEngine engine;
        accum.SetVector(taps.data(), c.count, c.v, c.d);
        EXPECT_EQ(engine.host.panics.size(), 1u) << c.count << " " << c.v << " " << c.d;
    }
    EXPECT_EQ(accum.Mask(), 0u);
    accum.SetVector(taps.data(), 3, 1, 0);
    {
        RecordingEngine engine;
        accum.SetVector(taps.data(), 3, 1, 0);  // the same vector twice
        EXPECT_EQ(engine.host.panics.size(), 1u);
    }
    {
        RecordingEngine engine;
        EXPECT_EQ(accum.VectorTaps(1, 6), nullptr);
        EXPECT_EQ(engine.host.panics.size(), 1u);
    }
    {
        RecordingEngine engine;
        // The ready check has to come before the sink is used, because there is none here.
        EXPECT_EQ(accum.ToSlog(nullptr, 0), 0);  // not ready
        EXPECT_EQ(engine.host.panics.size(), 1u);
    }
    accum.Clear();
    EXPECT_EQ(accum.Mask(), 0u);
    EXPECT_EQ(accum.TapCount(), 0u);
}

TEST(LxMeCorVec, record_13_round_trip_keeps_fits_and_extras) {
    RecordingEngine engine;
    LxMeCorVec store(1, 2, 3000, 4.5);
    const uint32_t taps[8] = {1, 2, 3, 4, 5, 6, 7, 0x10000};
    store.SetEntry(*store.Entry(0), 8, 10, 4, 3, 0, 0, taps);
    store.SetFit(*store.Entry(0), 2.5f, 1.25f, -2.0f, 7);
    // Entry 1 is skipped on purpose: the gap shows that the reader packs the entries, so this one
    // comes back as entry 1.
    store.SetEntry(*store.Entry(2), 3, 4, 0, 1, 0, 0, taps);
    store.SetExtra(*store.Entry(2), 0x1234);
    RecordingSink sink;
    EXPECT_EQ(store.ToSlog(&sink, 0), 1);
    EXPECT_TRUE(engine.host.panics.empty());
    auto entry = ReadBack(sink.lines);
    ASSERT_NE(entry, nullptr);
    LxMeCorVec back(0, 0, 0, 0.0);
    EXPECT_EQ(back.FromSlog(*entry), 1);
    EXPECT_EQ(back.c_, 3000u);
    EXPECT_DOUBLE_EQ(back.d_, 4.5);
    const LxMeCorVecEntry& a = *back.Entry(0);
    EXPECT_EQ(a.kind, 10u);
    EXPECT_EQ(a.tapCount, 8u);
    EXPECT_EQ(a.index, 4);
    EXPECT_EQ(a.taps[7], 0x800Fu);
    EXPECT_EQ(a.hasFit, 1u);
    EXPECT_EQ(a.fitValue, lxdsp_EncodeFloat16(3));  // 2.5 rounds away from zero
    EXPECT_FLOAT_EQ(a.fitB, -2.0f);
    EXPECT_EQ(a.fitByte, 7u);
    const LxMeCorVecEntry& b = *back.Entry(1);  // entries are packed on reading
    EXPECT_EQ(b.kind, 4u);
    EXPECT_EQ(b.hasExtra, 1u);
    EXPECT_EQ(b.extra, 0x1234u);
    EXPECT_EQ(back.Entry(2)->valid, 0u);
    // There are eight entries, 0 to 7; an index past the last gives null.
    EXPECT_EQ(back.Entry(8), nullptr);
}

TEST(LxMeCorVec, broken_stores_are_reported) {
    {
        RecordingEngine engine;
        LxMeCorVec empty(0, 0, 0, 0.0);
        RecordingSink sink;
        // An empty store is still written and returns 1; the panic is what reports it.
        EXPECT_EQ(empty.ToSlog(&sink, 0), 1);
        EXPECT_EQ(engine.host.panics.size(), 1u);
    }
    LxMeCorVec store(0, 0, 0, 0.0);
    const uint32_t taps[9] = {};
    struct Case {
        uint16_t count;
        int32_t index;
        uint8_t weight;
    };
    // One bad argument per case: nine taps or none, an index outside the taps on either side, and
    // a weight of 0. The entry has to stay invalid after all five.
    const Case bad[] = {{9, 0, 1}, {0, 0, 1}, {2, 9, 1}, {2, -1, 1}, {2, 0, 0}};
    for (const Case& c : bad) {
        RecordingEngine engine;
        store.SetEntry(*store.Entry(0), c.count, 2, c.index, c.weight, 0, 0, taps);
        EXPECT_EQ(engine.host.panics.size(), 1u) << c.count << " " << c.index;
    }
    EXPECT_EQ(store.Entry(0)->valid, 0u);
    {
        RecordingEngine engine;
        // The entry is accepted with this kind, and the fault is reported when the record is
        // written.
        store.SetEntry(*store.Entry(0), 2, 3, 0, 1, 0, 0, taps);  // kind 3 has no code
        RecordingSink sink;
        EXPECT_EQ(store.ToSlog(&sink, 0), 1);
        EXPECT_EQ(engine.host.panics.size(), 1u);
    }
    {
        // A count of nine entries is refused on reading and counted; it no
        // longer stops the engine (found by fuzzing the stored records).
        RecordingEngine engine;
        const uint32_t refusedBefore = SysLogEntry::RefusedReads();
        SysLogEntry entry;
        entry.Open(LxMeCorVec::kType, LxMeCorVec::kVersion);
        entry.PutU8(0);
        entry.PutU8(0);
        entry.PutU32(0);
        entry.PutF64(0.0);
        // The record ends after the count, so the refusal has to come from the count itself,
        // before an entry is read.
        entry.PutU8(9);
        RecordingSink nine;
        entry.Write(&nine);
        auto read = ReadBack(nine.lines);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(store.FromSlog(*read), 0);
        EXPECT_TRUE(engine.host.panics.empty());
        EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 1);
    }
}

}  // namespace
