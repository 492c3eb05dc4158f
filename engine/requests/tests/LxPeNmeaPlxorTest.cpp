/*
 * Checks the $PLXOR sentences of the same generator: requests, fix details, satellite lists and
 * factory test results. Most tests are tables of Case entries that RunCases plays one after
 * another, each with a builder call and the literal body expected from it. Tests that need several
 * calls on one generator, a small buffer or a panic stand on their own. SetUtcField has to run
 * before sentences that print the time, such as LSQ, STA and TVQ, because they take the text it
 * stored.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "engine/requests/LxPeNmeaGen.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

// The shared sentence checksum worked out independently: XOR of everything
// between '$' and '*'.
std::string WithChecksum(const std::string& body) {
    unsigned checksum = 0;
    for (size_t i = 1; i < body.size(); ++i) {
        checksum ^= static_cast<unsigned char>(body[i]);
    }
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n", checksum);
    return body + tail;
}

// The date and time appear in the expected bodies as 211226 and 123456. The rest stays as Clear
// leaves it, so a case sets just the fields it is about.
LxPeFixReport Report() {
    LxPeFixReport r;
    r.Clear();
    r.utc.year = 2026;
    r.utc.month = 12;
    r.utc.day = 21;
    r.utc.hour = 12;
    r.utc.minute = 34;
    r.utc.second = 56;
    r.utc.millisecond = 0;
    return r;
}

// Starts without a timeout or an accuracy; the cases then set the public fields they need.
LxRequest Request(uint32_t kind) {
    return LxRequest(kind, nullptr, nullptr, 0, LxRequest::kNoTimeout, LxRequest::kNoAccuracy, 0, 0,
                     0);
}

// The body is written without its checksum, which RunCases adds.
struct Case {
    const char* name;
    std::function<void(LxPeNmeaGen&, char*, uint32_t)> build;
    const char* body;
};

void RunCases(const Case* cases, size_t count) {
    EngineTestHost host;
    LxSettings settings;
    for (size_t i = 0; i < count; ++i) {
        // A new generator and report for each case keep one case from leaning on the state of
        // another. The time is stored up front even for sentences that do not print it.
        LxPeNmeaGen gen(&settings);
        LxPeFixReport r = Report();
        gen.SetUtcField(r);
        char buffer[256];
        // The 'x' fill leaves no zero byte in the buffer that could hide a missing terminator.
        std::memset(buffer, 'x', sizeof(buffer));
        cases[i].build(gen, buffer, sizeof(buffer));
        EXPECT_EQ(std::string(buffer), WithChecksum(cases[i].body)) << cases[i].name;
    }
    // One check after the whole table, so a case that is expected to panic needs a test of its
    // own.
    EXPECT_TRUE(host.panics.empty());
}

}  // namespace

TEST(LxPeNmeaGen, request_sentences_byte_for_byte) {
    // BuildNew chooses the name and the fields from the request kind; a kind without a name is
    // written as UNKNOWN with its type number. The last FIN field is the share of best fixes in
    // percent: 7 of 10 gives 70, and 2 of 3 rounds to 67. With no fixes there is no share to work
    // out, and both count and share stay empty. FIX shows seconds with one decimal and rounds up,
    // so 2340 ms becomes 2.4.
    const Case cases[] = {
        {"NEW periodic",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             LxRequest q = Request(LX_REQ_PERIODIC);
             q.periodMs = 1000;
             q.accuracyM = 50;
             g.BuildNew(q, 3, b, s);
         },
         "$PLXOR,0,NEW,PERFIX,3,PER,1000,QOP,50"},
        {"NEW single shot",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             LxRequest q = Request(LX_REQ_SINGLE_SHOT);
             q.timeoutSec = 90;
             q.accuracyM = 100;
             g.BuildNew(q, 1, b, s);
         },
         "$PLXOR,0,NEW,SSFIX,1,TO,90,QOP,100"},
        {"NEW frequency scan",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             LxRequest q = Request(LX_REQ_FACTORY_TEST);
             // One request kind covers two sentences. No items together with mode 1 gives FRQSCAN
             // with the scan fields, while the next case, with four items and mode 2, gives
             // FACTORY.
             q.itemCount = 0;
             q.mode = 1;
             q.freqScan = {100, {200, 5, 40}, 1, 1};
             g.BuildNew(q, 2, b, s);
         },
         "$PLXOR,0,NEW,FRQSCAN,2,FI,100,FE,200,STEP,5,US,40,BAND,1,MODE,1"},
        {"NEW factory test",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             LxRequest q = Request(LX_REQ_FACTORY_TEST);
             q.itemCount = 4;
             q.mode = 2;
             q.durationSec = 60;
             g.BuildNew(q, 2, b, s);
         },
         "$PLXOR,0,NEW,FACTORY,2,PER,60,FTS,4,MODE,2"},
        {"NEW collect ephemeris",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             g.BuildNew(Request(LX_REQ_COLLECT_EPH), 4, b, s);
         },
         "$PLXOR,0,NEW,CEPH,4"},
        {"NEW geofence has no name",
         [](LxPeNmeaGen& g, char* b, uint32_t s) { g.BuildNew(Request(LX_REQ_GEOFENCE), 5, b, s); },
         "$PLXOR,0,NEW,UNKNOWN,5,TYPE,12"},
        {"FIN 10 fixes, 7 best",
         [](LxPeNmeaGen& g, char* b, uint32_t s) { g.BuildFin(0, 3, 10, 7, b, s); },
         "$PLXOR,2,FIN,0,3,10,70"},
        {"FIN without fixes",
         [](LxPeNmeaGen& g, char* b, uint32_t s) { g.BuildFin(1, 3, 0, 0, b, s); },
         "$PLXOR,2,FIN,1,3,,"},
        {"FIN rounds the share",
         [](LxPeNmeaGen& g, char* b, uint32_t s) { g.BuildFin(0, 1, 3, 2, b, s); },
         "$PLXOR,2,FIN,0,1,3,67"},
        {"FIX", [](LxPeNmeaGen& g, char* b, uint32_t s) { g.BuildFix(2340, 1500, b, s); },
         "$PLXOR,1,FIX,2.4,1.5"},
        {"RID", [](LxPeNmeaGen& g, char* b, uint32_t s) { g.BuildRid(b, s); },
         "$PLXOR,0,RID,0,6,19,6,156647"},
        {"GFC inside",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             // The six values are appended after the position fields, and 990 ms is shown as 1.0.
             const uint16_t v[6] = {1, 2, 3, 4, 5, 6};
             g.BuildGfc(990, true, 45.5, -122.25, 150.0, 0, v, b, s);
         },
         "$PLXOR,1,GFC,1.0,IN,45.5000,-122.2500,150.0,1,2,3,4,5,6"},
        {"GFC delete",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             // Without values the sentence ends after the 3.0 field, so a null array is accepted
             // here.
             g.BuildGfc(0, false, 1.0, 2.0, 3.0, 7, nullptr, b, s);
         },
         "$PLXOR,1,GFC,0.0,DELETE,1.0000,2.0000,3.0"},
        {"CPU names by label part",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             // The label string is split at its commas and paired with the values in order. The
             // third value has no label left, so its name field is empty: ,,9.
             const uint32_t v[3] = {7, 8, 9};
             g.BuildCpu("a,b", v, 3, b, s);
         },
         "$PLXOR,0,CPU,a,7,b,8,,9"},
        {"CPU without values",
         [](LxPeNmeaGen& g, char* b, uint32_t s) { g.BuildCpu("a", nullptr, 0, b, s); },
         "$PLXOR,0,CPU"},
        {"PWR",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             // The average is the second argument but is written first, with six decimals; the
             // five times follow in array order.
             const int16_t t[5] = {10, 20, 30, 40, 50};
             g.BuildPwr(t, 1.5f, b, s);
         },
         "$PLXOR,1,PWR,AvgP,1.500000,RFTm,10,RunT,20,OscTm,30,SlpTm,40,MeasTm,50"},
        {"SVD maps SBAS, QZSS and the rest",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             // Id 5 is printed with two digits. Id 40 is SBAS and becomes 40 + 87 = 127, id 68 is
             // QZSS and becomes 68 + 127 = 195, and id 55, from the GLONASS range, is written as
             // 255.
             const uint16_t ids[4] = {5, 40, 68, 55};
             const int16_t values[4] = {1, -2, 3, 4};
             g.BuildSvd(ids, values, 4, b, s);
         },
         "$PLXOR,0,SVD,4,05,1,127,-2,195,3,255,4"},
    };
    RunCases(cases, std::size(cases));
}

TEST(LxPeNmeaGen, fix_sentences_byte_for_byte) {
    const Case cases[] = {
        {"PPS with uncertainty",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             LxPeFixReport r = Report();
             r.utc.millisecond = 7;
             // The value 1234567 is shown as 001.234: the last three digits are cut, not rounded.
             // No platform time was set, so its date and time fields are empty.
             r.ppsState = {1234567, 1, 0, 1};
             g.BuildPps(r, b, s);
         },
         "$PLXOR,0,PPS,211226,123456.007,,,001.234,1,0,1,"},
        {"PPS with platform time, no uncertainty",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             LxPeFixReport r = Report();
             r.ppsPlatformTime.year = 2027;
             r.ppsPlatformTime.month = 1;
             r.ppsPlatformTime.day = 2;
             r.ppsPlatformTime.hour = 3;
             r.ppsPlatformTime.minute = 4;
             r.ppsPlatformTime.second = 5;
             r.ppsPlatformTime.millisecond = 6;
             // The value 0x7FFFFFFF stands for no uncertainty. It empties that field and the three
             // flags behind it as well.
             r.ppsState = {0x7FFFFFFF, 0, 0, 0};
             g.BuildPps(r, b, s);
         },
         "$PLXOR,0,PPS,211226,123456.000,020127,030405.006,,,,,"},
        {"LSQ without solution",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             LxPeFixReport r = Report();
             // Status 0 keeps the sentence but empties every solution field; the time and the
             // count of 03 are still written.
             r.lsq.status = 0;
             r.lsq.count = 3;
             g.BuildLsq(r, b, s);
         },
         "$PLXOR,0,LSQ,123456.00,,,,,,,,,,,,,,,,03"},
        {"LSQ hemisphere from its own latitude",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             LxPeFixReport r = Report();
             // The report's own latitude differs from the one in lsq, so the S can only come from
             // -12.5.
             r.latitudeDeg = 0.0;
             r.lsq.status = 1;
             r.lsq.latitudeDeg = -12.5;
             r.lsq.longitudeDeg = 100.25;
             // The half in 1.25 is rounded up to 1.3.
             r.lsq.values1[0] = 1.25f;
             r.lsq.values1[1] = 2.0f;
             r.lsq.status2 = 1;
             r.lsq.values2[0] = 3.0f;
             r.lsq.values2[1] = 4.0f;
             r.lsq.values2[2] = 5.0f;
             r.lsq.status3 = 1;
             // The output order is not the order of the members: values3 is written last, after
             // values5, as 6.0 and 7.0 just before the count.
             r.lsq.values3[0] = 6.0f;
             r.lsq.values3[1] = 7.0f;
             // With status4 at 0 its two fields are empty but keep their place between 5.0 and
             // 8.0.
             r.lsq.status4 = 0;
             r.lsq.status5 = 1;
             r.lsq.values5[0] = 8.0f;
             r.lsq.values5[1] = 9.0f;
             r.lsq.count = 12;
             g.BuildLsq(r, b, s);
         },
         "$PLXOR,0,LSQ,123456.00,1230.000000,S,10015.000000,E,1.3,2.0,3.0,4.0,5.0,,,8.0,9.0,6.0,"
         "7.0,12"},
        {"STA fix state SG, no oscillator window",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             LxPeFixReport r = Report();
             r.fixState = 4;
             r.timeOffsetMs = 1500;
             r.timeUncertaintyUs = 2000;
             // Only the low 16 bits are printed: 70000 - 65536 = 4464.
             r.oscOffsetPpb = 70000;  // shown as 16 bits
             r.oscUncertaintyPpb = 30;
             // The fraction is cut, so 12.9 shows as 12.
             r.estimatedAccuracyM = 12.9;
             r.fixFlags = 0x5;
             r.confidence = 2;
             // Source words are printed as four hex digits, here 001A, and 000B for the position
             // source.
             r.tavoPosSrc = 0x1A;
             r.timeSource = 2;
             r.positionSourceWord = 0xB;
             // A set flag makes its letter a capital. Flags 0 and 2 give T and F, and flag 1 stays
             // 0, hence the small p. The E comes from the count of aided satellites and not from a
             // flag.
             r.assistanceFlags[0] = 1;
             r.assistanceFlags[2] = 1;
             // The number needed is min(max(10, 10), 12) x 9 / 10 = 9, so 9 aided satellites are
             // just enough for the capital E.
             r.aidedSvCount = 9;
             r.svCount = 10;
             r.lms = 12499;
             g.BuildSta(r, 12, b, s);
         },
         "$PLXOR,4,STA,123456.00,1.500,0.002,4464,30,12,1,P,SG,L,1,C,2,S,001A,0,2,R,000B,TpEF,9,"
         "12,OSC,,,,"},
        {"STA unknown fix state, oscillator window done",
         [](LxPeNmeaGen& g, char* b, uint32_t s) {
             LxPeFixReport r = Report();
             // State 7 has no text, so the field after P is empty.
             r.fixState = 7;
             r.estimatedAccuracyM = 0.0;
             // With the window complete, the four fields after OSC are filled: the first range 12
             // with P for stable, then 40 with F for not stable. The case before left them empty.
             r.windowComplete = 1;
             r.firstWindowRangePpb = 12;
             r.firstWindowStable = 1;
             r.windowRangePpb = 40;
             r.windowStable = 0;
             // One fewer than the 9 needed, which turns the E into a small e.
             r.aidedSvCount = 8;
             r.svCount = 10;
             g.BuildSta(r, 12, b, s);
         },
         "$PLXOR,4,STA,123456.00,0.000,0.000,0,0,0,0,P,,L,0,C,0,S,0000,0,0,R,0000,tpef,8,0,OSC,12,"
         "P,40,F"},
    };
    RunCases(cases, std::size(cases));
}

TEST(LxPeNmeaGen, sta_counts_sbas_with_ephemeris_out_of_the_aided_svs) {
    EngineTestHost host;
    LxPeNmeaGen gen(nullptr);
    LxPeFixReport r = Report();
    gen.SetUtcField(r);
    r.svCount = 2;
    r.aidedSvCount = 9;
    // Ids 40 and 41 are SBAS. The ephemeris table is indexed by id - 1, so entry 39 below belongs
    // to id 40.
    r.svs[0].svId = 40;
    r.svs[1].svId = 41;
    r.ephAvailability[39] = 1;
    char buffer[256];
    // min(max(10, 2), 12) x 9 / 10 = 9 > 9 - 1: too few aided, 'e'.
    gen.BuildSta(r, 12, buffer, sizeof(buffer));
    EXPECT_NE(std::string(buffer).find(",tpef,9,"), std::string::npos) << buffer;
    // Without SBAS ephemeris nothing is taken off, and 9 aided satellites meet the 9 needed. The
    // printed count is 9 both times, as the subtraction affects only the letter.
    r.ephAvailability[39] = 0;
    gen.BuildSta(r, 12, buffer, sizeof(buffer));
    EXPECT_NE(std::string(buffer).find(",tpEf,9,"), std::string::npos) << buffer;
    // Before the capabilities arrive nothing is expected.
    r.aidedSvCount = 0;
    // The last number caps the need: min(10, 0) is 0, so even 0 aided satellites are enough and
    // the E is a capital.
    gen.BuildSta(r, 0, buffer, sizeof(buffer));
    EXPECT_NE(std::string(buffer).find(",tpEf,0,"), std::string::npos) << buffer;
}

TEST(LxPeNmeaGen, lsq_disabled_gives_no_text) {
    EngineTestHost host;
    LxPeNmeaGen gen(nullptr);
    LxPeFixReport r = Report();
    // Status -1 differs from 0: the result is an empty string, without header or checksum. The 'x'
    // fill shows that BuildLsq wrote the terminator itself.
    r.lsq.status = -1;
    char buffer[64];
    std::memset(buffer, 'x', sizeof(buffer));
    gen.BuildLsq(r, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
}

TEST(LxPeNmeaGen, sat_lists_current_svs_with_their_mask_bits) {
    EngineTestHost host;
    LxPeNmeaGen gen(nullptr);
    LxPeFixReport r = Report();
    r.svCount = 3;
    r.svs[0] = {};
    r.svs[0].svId = 5;
    r.svs[0].constellation = LX_PE_GNSS_GPS;
    r.svs[0].svNumber = 5;
    // The level is turned into dB-Hz by adding 174, so -136 gives 038.
    r.svs[0].currentLevelDbm = -136;  // 38 dB-Hz
    r.svs[1] = {};
    r.svs[1].svId = 60;
    r.svs[1].constellation = LX_PE_GNSS_GLONASS;
    r.svs[1].svNumber = 3;
    // Far below the range of real levels; the satellite is left out of the sentence altogether.
    r.svs[1].currentLevelDbm = -200;  // no current measurement
    r.svs[2] = {};
    r.svs[2].svId = 53;
    r.svs[2].constellation = LX_PE_GNSS_GLONASS;
    r.svs[2].svNumber = 12;
    r.svs[2].currentLevelDbm = -140;
    // Masks are indexed by constellation, and the bit is the satellite number - 1. For GPS 5,
    // measured gives 1, fine time gives 2 and ephemeris value 2 shifted by four bits gives 0x20,
    // together 23.
    r.measuredMasks[0] = 1u << 4;
    r.fineTimeMasks[0] = 1u << 4;
    // The two GLONASS masks set the bits 4 and 8. Ephemeris value 7 is reduced to 3, which gives
    // 0x30, so the entry ends in 3C.
    r.usedPrMasks[2] = 1u << 11;
    r.secondMasks[2] = 1u << 11;
    r.ephAvailability[4] = 2;
    r.ephAvailability[52] = 7;  // only its low two bits
    char buffer[256];
    gen.BuildSat(r, buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer), WithChecksum("$PLXOR,1,SAT,G05,038,23,R12,034,3C"));
    EXPECT_TRUE(host.panics.empty());

    // Constellation 5 is unknown: its entry is dropped with a panic, and the GLONASS entry is
    // still written.
    r.svs[0].constellation = 5;
    gen.BuildSat(r, buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer), WithChecksum("$PLXOR,1,SAT,R12,034,3C"));
    EXPECT_FALSE(host.panics.empty());
}

// Each entry is ",<letter>%02d,%03d,%X" at every width its numbers take.
TEST(LxPeNmeaGen, sat_entries_are_written_as_their_format_gives) {
    struct Case {
        uint8_t svNumber;
        int16_t levelDbm;
        uint32_t ephBits;  // flag bits 4 and 5
        bool measured;
    } cases[] = {
        {1, -173, 0, false},   // 1 dB-Hz, flags one digit
        {9, -165, 1, true},    // flags 0x11
        {20, -130, 1, false},  // flags 0x10
        {10, -75, 3, true},    // 99 dB-Hz
        {32, -74, 2, false},   // 100 dB-Hz
        {99, 825, 0, true},    // 999 dB-Hz, the widest three digits
        {100, 826, 3, true},   // 1000 dB-Hz and a three-digit number
        {255, 30000, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.svNumber));
        EngineTestHost host;
        LxPeNmeaGen gen(nullptr);
        LxPeFixReport r = Report();
        r.svCount = 1;
        r.svs[0] = {};
        r.svs[0].svId = 7;
        r.svs[0].constellation = LX_PE_GNSS_GPS;
        r.svs[0].svNumber = c.svNumber;
        r.svs[0].currentLevelDbm = c.levelDbm;
        // The masks have 32 bits, and shifting by 32 or more is undefined in C++, so higher
        // numbers get no bit. Satellite 99 is marked as measured in the table, yet its flags are
        // expected to be 0.
        const uint32_t bit = c.svNumber <= 32 ? 1u << (c.svNumber - 1) : 0u;
        r.measuredMasks[0] = c.measured ? bit : 0u;
        r.ephAvailability[6] = static_cast<uint8_t>(c.ephBits);
        // Ephemeris bits sit above the mask bits. For satellite 9, measured and ephemeris 1 give
        // 0x11, and -165 + 174 = 9, so the entry is G09,009,11.
        const uint32_t flags = (c.measured && bit != 0 ? 1u : 0u) | (c.ephBits << 4);
        char expected[64];
        std::snprintf(expected, sizeof(expected), "$PLXOR,1,SAT,G%02d,%03d,%X", c.svNumber,
                      c.levelDbm + 174, flags);
        char buffer[256];
        gen.BuildSat(r, buffer, sizeof(buffer));
        EXPECT_EQ(std::string(buffer), WithChecksum(expected));
        EXPECT_TRUE(host.panics.empty());
    }
}

// Every list entry measured (28 satellites, as a full sky or a host's report
// gives) is longer than the 256-byte sentence: the entries that fit are listed
// and the engine goes on.
TEST(LxPeNmeaGen, sat_with_a_full_list_keeps_the_entries_that_fit) {
    EngineTestHost host;
    LxPeNmeaGen gen(nullptr);
    LxPeFixReport r = Report();
    r.svCount = LxPeFixReport::kMaxSvs;
    for (int i = 0; i < LxPeFixReport::kMaxSvs; ++i) {
        r.svs[i] = {};
        r.svs[i].svId = static_cast<uint16_t>(i + 1);
        r.svs[i].constellation = LX_PE_GNSS_GPS;
        r.svs[i].svNumber = static_cast<uint8_t>(i + 1);
        r.svs[i].currentLevelDbm = -134;  // 40 dB-Hz
    }
    char buffer[256];
    gen.BuildSat(r, buffer, sizeof(buffer));
    // 12 characters of head, 10 a satellite, 6 of tail and the NUL: 23 fit.
    std::string body = "$PLXOR,1,SAT";
    // With 23 entries the sum is 12 + 230 + 6 = 248 bytes. A 24th would need 258, so it is left
    // out whole and not cut in the middle.
    for (int sv = 1; sv <= 23; ++sv) {
        char entry[16];
        std::snprintf(entry, sizeof(entry), ",G%02d,040,0", sv);
        body += entry;
    }
    EXPECT_EQ(std::string(buffer), WithChecksum(body));
    // Leaving out entries here is normal operation and must not raise a panic, unlike a sentence
    // that is cut short.
    EXPECT_TRUE(host.panics.empty()) << (host.panics.empty() ? "" : host.panics[0]);
}

TEST(LxPeNmeaGen, tvq_fields_follow_their_validity_bits) {
    EngineTestHost host;
    LxPeNmeaGen gen(nullptr);
    LxPeFixReport r = Report();
    gen.SetUtcField(r);
    // A reference into the report, so changes to q reach the next BuildTvq call directly.
    LxPeQualityBlock& q = r.qualityBlock;
    char buffer[256];

    // With no validity bits the labels are still written, and just the values between them are
    // empty.
    q.validity = 0;
    gen.BuildTvq(r, buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer),
              WithChecksum("$PLXOR,0,TVQ,123456.00,L,,Al,,A,,H,,,M,,Ac,,Gr,,S,,,Sx,,,T,,Tr,,Mn,"));

    // These bits make every field set below valid, so the next text shows the full form.
    q.validity = 0x77F4;
    q.altitudePresent = 1;
    q.altitudeM = 120;
    q.locationResult = 1;
    q.externalAltitudeM = -5;
    q.headingDeg = 270;
    // Directions are indexes into letters: heading 1 is written as I, speed 2 as V and vertical 0
    // as D.
    q.headingDirection = 1;
    q.motionState = 2;
    q.accuracyResult = 3;
    q.groundResult = 4;
    q.alongTrackSpeed = 1.25f;
    q.speedDirection = 2;
    q.verticalValue = 0.5f;
    q.verticalDirection = 0;
    q.sensorType18 = 5;
    q.attitudeDeg = 12;
    q.sensorType19 = 6;
    gen.BuildTvq(r, buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer),
              WithChecksum("$PLXOR,0,TVQ,123456.00,L,1,Al,120,A,-5,H,270,I,M,2,Ac,3,Gr,4,S,1.3,V,"
                           "Sx,0.5,D,T,5,Tr,12,Mn,6"));

    // Direction indexes outside the letters show the field as not valid.
    q.altitudePresent = 0;
    // Index 3 is past the letters and -1 is before them. In both cases the value is dropped along
    // with its letter, as in H,,, and S,,, while neighbouring fields keep theirs.
    q.headingDirection = 3;
    q.speedDirection = -1;
    gen.BuildTvq(r, buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer),
              WithChecksum("$PLXOR,0,TVQ,123456.00,L,1,Al,,A,-5,H,,,M,2,Ac,3,Gr,4,S,,,Sx,0.5,D,T,5,"
                           "Tr,12,Mn,6"));
}

TEST(LxPeNmeaGen, factory_test_sentences) {
    LxPeFactTestResult cwNone;
    // Kind 0 gives the CW form of the sentence and kind 1 the satellite form. The CW results are
    // copied from one another, so each adds to the one before it; the members not set rely on the
    // defaults of the type.
    cwNone.resultKind = 0;
    cwNone.svId = 60;
    LxPeFactTestResult cwStrong = cwNone;
    cwStrong.cwPresent = 1;
    cwStrong.cwPowerDbm = -110.0;
    LxPeFactTestResult cwWeak = cwStrong;
    cwWeak.svId = 3;
    cwWeak.cwPowerDbm = -120.0;
    cwWeak.cwFrequency = 2.5e-7;
    cwWeak.cwFrequencyUncertainty = 1e-9;

    LxPeFactTestResult sat;
    sat.resultKind = 1;
    sat.svId = 60;
    sat.signalPresent = 1;
    sat.averageReady = 1;
    // Levels are printed with levelBase added: -134 + 3 = -131 and -135 + 3 = -132. The signal
    // values appear twice, first raised to 43 and 42, then as given, 40 and 39.
    sat.currentLevel = -134.0;
    sat.averageLevel = -135.0;
    sat.currentCn0 = 40.0;
    sat.averageCn0 = 39.0;
    sat.levelBase = 3.0;
    sat.frequencyValid = 1;
    // The offset is shown in parts per billion, so -1.5e-8 becomes -15.0, while the RTC value
    // 2.5e-6 is shown in parts per million as 2.5.
    sat.frequencyOffset = -1.5e-8;
    sat.frequencyUncertainty = 2e-9;
    sat.statusByteFlag = 1;
    sat.rtcValue = 2.5e-6;
    sat.cntinStatus = 1;
    sat.cntinOk = 1;
    sat.cntinOffset = 3e-8;
    // With 3 errors in 200 words the good share is 197 / 200, printed as 98.50.
    sat.words = 200;
    sat.wordErrors = 3;
    sat.countByte = 2;
    // The count and this value are added: 2 + 1.5 = 3.5.
    sat.countValue = 1.5f;
    sat.lostEpochs = 4;
    LxPeFactTestResult bare;
    bare.resultKind = 1;
    bare.svId = 34;
    bare.cntinStatus = 9;
    bare.countByte = 1;
    // Here the sum would be 1 - 3 = -2, and the field is held at 0.0. The measurements that were
    // not set leave empty fields, but lost epochs and the count are still written.
    bare.countValue = -3.0f;

    const Case cases[] = {
        {"CW absent", [&](LxPeNmeaGen& g, char* b, uint32_t s) { g.BuildFts(cwNone, b, s); },
         "$PLXOR,3,FTS,CW,,dBm,,,ppb,R"},
        {"CW strong", [&](LxPeNmeaGen& g, char* b, uint32_t s) { g.BuildFts(cwStrong, b, s); },
         "$PLXOR,3,FTS,CW,-110.0,dBm,,,ppb,R"},
        {"CW weak", [&](LxPeNmeaGen& g, char* b, uint32_t s) { g.BuildFts(cwWeak, b, s); },
         "$PLXOR,3,FTS,CW,-120.0,dBm,251,1.1,ppb,G"},
        {"satellite, all present",
         [&](LxPeNmeaGen& g, char* b, uint32_t s) { g.BuildFts(sat, b, s); },
         "$PLXOR,3,FTS,1,-131.0,-132.0,dBm,43.0,42.0,40.0,39.0,dBHz,-15.0,2.0,2.5,OK,30.0,3,200,"
         "98.50,3.5,4,2,R"},
        {"satellite, nothing present",
         [&](LxPeNmeaGen& g, char* b, uint32_t s) { g.BuildFts(bare, b, s); },
         "$PLXOR,3,FTS,34,,,dBm,,,,,dBHz,,,,,,,,,0.0,0,1,S"},
        {"SPA GLONASS",
         [&](LxPeNmeaGen& g, char* b, uint32_t s) {
             // A copy, so changing the satellite and frequency leaves cwWeak intact for the other
             // cases.
             LxPeFactTestResult t = cwWeak;
             t.svId = 60;
             t.cwFrequency = 1e-6;
             // The result is the number of checksum characters, 5 when they were appended.
             EXPECT_EQ(g.BuildSpa(t, b, s), 5u);
         },
         "$PLXOR,0,SPA,R,-120.000,dBm,1603,Hz"},
        {"SPA GPS",
         [&](LxPeNmeaGen& g, char* b, uint32_t s) {
             LxPeFactTestResult t = cwWeak;
             // A relative offset of 1e-6 on the GPS L1 carrier of 1575.42 MHz is about 1575 Hz.
             // The GLONASS case above gives 1603 for the same offset because its carrier is
             // higher.
             t.cwFrequency = 1e-6;
             EXPECT_EQ(g.BuildSpa(t, b, s), 5u);
         },
         "$PLXOR,0,SPA,G,-120.000,dBm,1575,Hz"},
    };
    RunCases(cases, std::size(cases));
}

TEST(LxPeNmeaGen, spa_without_room_for_the_checksum_stays_inside_the_buffer) {
    EngineTestHost host;
    LxPeNmeaGen gen(nullptr);
    LxPeFactTestResult t;
    t.svId = 3;
    char buffer[40];
    std::memset(buffer, 'x', sizeof(buffer));
    // The size passed is smaller than the real buffer. A return of 0 says that no checksum was
    // appended; the text must still end within the 36 bytes, and the cut is reported as a panic.
    EXPECT_EQ(gen.BuildSpa(t, buffer, 36), 0u);
    EXPECT_LT(std::strlen(buffer), 36u);
    EXPECT_EQ(buffer[39], 'x');
    EXPECT_FALSE(host.panics.empty());
}

TEST(LxPeNmeaGen, a_sentence_too_long_for_its_buffer_is_cut_inside_it) {
    EngineTestHost host;
    LxPeNmeaGen gen(nullptr);
    LxRequest q = Request(LX_REQ_PERIODIC);
    q.periodMs = 1000;
    q.accuracyM = 50;
    char buffer[32];
    std::memset(buffer, 'x', sizeof(buffer));
    // The buffer is larger than the 24 bytes passed, so byte 24 shows any write past the limit.
    gen.BuildNew(q, 3, buffer, 24);
    EXPECT_LT(std::strlen(buffer), 24u);
    EXPECT_EQ(buffer[24], 'x');
    // The cut falls inside PERFIX, and the sentence still closes with a checksum: 17 characters of
    // body, 5 of tail and the NUL make 23 bytes, within the 24.
    EXPECT_EQ(std::string(buffer).rfind("$PLXOR,0,NEW,PERF*", 0), 0u) << buffer;
    EXPECT_FALSE(host.panics.empty());
}
