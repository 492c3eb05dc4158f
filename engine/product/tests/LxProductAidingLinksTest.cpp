/*
 * Checks that a links object built on a position engine passes reads and writes through to that
 * engine's managers. Each test builds its own Rig, puts state in on one side (the engine's
 * managers or the links) and reads it back on the other. Several tests also pin the answer of an
 * empty store: false, zero or an empty set. The vector filled by the status callback is the one
 * thing that outlives a test.
 */
#include "engine/product/LxProductAidingLinks.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/assistance/LxAsstStatus.h"
#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxPeCallbacks.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

// A position engine without a measurement engine and the aiding step's view
// of it.
struct Rig {
    // Members are initialised in declaration order: settings and pump exist before the engine
    // takes their addresses, and links comes after posEng because its initialiser reads that
    // pointer. Destruction runs the other way, so the engine goes while both are still alive. Keep
    // this order when adding members.
    explicit Rig(LxPeCallbacks* callbacks = nullptr)
        : posEng(std::make_unique<LxPosEng>(nullptr, &settings, &pump, callbacks, 0)) {}
    EngineTestHost host;
    LxSettings settings;
    LxHsmEventPump pump;
    std::unique_ptr<LxPosEng> posEng;
    LxProductAidingLinks links{posEng.get()};
};

// The host's assistance-status callback: the records it was handed.
std::vector<LxAsstStatus> g_statuses;
void OnAsstStatus(LxEngine*, const LxAsstStatus* status) {
    // The record is copied so that a test can inspect it after the callback has returned.
    g_statuses.push_back(*status);
}

}  // namespace

TEST(LxProductAidingLinks, the_nv_ignore_word_filter_and_measurement_manager_answer) {
    Rig rig;
    EXPECT_EQ(rig.links.NvIgnoreWord(), 0u);
    rig.posEng->NvInvalidate(0x40);
    EXPECT_EQ(rig.links.NvIgnoreWord(), 0x40u) << "the request to ignore the built-in almanac";

    EXPECT_EQ(rig.links.KfFixCount(), 0u);
    rig.posEng->Kf()->SetFixCount(3);
    EXPECT_EQ(rig.links.KfFixCount(), 3u);
    EXPECT_TRUE(rig.links.KfBitsNeeded().IsEmpty());

    EXPECT_FALSE(rig.links.InitialDopplersValid());
    // Here the write goes in through the links and is first looked up in the measurement manager,
    // which rules out a flag kept only on the links' side.
    rig.links.SetInitialDopplersValid(true);
    EXPECT_TRUE(rig.posEng->MsmtMgr().AreInitialDopplersValid());
    EXPECT_TRUE(rig.links.InitialDopplersValid());
}

TEST(LxProductAidingLinks, reference_position_age_and_clearing) {
    Rig rig;
    uint32_t ageS = 0;
    EXPECT_FALSE(rig.links.RefPosAgeS(&ageS)) << "no reference position";
    const uint32_t given = 100;
    rig.posEng->Hub().GetPosMgr().SetPos(LxPeAsstPosLla{48.0, 11.0, 500.0, 1500.0, 3000.0},
                                         LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::STATIC, nullptr,
                                         &given, true);
    ASSERT_TRUE(rig.links.HasRefPos());
    ASSERT_TRUE(rig.links.RefPosAgeS(&ageS));
    EXPECT_EQ(ageS, 100u);
    rig.links.ClearRefPos();
    EXPECT_FALSE(rig.links.HasRefPos());
    // ageS still holds 100 here, so the return value alone tells that the position is gone.
    EXPECT_FALSE(rig.links.RefPosAgeS(&ageS));
}

TEST(LxProductAidingLinks, early_dates_come_from_the_time_manager) {
    struct Case {
        const char* what;
        uint16_t week;  // 0: no time
        bool early;
    } cases[] = {
        {"no time", 0, false},
        {"2008", 1500, true},
        {"2009-12-27", 1564, true},
        {"2024", 2300, false},
    };
    // GPS weeks count from 6 January 1980: week 1500 begins on 5 October 2008 and week 2300 on 4
    // February 2024. The table places the limit above week 1564 and no later than week 2300.
    for (const Case& c : cases) {
        Rig rig;
        if (c.week != 0) {
            rig.posEng->ApplyGpsTime(c.week, 0, 1000);
            // Week 2300 expects the same false as no time at all, so without this check that case
            // would also pass if the time had not been accepted.
            ASSERT_TRUE(rig.posEng->TimeManager()->IsTimeKnown()) << c.what;
        }
        EXPECT_EQ(rig.links.IsEarlyDate(0), c.early) << c.what;
        EXPECT_FALSE(rig.links.HasFineTime()) << c.what << ": no precise time given";
    }
}

TEST(LxProductAidingLinks, initial_dopplers_are_the_stored_ones_for_the_first_seconds) {
    Rig rig;
    EXPECT_TRUE(rig.links.InitialDopplerSvs().IsEmpty()) << "nothing stored";
    // A list read back from the store holds its entries in record order.
    LxPeDopplerList stored;
    // SV 12 stands before SV 5, so a lookup must not take the entries as sorted by number. svSet
    // is filled separately and has to name the same SVs.
    stored.entries[0] = {12, 0xFFFF, 1.5e-6, 0};
    stored.entries[1] = {5, 0xFFFF, -2.0e-6, 0};
    stored.svSet.Add(12);
    stored.svSet.Add(5);
    rig.posEng->MsmtMgr().SetStoredDopplerList(stored);
    // Of these values 100e-9 shows up in the expected Dopplers: 1.5e-6 becomes 1.4e-6 for SV 12,
    // and -2.0e-6 becomes -2.1e-6 for SV 5.
    rig.posEng->OscMgr().SetOscOff(100e-9, 50e-9, 0);

    const LxSet96 svs = rig.links.InitialDopplerSvs();
    EXPECT_EQ(svs.Count(), 2);
    // IsNotMember answers 0 for a member, so a zero here asserts presence.
    EXPECT_EQ(svs.IsNotMember(5), 0);
    EXPECT_EQ(svs.IsNotMember(12), 0);
    EXPECT_DOUBLE_EQ(rig.links.InitialDoppler(5), -2.0e-6 - 100e-9)
        << "the stored Doppler without today's oscillator offset";
    EXPECT_DOUBLE_EQ(rig.links.InitialDoppler(12), 1.5e-6 - 100e-9);
    // Plain 0.0 and not -100e-9: no offset is taken off where nothing is stored.
    EXPECT_EQ(rig.links.InitialDoppler(7), 0.0) << "an SV without a stored Doppler";

    LxMeMsmtSet late;
    // A time equal to the window length already counts as outside the window.
    late.lms = LxPeMsmtMgr::kStoredDopplerWindowMs;
    rig.posEng->MsmtMgr().SetMsmtSet(late, LxMeMsmtSet::kMaxMeas);
    EXPECT_TRUE(rig.links.InitialDopplerSvs().IsEmpty()) << "the stored sky is stale by now";
}

TEST(LxProductAidingLinks, without_data_every_store_answers_none) {
    Rig rig;
    uint8_t number = 0;
    EXPECT_FALSE(rig.links.HealthySbasAlmanac(1, &number));
    // Earth-centred coordinates in metres, about 6371 km from the centre and so near the surface:
    // the position itself is plausible.
    const double xyz[3] = {-3978242.4348, 3382841.1715, 3649902.7667};
    uint8_t list[32] = {};
    LxSet96 below;
    // A member is put in first so that the IsEmpty check proves the set is cleared even when
    // nothing can be computed.
    below.Add(3);
    EXPECT_EQ(rig.links.GpsBelowHorizon(xyz, 1000, list, &below), 0u) << "no time";
    EXPECT_TRUE(below.IsEmpty());
    LxMeBitAid records[16];
    EXPECT_EQ(rig.links.FillBitAiding(6000, records, 16), 0u);
    for (uint32_t constellation : {0u, 1u, 2u, 3u, 7u}) {
        EXPECT_EQ(rig.links.KnownOrbitCount(constellation), 0u) << constellation;
    }
    EXPECT_FALSE(rig.links.RecentlyUnhealthy(0, 5));
    EXPECT_FALSE(rig.links.RecentlyUnhealthy(2, 60)) << "no GLONASS ephemeris manager of its own";
    EXPECT_EQ(rig.links.EphSecondsLeft(5), 0u);
    // 52 to 65 are fourteen ids, the number of GLONASS channels in the search list test; 12 and 66
    // lie outside them.
    for (uint8_t sv : {12, 52, 65, 66}) {
        EXPECT_EQ(rig.links.GlnsSlot(sv), 0u) << int(sv);
    }
    for (uint8_t sv : {20, 33, 51, 52}) {
        uint32_t left = 0;
        uint8_t ura = 0;
        uint8_t health = 0;
        EXPECT_EQ(rig.links.SbasMsgCount(sv), 0u) << int(sv);
        EXPECT_FALSE(rig.links.SbasGeoEph(sv, &left, &ura, &health)) << int(sv);
        EXPECT_FALSE(rig.links.SbasMsg0Received(sv)) << int(sv);
    }
    EXPECT_FALSE(rig.links.AcqAsstReceived());
    EXPECT_FALSE(rig.links.TakePmmChanged());
    EXPECT_FALSE(rig.links.KfMultipath());
    EXPECT_TRUE(rig.links.KfTakeReacqSet().IsEmpty());
}

TEST(LxProductAidingLinks, the_assistance_need_record_is_the_hubs_and_reaches_the_host) {
    // Declared ahead of the rig so that it outlives the engine that is given its address.
    LxPeCallbacks callbacks(nullptr, LxEngineCreateCallbacks{});
    Rig rig(&callbacks);
    EXPECT_FALSE(rig.links.HostHasAsstCallback()) << "no callback installed";
    callbacks.SetOnAsstStatus(&OnAsstStatus);
    ASSERT_TRUE(rig.links.HostHasAsstCallback());

    EXPECT_EQ(rig.links.FillAsstNeeds(false), 0u) << "the record that needs nothing";
    // Without time the hub needs everything.
    EXPECT_EQ(rig.links.FillAsstNeeds(true), LxAsstStatus::kFlagA | LxAsstStatus::kFlagP |
                                                 LxAsstStatus::kFlagN | LxAsstStatus::kFlagT);
    // The word is replaced, not merged: the four flags of the call above shrink to these two.
    rig.links.SetAsstNeedWord(LxAsstStatus::kFlagP | LxAsstStatus::kFlagT);
    LxRequest* request = LxRequest::MakeAsstStatReq(nullptr, nullptr, nullptr, 0);
    ASSERT_NE(request, nullptr);
    rig.links.SetAsstNeedRequest(request, 42);
    // The pointer is read again after the request is taken out further down and must show the
    // change, so it refers to the live record and not to a snapshot.
    const auto* record = static_cast<const LxAsstStatus*>(rig.links.AsstNeedRecord());
    EXPECT_EQ(record->flags, LxAsstStatus::kFlagP | LxAsstStatus::kFlagT);
    EXPECT_EQ(record->requestWords[0], request->kind);
    EXPECT_EQ(record->requestWords[1], 42u);

    // The vector is shared by the whole test program, and older records would upset the count of
    // one.
    g_statuses.clear();
    rig.links.SendAsstNeeds();
    ASSERT_EQ(g_statuses.size(), 1u);
    EXPECT_EQ(g_statuses[0].flags, LxAsstStatus::kFlagP | LxAsstStatus::kFlagT);
    EXPECT_EQ(g_statuses[0].requestWords[1], 42u);
    rig.links.SetAsstNeedRequest(nullptr, 0);
    EXPECT_EQ(record->requestWords[0], 0u) << "no request served";
    LxRequest::Destroy(request);
}

TEST(LxProductAidingLinks, the_search_list_is_the_almanac_managers_order) {
    Rig rig;
    LxMeSigAid list;
    // The 14 passed here is the flag word that each entry carries; it is unrelated to the fourteen
    // GLONASS channels in the expected count.
    rig.links.BuildAlmSearchList(100, 14, true, true, &list);
    ASSERT_EQ(list.count, 32u + 14u) << "every GPS PRN and GLONASS channel";
    EXPECT_EQ(list.lms, 100u);
    // Without an almanac: GPS in number order, GLONASS interleaved after the
    // second, the fourth and every later position.
    const uint16_t head[] = {1, 2, 52, 3, 4, 53, 5, 54, 6, 55};
    for (uint32_t i = 0; i < sizeof(head) / sizeof(head[0]); ++i) {
        EXPECT_EQ(list.entries[i].svId, head[i]) << i;
    }
    std::vector<uint16_t> first;
    for (uint16_t i = 0; i < list.count; ++i) {
        first.push_back(list.entries[i].svId);
        EXPECT_EQ(list.entries[i].flags, 14u);
    }

    // Nothing new to search: the last order stays, with today's flag word.
    LxMeSigAid again;
    // 0x800E is 14 with bit 15 added. A fresh list is filled, so the repeated order cannot come
    // from entries left in the caller's structure.
    rig.links.BuildAlmSearchList(1100, 0x800E, true, true, &again);
    ASSERT_EQ(again.count, list.count);
    EXPECT_EQ(again.lms, 1100u);
    for (uint16_t i = 0; i < again.count; ++i) {
        EXPECT_EQ(again.entries[i].svId, first[i]) << i;
        EXPECT_EQ(again.entries[i].flags, 0x800Eu) << i;
    }
}
