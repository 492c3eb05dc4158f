/*
 * Drives request handlers with made-up measurements and assistance data and checks what reaches
 * the host callbacks. Factory-test cases push an epoch through the measurement manager into
 * OnEpoch, then call SendNmea or Cleanup; query cases build the handler directly or let a
 * LxPeReqBag do it. The callbacks are plain functions, so they collect into the globals g_seen and
 * g_records: building a Rig empties g_seen, and g_records must be set before its request is
 * served. A request given to a bag is released by the bag, while a test that builds its own
 * handler destroys the request.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <cstring>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeIonoMgr.h"
#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeUtcMgr.h"
#include "engine/assistance/tests/BroadcastFixture.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPeReqBag.h"
#include "engine/requests/LxPeRqHdlrFactTest.h"
#include "engine/requests/LxPeRqHdlrQuery.h"
#include "engine/requests/tests/HandlerDoubles.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

// Bits for word 0 of a measurement's status flags. Leaving out kTracked still gives a settled
// frequency but keeps the handler from completing, as item_is_not_reached_without_tracking shows.
constexpr uint32_t kValid = 0x2;
constexpr uint32_t kTracked = 0x100;

struct Seen {
    std::vector<std::string> sentences;
    std::vector<LxPeFactTestResult> results;
    int stops = 0;
    struct Item {
        uint32_t code;
        bool present;
        uint32_t word;
    };
    std::vector<Item> items;
    std::vector<int32_t> cntin;
    int responses = 0;
};
Seen g_seen;

void OnNmea(LxRequest*, const char* text, int16_t) {
    g_seen.sentences.emplace_back(text);
}
void OnFact(LxRequest*, const LxPeFactTestResult* r) {
    // Copied by value, so a result kept from one epoch stays as it was when the handler's record
    // changes at the next.
    g_seen.results.push_back(*r);
}
void OnStop(LxRequest*, int32_t) {
    ++g_seen.stops;
}

// Counts sentences, not occurrences. Tags are passed with a comma on both sides, so ",FTS,5,"
// cannot match a longer SV number that merely starts or ends with 5.
int Count(const std::string& tag) {
    int n = 0;
    for (const std::string& s : g_seen.sentences) {
        n += s.find(tag) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Members are declared in order of dependence: the time manager before the oscillator manager that
// takes its address, and that before the measurement manager. Each is therefore built before, and
// destroyed after, whatever was given a pointer to it.
struct Rig {
    Rig() {
        // Looping tests build a new Rig in each pass, so their counts of sentences and results
        // start from zero for every case.
        g_seen = Seen{};
        osc.SetOscOff(0.0, 100e-9, 0);
    }
    ClockHost host;
    LxSettings settings;
    LxPeNmeaGen nmea{&settings};
    LxPeTimeManager time;
    LxPeOscMgr osc{100e-9, &time};
    std::unique_ptr<LxPeMsmtMgr> msmt = std::make_unique<LxPeMsmtMgr>(&osc);

    // Delivers a measurement set with a single signal, or an empty set when sv is 0, which is how
    // a test makes the signal disappear. The doppler is fixed at 2e-7 and comes out of the handler
    // with its sign turned, as -2e-7; a power of -140 dBm comes out as a level of -144.
    void Epoch(uint32_t lms, uint16_t sv, uint32_t flags, double dopplerSigma, float power) {
        LxMeMsmtSet set;
        set.lms = lms;
        if (sv != 0) {
            LxMeSigMeas& m = set.meas[0];
            m.svId = sv;
            m.statusFlags.SetWord(0, flags);
            m.signalStrengthDbm = power;
            m.dopplerSigma = dopplerSigma;
            m.doppler = 2e-7;
            m.accumulationCount = 1000;
        }
        msmt->SetMsmtSet(set, 32);
    }
};

// The request names SV 5, the one the epochs carry, so their measurements land in RecordA. RecordB
// has no SV with these arguments (svId 255) and adds no results of its own.
LxRequest* FactoryTest(uint32_t item, uint32_t mode, uint16_t windowS) {
    LxRequest* r = LxRequest::MakeFactTestReq(5, -8, item, mode, 60, windowS, nullptr, nullptr, 0);
    r->SetOnNmea(OnNmea);
    r->SetOnFactTest(OnFact);
    r->SetOnStop(OnStop);
    return r;
}

TEST(LxPeRqHdlrFactTest, mode_0_item_2_completes_once_frequency_and_tracking_are_seen) {
    Rig rig;
    LxRequest* r = FactoryTest(2, 0, 10);
    LxPeRqHdlrFactTest h(r, 1000, 3, &rig.nmea, -2.0);
    EXPECT_EQ(h.RecordB().svId, 255) << "no GLONASS channel";
    LxPeFixReport report;
    report.Clear();
    // A signal, but its frequency is not settled yet.
    rig.Epoch(2000, 5, kValid | kTracked, 1e-7, -140.0f);
    h.OnEpoch(rig.msmt.get());
    h.SendNmea(LxPeNmeaGen::kGga, &report, "$GPGGA,1", 8);
    // Cleanup must leave the request open here: the sigma of 1e-7 is above the limit of 1.5e-8,
    // which keeps resultKind at 1 although the signal is already tracked.
    h.Cleanup();
    EXPECT_FALSE(h.IsComplete());
    EXPECT_EQ(h.RecordA().resultKind, 1);
    EXPECT_EQ(Count(",FTS,5,"), 1) << "one FTS sentence of SV 5 on the GGA";
    // Settled below 1.5e-8: the item is reached.
    rig.Epoch(3000, 5, kValid | kTracked, 1e-9, -140.0f);
    h.OnEpoch(rig.msmt.get());
    h.Cleanup();
    EXPECT_TRUE(h.IsComplete());
    EXPECT_EQ(h.RecordA().resultKind, 2);
    EXPECT_DOUBLE_EQ(h.RecordA().frequencyOffset, -2e-7);
    // The -2.0 given to the constructor is only kept as levelBase and does not enter this value:
    // -140 dBm gives -144 here just as it does in the window test, which passes 0.0.
    EXPECT_DOUBLE_EQ(h.RecordA().currentLevel, -144.0);
    EXPECT_DOUBLE_EQ(h.RecordA().levelBase, -2.0);
    EXPECT_EQ(g_seen.results.size(), 2u) << "one result per epoch and record with an SV";
    EXPECT_EQ(Count(",FIN,"), 1);
    EXPECT_EQ(g_seen.stops, 1);
    LxRequest::Destroy(r);
}

TEST(LxPeRqHdlrFactTest, item_is_not_reached_without_tracking) {
    Rig rig;
    LxRequest* r = FactoryTest(2, 0, 10);
    LxPeRqHdlrFactTest h(r, 1000, 3, &rig.nmea, 0.0);
    rig.Epoch(2000, 5, kValid, 1e-9, -140.0f);
    h.OnEpoch(rig.msmt.get());
    h.Cleanup();
    // The kind follows the frequency alone, so it reaches 2 even though the missing tracking bit
    // holds back completion.
    EXPECT_EQ(h.RecordA().resultKind, 2);
    EXPECT_FALSE(h.IsComplete());
    LxRequest::Destroy(r);
}

TEST(LxPeRqHdlrFactTest, first_average_is_ready_after_the_window_less_1100_ms) {
    Rig rig;
    LxRequest* r = FactoryTest(5, 0, 10);
    LxPeRqHdlrFactTest h(r, 1000, 3, &rig.nmea, 0.0);
    uint32_t readyAt = 0;
    // The 10 s window less 1100 ms is 8900 ms. At 18900 exactly that much has passed since the
    // first epoch at 10000, and the average is not ready yet; 19000 is the first epoch beyond it.
    // The loop ends there, so the average covers the 91 epochs from 10000 to 19000 inclusive: 50
    // up to 14900 and 41 from 15000 on.
    for (uint32_t lms = 10000; lms <= 20000 && readyAt == 0; lms += 100) {
        rig.Epoch(lms, 5, kValid | kTracked, 1e-9, lms < 15000 ? -140.0f : -130.0f);
        h.OnEpoch(rig.msmt.get());
        if (h.RecordA().averageReady != 0) {
            readyAt = lms;
        }
    }
    EXPECT_EQ(readyAt, 19000u);
    // 50 epochs at -144 and 41 at -134 dBm.
    EXPECT_NEAR(h.RecordA().averageLevel, (50 * -144.0 + 41 * -134.0) / 91.0, 1e-9);
    // With (-7200 - 5494) / 91 the level is about -139.49 dBm, so the ratio is about 34.51. The
    // mean is taken over the dB values themselves, not over linear powers.
    EXPECT_NEAR(h.RecordA().averageCn0, h.RecordA().averageLevel + 174.0, 1e-12);
    LxRequest::Destroy(r);
}

TEST(LxPeRqHdlrFactTest, lost_signal_is_shown_from_its_last_reported_record) {
    Rig rig;
    LxRequest* r = FactoryTest(5, 0, 10);
    LxPeRqHdlrFactTest h(r, 1000, 3, &rig.nmea, 0.0);
    LxPeFixReport report;
    report.Clear();
    rig.Epoch(2000, 5, kValid | kTracked, 1e-9, -140.0f);
    h.OnEpoch(rig.msmt.get());
    h.SendNmea(LxPeNmeaGen::kGga, &report, "$GPGGA,1", 8);
    // A copy, not a reference: later sentences are appended to the same vector, which may move its
    // elements.
    const std::string present = g_seen.sentences.back();
    rig.Epoch(3000, 0, 0, 0.0, 0.0f);
    h.OnEpoch(rig.msmt.get());
    EXPECT_EQ(h.RecordA().signalPresent, 0);
    h.SendNmea(LxPeNmeaGen::kGga, &report, "$GPGGA,2", 8);
    EXPECT_EQ(g_seen.sentences.back(), present) << "the copy whose signal was present";
    // The epoch at 3000 was the first without the signal, so those at 4000 and 5000 have to bring
    // the count to 2 and 3.
    for (uint32_t lost = 2; lost <= 3; ++lost) {
        rig.Epoch(2000 + lost * 1000, 0, 0, 0.0, 0.0f);
        h.OnEpoch(rig.msmt.get());
        EXPECT_EQ(h.RecordA().lostEpochs, lost);
    }
    LxRequest::Destroy(r);
}

TEST(LxPeRqHdlrFactTest, cw_result_final_completes_else_gives_spa) {
    struct Case {
        int16_t final;
        bool complete;
        int spa;
    };
    // A result that is not final sends one SPA sentence and leaves the request open; a final one
    // sends none and completes at Cleanup. The host gets one result record either way.
    for (const Case& c : {Case{0, false, 1}, Case{1, true, 0}}) {
        SCOPED_TRACE(c.final);
        Rig rig;
        LxRequest* r = FactoryTest(0, 1, 10);
        LxPeRqHdlrFactTest h(r, 1000, 3, &rig.nmea, 0.0);
        h.SetCwTestResult(1, c.final, -118.6, 1e-6, 1e-8, 1);
        EXPECT_EQ(Count(",SPA,"), c.spa);
        EXPECT_EQ(h.RecordA().resultKind, LxPeFactTestResult::kKindCw);
        EXPECT_DOUBLE_EQ(h.RecordA().cwPowerDbm, -118.6);
        h.Cleanup();
        EXPECT_EQ(h.IsComplete(), c.complete);
        EXPECT_EQ(g_seen.results.size(), 1u);
        LxRequest::Destroy(r);
    }
}

// ---- queries

class NoOwner : public LxPeReqBagOwner {
  public:
    void StartWarmStandbyTimers() override {}
};

void OnGpsData(LxRequest*, uint32_t code, const void* item) {
    uint32_t word = 0;
    // A null item can mark the start, the end of a list, something not held or the end of the
    // answer, so the record is read only when there is one. Word 0 of an ephemeris is the
    // zero-based SV index, 2 for SV 3.
    if (code == LxPeRqHdlrQueryGpsData::kItemGpsEph && item != nullptr) {
        word = static_cast<const LxAsstEphRecord*>(item)->words[0];
    }
    g_seen.items.push_back({code, item != nullptr, word});
}

// A hub at the broadcast ephemerides' time of week holding SVs 3 and 6.
struct QueryHub {
    QueryHub() {
        broadcast::SetTimeAtToe(time);
        for (const broadcast::RinexRecord* r : {&broadcast::kPrn3, &broadcast::kPrn6}) {
            hub.GetGpsEphMgr().SetEph(broadcast::Raw(*r), broadcast::kWeek);
        }
    }
    LxPeTimeManager time;
    LxPeAsstMgr hub{&time, LxPeAsstMgrLinks{}};
};

TEST(LxPeRqHdlrQueryGpsData, mask_9_gives_start_ephemerides_position_and_end_at_once) {
    struct Case {
        bool givePosition;
    };
    for (const Case& c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.givePosition);
        Rig rig;
        g_seen = Seen{};
        QueryHub q;
        if (c.givePosition) {
            LxPeAsstPosLla lla;
            lla.latDeg = 48.0;
            lla.lonDeg = 11.0;
            lla.altM = 500.0;
            lla.horizontalUncM = 50.0;
            q.hub.GetPosMgr().SetPos(lla, LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::STATIC,
                                     nullptr, nullptr, false);
        }
        LxPeRqHdlrLinks links;
        links.hub = &q.hub;
        NoOwner owner;
        LxPeReqBag bag(&rig.settings, &owner, 0);
        bag.SetHandlerLinks(links);
        // Mask 0x9 is 0x1 | 0x8, and those bits are also the codes the items come back under:
        // ephemerides as 1, the position as 8.
        LxRequest* r = LxRequest::MakeGetGpsDataReq(0x9, nullptr, OnGpsData, nullptr, 0);
        r->SetOnStop(OnStop);
        bag.AddNewRequest(r, 1000, nullptr, nullptr, nullptr);
        // No epoch or fix is fed in: adding the request and one Cleanup must be enough to answer
        // it, stop it and free its slot.
        bag.Cleanup();
        ASSERT_EQ(g_seen.items.size(), 6u);
        const uint32_t codes[] = {0, 1, 1, 1, 8, 0x8000};
        // The null at the third code 1 closes the ephemeris list. An unknown position is still
        // answered, with a null, so the host gets six calls in both cases.
        const bool present[] = {false, true, true, false, c.givePosition, false};
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(g_seen.items[i].code, codes[i]) << i;
            EXPECT_EQ(g_seen.items[i].present, present[i]) << i;
        }
        EXPECT_EQ(g_seen.items[1].word, 2u) << "SV index of SV 3";
        EXPECT_EQ(g_seen.items[2].word, 5u);
        EXPECT_EQ(g_seen.stops, 1);
        EXPECT_FALSE(bag.AnySlotUsed());
    }
}

namespace {
struct HostRecords {
    std::vector<LxAsstEphRecord> ephs;
    std::vector<LxAsstAlmRecord> alms;
    std::vector<uint32_t> nulls;
    LxIonoRecord iono{};
    LxUtcRecord utc{};
};
HostRecords* g_records = nullptr;
void OnHostRecord(LxRequest*, uint32_t code, const void* item) {
    // Null is tested before the code because the end of a list carries the same code as the
    // records in it; going by the code first would read through a null pointer.
    if (item == nullptr) {
        g_records->nulls.push_back(code);
    } else if (code == LxPeRqHdlrQueryGpsData::kItemGpsEph) {
        g_records->ephs.push_back(*static_cast<const LxAsstEphRecord*>(item));
    } else if (code == LxPeRqHdlrQueryGpsData::kItemGpsAlm ||
               code == LxPeRqHdlrQueryGpsData::kItemQzssAlm) {
        g_records->alms.push_back(*static_cast<const LxAsstAlmRecord*>(item));
    } else if (code == LxPeRqHdlrQueryGpsData::kItemIono) {
        g_records->iono = *static_cast<const LxIonoRecord*>(item);
    } else if (code == LxPeRqHdlrQueryGpsData::kItemUtc) {
        g_records->utc = *static_cast<const LxUtcRecord*>(item);
    }
}
}  // namespace

TEST(LxPeRqHdlrQueryGpsData, records_come_back_in_the_form_the_host_gave_them) {
    Rig rig;
    QueryHub q;
    const int8_t iono[8] = {9, 1, -4, -4, 80, 16, -64, -64};
    q.hub.GetIonoMgr().SetFromHost(iono);
    // A1 -2 x 2^-50, A0 1000 x 2^-30, tot 144 x 4096 s, WNt 54, 15 leap
    // seconds, event in week 137 on day 7, 16 leap seconds after.
    const LxUtcRecord utc{{0xFE, 0xFF, 0xFF, 0xFF, 0xE8, 0x03, 0, 0, 144, 54, 15, 137, 7, 16}};
    // The low byte comes first in the record: FE FF FF FF is -2 and E8 03 00 00 is 1000. Week 54
    // is 1590 - 6 x 256, the low eight bits of the week the almanac below carries.
    q.hub.GetUtcMgr().SetAsstUtc(FromHostUtc(utc), nullptr);
    LxGpsAlmRaw alm;
    alm.prn = 4;
    alm.e = 20000;
    alm.toa = 100;
    // The field counts in steps of 2^-11, so the value is 10560000 / 2048.
    alm.sqrtA = 10560000;  // 5156.25 m^1/2
    alm.omega0 = -3000000;
    alm.week = 1590;
    ASSERT_EQ(q.hub.GetAlmMgr().SetAsstAlmGps(alm), 1);

    HostRecords seen;
    // OnHostRecord writes through this pointer without checking it, so it is set before the
    // handler is built and cleared only after the last Cleanup.
    g_records = &seen;
    LxRequest* r = LxRequest::MakeGetGpsDataReq(0x1FF, nullptr, OnHostRecord, nullptr, 0);
    LxPeRqHdlrLinks links;
    links.hub = &q.hub;
    links.time = &q.time;
    LxPeRqHdlrQueryGpsData h(r, 1000, 0, nullptr, links);
    h.Cleanup();
    g_records = nullptr;
    LxRequest::Destroy(r);

    ASSERT_EQ(seen.ephs.size(), 2u);
    const LxGpsEphRaw given = broadcast::Raw(broadcast::kPrn3);
    EXPECT_EQ(std::memcmp(seen.ephs[0].words, &given, sizeof(given)), 0);
    EXPECT_EQ(std::memcmp(seen.iono.bytes, iono, sizeof(iono)), 0);
    EXPECT_EQ(std::memcmp(seen.utc.bytes, utc.bytes, 14), 0);
    // SVs 3 and 6 have almanacs made from their ephemerides; SV 5 is the
    // given one, its id one-based in the record.
    ASSERT_EQ(seen.alms.size(), 3u);
    EXPECT_EQ(seen.alms[0].bytes[0], 3);
    EXPECT_EQ(seen.alms[2].bytes[0], 6);
    LxGpsAlmRaw back;
    std::memcpy(&back, seen.alms[1].bytes, sizeof(back));
    EXPECT_EQ(back.prn, 5);
    EXPECT_EQ(back.e, alm.e);
    EXPECT_EQ(back.toa, alm.toa);
    EXPECT_EQ(back.sqrtA, alm.sqrtA);
    EXPECT_EQ(back.omega0, alm.omega0);
    EXPECT_EQ(back.week, alm.week);
    // Each list ends with a null, none of SBAS, GLONASS or QZSS is held.
    EXPECT_EQ(seen.nulls, std::vector<uint32_t>({0u, 1u, 2u, 8u, 0x40u, 0x80u, 0x100u, 0x8000u}));
}

TEST(LxPeRqHdlrQueryGpsData, known_time_is_handed_out_with_at_least_a_second_of_uncertainty) {
    Rig rig;
    // Static, because the lambda below must capture nothing to convert to a plain function
    // pointer, and a static local can be used without a capture.
    static LxPeGpsTimeMs given;
    HandlerTime time;
    time.SetGpsTime(20);
    LxPeRqHdlrLinks links;
    links.time = &time.manager;
    links.osc = &time.osc;
    LxRequest* r = LxRequest::MakeGetGpsDataReq(
        0x4, nullptr,
        [](LxRequest*, uint32_t code, const void* item) {
            if (code == LxPeRqHdlrQueryGpsData::kItemTime) {
                given = *static_cast<const LxPeGpsTimeMs*>(item);
            }
        },
        nullptr, 0);
    LxPeRqHdlrQueryGpsData h(r, 1000, 0, nullptr, links);
    h.Cleanup();
    EXPECT_TRUE(h.IsComplete());
    // The clock was set with an uncertainty of 20 us, which is raised to 1000000 us in the record.
    // The time itself is exact to the millisecond for the current LMS.
    EXPECT_EQ(given.uncUs, 1000000u);
    EXPECT_EQ(given.msOfWeek, HandlerTime::kMsOfWeekAtZero + HandlerTime::kLms);
    LxRequest::Destroy(r);
}

TEST(LxPeRqHdlrQueryCntin, any_result_answers_and_completes) {
    Rig rig;
    LxRequest* r = LxRequest::MakeCntInReq(nullptr, nullptr, 0);
    r->SetOnCntin(
        [](LxRequest*, int32_t status, double, double) { g_seen.cntin.push_back(status); });
    LxPeRqHdlrQueryCntin h(r, 1000, 0, nullptr);
    // No Cleanup runs between the two results, so both are passed on, although the first would
    // already be enough to complete the query.
    h.SetCntinStatus(2, 10.0, 1.0);
    h.SetCntinStatus(1, 10.0, 1.0);
    EXPECT_EQ(g_seen.cntin, std::vector<int32_t>({2, 1}));
    h.Cleanup();
    EXPECT_TRUE(h.IsComplete());
    LxRequest::Destroy(r);
}

TEST(LxPeRqHdlrPlatformTest, passes_every_report_until_it_ends) {
    Rig rig;
    LxRequest* r = LxRequest::MakeBreadcrumbReq(nullptr, nullptr, 0);
    r->SetOnResponse([](LxRequest*, const LxPeFixReport*) { ++g_seen.responses; });
    LxPeRqHdlrPlatformTest h(r, 1000, 0, nullptr);
    LxPeFixReport report;
    report.Clear();
    h.SetFixStatus(&report);
    h.SetFixStatus(&report);
    h.Cleanup();
    EXPECT_FALSE(h.IsComplete());
    // Terminate takes effect before the next Cleanup: the third report is not passed on and the
    // count stays at 2.
    h.Terminate();
    h.SetFixStatus(&report);
    h.Cleanup();
    EXPECT_TRUE(h.IsComplete());
    EXPECT_EQ(g_seen.responses, 2);
    LxRequest::Destroy(r);
}

TEST(LxPeRqHdlrQueryCntin, query_without_a_time_out_waits_for_its_result) {
    Rig rig;
    NoOwner owner;
    LxPeReqBag bag(&rig.settings, &owner, 0);
    LxRequest* r = LxRequest::MakeCntInReq(nullptr, nullptr, 0);
    r->SetOnCntin(
        [](LxRequest*, int32_t status, double, double) { g_seen.cntin.push_back(status); });
    r->SetOnStop(OnStop);
    bag.SetLms2Os(0);
    bag.AddNewRequest(r, 1000, nullptr, nullptr, nullptr);
    // This is 4000 ms after the request was added, and it must still hold its slot.
    bag.UpdateTimeouts(5000);
    bag.Cleanup();
    ASSERT_TRUE(bag.AnySlotUsed()) << "no time-out is not a time-out already passed";
    // The bag hands the result to the waiting handler, which answers with status 1; the Cleanup
    // after it stops the request and frees the slot.
    bag.SetCntinMeas(1, 2e-8, 1e-9);
    bag.Cleanup();
    EXPECT_EQ(g_seen.cntin, std::vector<int32_t>({1}));
    EXPECT_EQ(g_seen.stops, 1);
    EXPECT_FALSE(bag.AnySlotUsed());
}

}  // namespace
