/*
 * Checks the receiver parameter tables through their lookups and through the log records made from
 * them. A gear index ties the tables together: it runs from 0 to 14, five gears for each of three
 * constellations, and the lookups split it back into constellation, mode and gear. Tests that
 * expect log text or panics declare a RecordingEngine first, while pure arithmetic and table reads
 * do without one. For the records, EntrySink parses the written text back into entries, whose
 * fields are then read in the order they were written.
 */
#include "engine/measurement/LxMePelsaReceiverParams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frame/LxSlogReader.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

// Stands in for the log storage and turns each written line back into an entry as it arrives, so a
// test can compare fields instead of text.
class EntrySink : public LxSlogSink {
  public:
    void NvStgWrite(uint32_t, const char* text, uint32_t length) override {
        // The text comes with a length, so it is copied into a string to get the terminating zero
        // that c_str() provides. Line numbers start at 1.
        SysLogEntry* e = reader.ParseLine(std::string(text, length).c_str(), ++lineNumber);
        // A line that yields no entry gives null and is skipped. Entries are kept by value, not as
        // the pointers the reader returned.
        if (e != nullptr) {
            entries.push_back(*e);
        }
    }
    LxSlogReader reader;
    uint32_t lineNumber = 0;
    std::vector<SysLogEntry> entries;
};

// The index is the constellation's base (0, 5 or 10) plus a gear chosen by the mode. Satellite 60
// in mode 4 gives 5 + 4 = 9, and satellite 40 in mode 2 gives 10 + 1 = 11. Satellites 51 and 52
// lie on either side of a constellation boundary, and 70 falls back to base 0.
TEST(LxMePelsaReceiverParams, gear_index_of_a_satellite) {
    struct Case {
        uint16_t sv;
        uint32_t mode;
        uint8_t index;
    } cases[] = {{40, 2, 11}, {60, 4, 9}, {5, 7, 1},   {5, 1, 2},   {5, 3, 0},
                 {52, 1, 7},  {65, 0, 6}, {33, 3, 10}, {51, 4, 14}, {70, 2, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(LxMePelsaReceiverParams::GearIndexForSv(c.sv, c.mode), c.index)
            << c.sv << " " << c.mode;
    }
}

TEST(LxMePelsaReceiverParams, gear_index_arithmetic) {
    LxMePelsaReceiverParams p;
    // Index 7 splits into constellation 7 / 5 = 1, base 1 x 5 = 5 and gear 7 - 5 = 2.
    EXPECT_EQ(p.GetConstellationOfGear(7), 1);
    EXPECT_EQ(p.GetGearBase(7), 5);
    EXPECT_EQ(p.GetGearOfIndex(7), 2);
    EXPECT_EQ(p.GetGearOfIndex(14), 4);
    EXPECT_EQ(p.GetModeOfGear(3), 1);
    EXPECT_EQ(p.GetConstellationRecordOfGear(12), p.GetConstellationRecord(2));
}

TEST(LxMePelsaReceiverParams, only_postbit_exists_and_every_gear_is_present) {
    RecordingEngine engine;
    LxMePelsaReceiverParams p;
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_FALSE(p.IsModeValid(c, 0));
        EXPECT_TRUE(p.IsModeValid(c, 1));
        EXPECT_FALSE(p.IsModeValid(c, 2));
    }
    // A constellation out of range is answered with false; the panic check at the end of the test
    // shows that it does not assert.
    EXPECT_FALSE(p.IsModeValid(3, 1));
    // 3 constellations x 5 gears, each coded constellation x 64 + mode x 8 + gear.
    ASSERT_EQ(p.GetTripleCount(), 15);
    EXPECT_EQ(p.GetTriples()[0], 8);
    EXPECT_EQ(p.GetTriples()[7], 64 + 8 + 2);
    EXPECT_EQ(p.GetTriples()[14], 128 + 8 + 4);
    EXPECT_EQ(p.GetGearIndexBase(2, 1), 10);
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMePelsaReceiverParams, gear_record_values_at_their_offsets) {
    RecordingEngine engine;
    LxMePelsaReceiverParams p;
    const LxMeGearTrkParams* gear = p.GetGearTrkParams(7);
    ASSERT_NE(gear, nullptr);
    EXPECT_TRUE(
        engine.host.Logged("GetGearTrkParams: Cnstl 1 (GLONASS) Mode 1 (POSTBIT) GearIndex 7\n"));
    // The arguments of U8, U16, U32 and F32 are byte offsets into the gear record, so a change to
    // its layout moves these values.
    EXPECT_EQ(gear->U8(0), 16);
    EXPECT_FLOAT_EQ(gear->F32(4), 3.2118f);
    EXPECT_FLOAT_EQ(gear->F32(100), 0.820312f);
    EXPECT_FLOAT_EQ(gear->F32(132), -3.0f);
    EXPECT_EQ(gear->U8(244), 1);
    EXPECT_EQ(gear->U32(248), 3u);
    EXPECT_FLOAT_EQ(gear->F32(256), 999.0f);
    EXPECT_EQ(gear->U16(270), 0);
    EXPECT_EQ(gear->U32(290), 0u);  // would run past the record

    const LxMeModeTrkParams* mode = p.GetModeTrkParams(2, 1);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->gearCount, 5);
    EXPECT_FLOAT_EQ(mode->loopB, 22.0f);
    EXPECT_FLOAT_EQ(mode->thresholds[3], 40.0f);
    EXPECT_FLOAT_EQ(mode->limit, 23.0f);
    EXPECT_EQ(mode->options[2], 1);
    EXPECT_TRUE(engine.host.Logged("GetModeTrkParams: Cnstl 2 (SBAS) Mode 1 (POSTBIT)\n"));
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMePelsaReceiverParams, absent_modes_and_gears_assert) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so each case can hold
        // its own call.
        void (*run)(LxMePelsaReceiverParams&);
    } cases[] = {
        {"PREBIT mode",
         [](LxMePelsaReceiverParams& p) { EXPECT_EQ(p.GetModeTrkParams(0, 0), nullptr); }},
        {"constellation 3",
         [](LxMePelsaReceiverParams& p) { EXPECT_EQ(p.GetGearTrkParams(15), nullptr); }},
        {"index base of POSTFRAME", [](LxMePelsaReceiverParams& p) { p.GetGearIndexBase(0, 2); }},
        {"mode name",
         [](LxMePelsaReceiverParams&) { EXPECT_STREQ(lxme_TrackingModeName(3), "?"); }},
    };
    for (const Case& c : cases) {
        // The engine is renewed for each case, since exactly one panic is expected from each call.
        RecordingEngine engine;
        LxMePelsaReceiverParams p;
        c.run(p);
        ASSERT_EQ(engine.host.panics.size(), 1u) << c.name;
        EXPECT_NE(engine.host.panics[0].find("lxme_pelsa_receiver_params"), std::string::npos);
    }
}

TEST(LxMePelsaReceiverParams, search_parameters_by_bin_type) {
    struct Case {
        uint32_t type;
        float coherentS;
        uint16_t count;
        uint8_t valueA;
        float stepHz;
        float valueB;
    } cases[] = {
        {16, 0.0001f, 1, 5, 78.770996f, 7.0f},        {14, 0.019f, 30, 5, 78.770996f, 7.0f},
        {21, 0.005f, 5, 5, 78.770996f, 7.0f},         {18, 0.001f, 1, 5, 78.770996f, 7.0f},
        {1, 0.002f, 500, 5, 200.0f * 1.57542f, 9.0f}, {4, 0.002f, 62, 39, 241.0f * 1.57542f, 9.0f},
        {9, 0.001f, 300, 3, 600.0f * 1.57542f, 9.0f}, {0, 0.0f, 1, 0, 0.0f, 0.0f},
    };
    LxMePelsaReceiverParams p;
    for (const Case& c : cases) {
        const LxMeSearchParams& s = p.GetSearchParamsIndirect(c.type);
        EXPECT_EQ(s.binType, c.type);
        EXPECT_FLOAT_EQ(s.coherentTimeS, c.coherentS) << c.type;
        EXPECT_EQ(s.nonCoherentCount, c.count) << c.type;
        EXPECT_EQ(s.valueA, c.valueA) << c.type;
        // An absolute tolerance, because the expected products are rounded in float arithmetic.
        EXPECT_NEAR(s.dopplerStepHz, c.stepHz, 1e-3) << c.type;
        EXPECT_FLOAT_EQ(s.valueB, c.valueB) << c.type;
        EXPECT_EQ(s.codeBins, 1023);
        EXPECT_EQ(s.flag, 1);
        EXPECT_EQ(s.two, 2);
    }
}

TEST(LxMePelsaReceiverParams, mode_descriptors) {
    struct Case {
        uint32_t mode;
        uint8_t code;
    } cases[] = {{0, 1}, {10, 1}, {11, 9}, {12, 2}, {18, 8}, {19, 10}, {20, 11}, {21, 1}};
    LxMePelsaReceiverParams p;
    for (const Case& c : cases) {
        const uint8_t* d = p.GetModeDescriptor(c.mode);
        EXPECT_EQ(d[0], c.mode);
        EXPECT_EQ(d[1], c.mode);
        EXPECT_EQ(d[2], c.code) << c.mode;
        // The OR is 0 only if all three bytes are 0.
        EXPECT_EQ(d[3] | d[4] | d[5], 0);
    }
}

TEST(LxMePelsaReceiverParams, the_logger_writes_six_kinds_of_record_71) {
    RecordingEngine engine;
    LxMePelsaReceiverParams p;
    EntrySink sink;
    // One entry for each of the three POSTBIT modes among the six kinds.
    ASSERT_EQ(p.LogReceiverParams(&sink), 8);
    ASSERT_EQ(sink.entries.size(), 8u);
    const uint32_t versions[8] = {8, 2, 1, 1, 13, 13, 13, 1};
    const uint8_t subTypes[8] = {0, 2, 1, 3, 4, 4, 4, 5};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(sink.entries[i].GetType(), 71u);
        EXPECT_EQ(sink.entries[i].GetVersion(), versions[i]) << i;
        // This read moves each entry past its kind byte, and the checks below carry on from there.
        // Removing it would shift all of them by one byte.
        EXPECT_EQ(sink.entries[i].GetU8(), subTypes[i]) << i;
    }

    SysLogEntry& first = sink.entries[0];
    EXPECT_EQ(first.GetF32(), 1.0f);
    EXPECT_EQ(first.GetF32(), 2.0f);

    SysLogEntry& search = sink.entries[1];
    EXPECT_EQ(search.GetU8(), 22);
    for (int type = 0; type < 16; ++type) {
        for (int field = 0; field < 13; ++field) {
            // Field sizes in bytes, 28 in total. Skipping types 0 to 15 passes over 16 x 28 = 448
            // bytes and lands on type 16, whose first fields match the search table tested above.
            static constexpr int kSizes[13] = {1, 4, 2, 2, 1, 1, 4, 4, 1, 2, 1, 4, 1};
            for (int b = 0; b < kSizes[field]; ++b) {
                search.GetU8();
            }
        }
    }
    EXPECT_EQ(search.GetU8(), 16);
    EXPECT_FLOAT_EQ(search.GetF32(), 0.0001f);

    // Entries 4 to 6 are the kind 4 records in constellation order, so 5 is the middle one.
    SysLogEntry& gears = sink.entries[5];
    EXPECT_EQ(gears.GetU8(), 1);  // constellation
    EXPECT_EQ(gears.GetU8(), 1);  // mode
    EXPECT_EQ(gears.GetU8(), 5);  // gear count
    EXPECT_FLOAT_EQ(gears.GetF32(), 9.0f);

    SysLogEntry& pairs = sink.entries[7];
    EXPECT_EQ(pairs.GetU8(), 3);
    // Three rows of four: first gear index, gear count, constellation, mode. The last row says
    // that constellation 2 in mode 1 starts at index 10 with 5 gears.
    const uint8_t expected[12] = {0, 5, 0, 1, 5, 5, 1, 1, 10, 5, 2, 1};
    for (uint8_t v : expected) {
        EXPECT_EQ(pairs.GetU8(), v);
    }
    // Holds only when every byte has been consumed, so it also proves that nothing follows the
    // three rows.
    EXPECT_EQ(pairs.CheckFullyRead(71), 1);
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMePelsaReceiverParams, nothing_is_logged_while_serial_logging_is_off) {
    // The false argument turns serial logging off. With no sink passed, the call must return 0
    // entries and leave the host log untouched.
    RecordingEngine engine(false);
    LxMePelsaReceiverParams p;
    EXPECT_EQ(p.LogReceiverParams(), 0);
    EXPECT_TRUE(engine.host.log.empty());
}

}  // namespace
