// The assistance status block: what the hub holds and needs, row by row.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/assistance/AidMask.h"
#include "engine/assistance/LxAsstStatus.h"
#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/frame/LxGpsWeek.h"
#include "engine/frame/LxStrFormat.h"

namespace {

constexpr uint8_t kZoneRow = 13;
constexpr uint8_t kZoneNoTime = 14;
constexpr uint8_t kZoneSummary = 15;
constexpr uint32_t kInvalid = LxAidEntry::kInvalid;
constexpr uint32_t kListBe = 0;
constexpr uint32_t kListAlm = 1;
constexpr uint32_t kListXeo = 2;
constexpr int64_t kWeekS = 604800;
// A GPS ephemeris with this many seconds or fewer left is still listed, but its satellite stays
// marked as needed.
constexpr uint32_t kNeedKeepS = 60;
constexpr uint32_t kGlnsValidityS = 1800;
constexpr int32_t kSbasAlmAgeS = 604800;
// One second above kAlmMaxAgeS, so an almanac at the age limit still shows 1 s left.
constexpr uint32_t kSbasAlmExpiresS = 15778463;
constexpr int32_t kAlmMaxAgeS = 15778462;
constexpr uint32_t kMinGpsRows = 6;
constexpr int32_t kPosMaxAgeS = 3601;
// Starting need masks of 32, 19, 24 and 3 satellites, indexed by constellation number.
constexpr uint32_t kNeedWidths[4] = {0xFFFFFFFFu, 0x7FFFFu, 0xFFFFFFu, 0x7u};

// Satellite n is bit n - 1, so number 1 clears bit 0. The range check keeps the shift below 32 and
// lets callers pass ids that have no need bit.
void ClearNeed(LxAsstStatus* s, uint32_t constellation, uint32_t number) {
    if (constellation < 4 && number >= 1 && number <= 32) {
        s->needMask[constellation] &= ~(1u << (number - 1));
    }
}

// Adds and logs one row; at most 78 rows a list.
bool AddRow(LxAsstStatus* s, uint32_t list, uint32_t constellation, uint32_t id, uint32_t expires,
            int32_t age, uint32_t calib = kInvalid) {
    // A full list refuses the row and logs nothing. Only the ephemeris path looks at the result;
    // the other callers go on regardless.
    LxAidList& l = s->lists[list];
    if (l.count >= LxAidList::kMaxEntries) {
        return false;
    }
    LxAidEntry& e = l.entries[l.count++];
    e.constellation = static_cast<uint8_t>(constellation);
    e.id = static_cast<uint8_t>(id);
    e.expiresSec = expires;
    e.ageSec = age;
    e.calibSec = calib;
    LxAidRow row{static_cast<uint8_t>(constellation),
                 static_cast<uint8_t>(id),
                 {age, static_cast<int32_t>(expires), static_cast<int32_t>(calib)}};
    LxAidLogRow(row, LxAidSourceToString(l.source));
    return true;
}

}  // namespace

// Sets the state in which nothing is held and every satellite in the width masks is needed.
void LxPeAsstMgr::InitAsstStatus(LxAsstStatus* status) const {
    // Must come first, as it also wipes the list entries; the non-zero defaults are put back
    // afterwards.
    std::memset(static_cast<void*>(status), 0, sizeof(*status));
    status->posAgeSec = -1;
    status->horizontalUncM = LxAsstStatus::kNoUncM;
    status->verticalUncM = LxAsstStatus::kNoUncM;
    status->two = 2;
    for (uint32_t c = 0; c < 4; ++c) {
        status->needMask[c] = kNeedWidths[c];
    }
    for (uint32_t i = 0; i < LxAsstStatus::kLists; ++i) {
        LxAidList& l = status->lists[i];
        l.source = i;
        l.count = 0;
        for (LxAidEntry& e : l.entries) {
            e = LxAidEntry();
        }
    }
}

// Starts with everything needed, then clears need bits as usable data turns up. Position, time and
// oscillator come first because the row builders use the time and the user position. The flags are
// settled last, once the GPS rows are counted.
void LxPeAsstMgr::BuildAsstStatus(LxAsstStatus* status) {
    LxAsstStatus& s = *status;
    InitAsstStatus(status);
    // Ages and expiries cannot be worked out without time, so the lists stay empty, the need masks
    // stay full and all four requests are raised.
    if (time_ == nullptr || !time_->IsTimeKnown()) {
        s.flags |= LxAsstStatus::kFlagA | LxAsstStatus::kFlagP | LxAsstStatus::kFlagN |
                   LxAsstStatus::kFlagT;
        lxpe_Log(kZoneNoTime, "<lxAid> REQUEST no time 0x%lx\n",
                 static_cast<unsigned long>(s.flags));
        return;
    }
    lxpe_Log(kZoneRow, "<lxAid> SRC  GNSS   ID      Age  Expires  [Calib]\n");
    double userEcef[3] = {};
    // The ECEF position is used only for the almanac elevation test, and havePos guards against
    // the zeros it holds when there is none.
    const bool havePos = posMgr_.GetPosEcef(userEcef) != 0;
    auto fillPosition = [&]() {
        LxPeAsstPosLla p;
        const uint32_t source = posMgr_.GetPos(&p);
        // With no valid position, the unknown age and uncertainty set by InitAsstStatus stay in
        // place.
        if (source == LxPeAsstPosMgr::INVALID) {
            return source;
        }
        s.latDeg = p.latDeg;
        s.lonDeg = p.lonDeg;
        s.altM = p.altM;
        s.horizontalUncM = p.horizontalUncM;
        s.verticalUncM = p.verticalUncM;
        int32_t age = 0;
        s.posAgeSec = posMgr_.GetPosAgeSec(&age) ? age : -1;
        return source;
    };
    const uint32_t posSource = fillPosition();
    // A position from another source, such as FROM_NVRAM, is reported but a better one is still
    // requested.
    if (posSource != LxPeAsstPosMgr::FROM_KF && posSource != LxPeAsstPosMgr::FROM_AGPS) {
        s.flags |= LxAsstStatus::kFlagP;
    }
    const uint32_t lms = time_->GetCurrentLms();
    time_->LmsToGps(lms, &s.time);
    // Continuous GPS seconds, comparable with the start and end of the long-term data. Week 2 at
    // 5000 ms gives 1209605.
    const int64_t nowS = static_cast<int64_t>(s.time.week) * kWeekS + s.time.msOfWeek / 1000;
    double offset = 0.0;
    double unc = 0.0;
    GetOscMgr().GetOscOff(&offset, &unc);
    const double ppb = offset * 1e9;
    // Clamped first, because converting a double outside the integer's range is undefined.
    s.oscOffsetPpb = ppb > 2147483647.0    ? 2147483647
                     : ppb < -2147483648.0 ? static_cast<int32_t>(-2147483647 - 1)
                                           : static_cast<int32_t>(ppb);
    const double uncPpb = unc * 1e9;
    // Saturates at 65535, so an uncertainty of 1e-4, or 100000 ppb, is reported as 65535. Values
    // that are not positive become 0.
    s.oscUncPpb = uncPpb >= 65535.0 ? uint16_t{65535}
                  : uncPpb > 0.0    ? static_cast<uint16_t>(uncPpb)
                                    : uint16_t{0};
    // Building the status can change state: when there is no range aiding, it is regenerated here
    // for the current time.
    if (links_.rangeAid != nullptr && !links_.rangeAid->HasAiding()) {
        links_.rangeAid->SetWokeUpFromSleep();
        links_.rangeAid->Regenerate(lms, true);
    }

    // Broadcast ephemerides of GPS (which also fill the IODE and newest
    // header fields) and QZSS.
    uint32_t gpsRows = 0;
    bool haveNewest = false;
    auto ephRows = [&](LxPeEphMgr& mgr, uint32_t constellation, uint32_t count) {
        for (uint32_t prn = 1; prn <= count; ++prn) {
            LxPeEph eph;
            // Only broadcast and assistance ephemerides count here; long-term copies are listed by
            // xeoRows.
            if (mgr.GetEphRecord(prn, &eph) == 0 ||
                (eph.source != LX_EPH_SOURCE_BROADCAST && eph.source != LX_EPH_SOURCE_ASSIST)) {
                continue;
            }
            // Filled before the age check, so the IODE is reported even for an ephemeris too old
            // to be listed.
            if (constellation == LX_GNSS_GPS) {
                s.gpsIode[prn - 1] = eph.iode;
            }
            const int64_t fit = mgr.FitIntervalMs(eph) / 1000;
            // Nearest, so that a toe early in the next week (a fresh upload
            // near the week's end) is a few hours ahead, not 1023 weeks old.
            const int64_t weeks = lxtime_WeekDifference(s.time.week, eph.week, kLxGpsWeekModulus10);
            // The age is signed and negative before toe. The ephemeris is usable for half the fit
            // interval on either side of toe.
            const int64_t age = weeks * kWeekS + s.time.msOfWeek / 1000 - eph.toe;
            if (std::llabs(age) >= fit / 2) {
                continue;
            }
            // With a fit of 14400 s and toe 3000 s ago, 7200 - 3000 = 4200 s remain and the row's
            // age is 7200 + 3000 = 10200 s. The two add up to the fit interval.
            const auto expires = static_cast<uint32_t>(fit / 2 - age);
            if (!AddRow(&s, kListBe, constellation, prn, expires,
                        static_cast<int32_t>(fit / 2 + age))) {
                continue;
            }
            // QZSS rows end here, so a QZSS ephemeris clears no need bit; xeoRows and almRows
            // still can.
            if (constellation != LX_GNSS_GPS) {
                continue;
            }
            ++gpsRows;
            if (expires > kNeedKeepS) {
                ClearNeed(&s, constellation, prn);
            }
            const uint32_t toe16 = eph.toe / 16;
            const int32_t newer =
                lxtime_WeekDifference(eph.week, s.newestEphWeek, kLxGpsWeekModulus10);
            // The first ephemeris is taken without comparing, since the week field starts at 0.
            // Against that, week 900 modulo 1024 would count as 124 weeks older.
            if (!haveNewest || newer > 0 || (newer == 0 && toe16 > s.newestEphToe16)) {
                haveNewest = true;
                s.newestEphWeek = static_cast<uint16_t>(eph.week);
                s.newestEphToe16 = static_cast<uint8_t>(toe16);
            }
        }
    };
    // Long-term orbit copies usable before the end of the constellation's data.
    auto xeoRows = [&](const LxPeEphMgrBase* mgr, uint32_t constellation) {
        uint32_t start = 0;
        uint32_t end = 0;
        // Data past its end gives no rows. This also keeps end - nowS positive when it is made
        // unsigned below.
        if (mgr == nullptr || links_.xeo == nullptr ||
            !links_.xeo->GetDataStartGpsSec(constellation, &start) ||
            !links_.xeo->GetDataEndGpsSec(constellation, &end) || nowS >= end) {
            return;
        }
        LxSet96 usable;
        int32_t ages[LxPeEphMgrBase::kSats] = {};
        int32_t clock[LxPeEphMgrBase::kSats] = {};
        mgr->GetXeoCopyUsable(&usable, ages, clock);
        for (uint32_t id = 1; id <= LxPeEphMgrBase::kSats; ++id) {
            if (usable.IsNotMember(id) != 0) {
                continue;
            }
            // Data whose start is still ahead gets age 0. The clock value goes into the
            // calibration column.
            const int32_t age = nowS > start ? static_cast<int32_t>(nowS - start) : 0;
            AddRow(&s, kListXeo, constellation, id, static_cast<uint32_t>(end - nowS), age,
                   static_cast<uint32_t>(clock[id - 1]));
            // The need is cleared even if the list was full and the row was refused.
            ClearNeed(&s, constellation, id);
        }
    };
    LxPeAlmMgr& alm = GetAlmMgr();
    auto almRows = [&](uint32_t constellation, uint32_t count) {
        for (uint32_t id = 1; id <= count; ++id) {
            LxPeAlmanac a;
            // The older almanac is tried only when the current one is missing.
            if (alm.GetAlmanac(constellation, id, &a, true) == 0 &&
                alm.GetOldAlmanac(constellation, id, &a, true) == 0) {
                continue;
            }
            // SBAS almanacs get a fixed age of one week and a fixed expiry in place of calculated
            // ones.
            int32_t age = kSbasAlmAgeS;
            uint32_t expires = kSbasAlmExpiresS;
            if (constellation != LX_GNSS_SBAS) {
                age = alm.GetAlmAgeSec(a);
                // An almanac 604800 s old has 15173663 s left. Past the age limit the row stays
                // listed with an invalid expiry.
                expires =
                    age <= kAlmMaxAgeS ? static_cast<uint32_t>(kSbasAlmExpiresS - age) : kInvalid;
            }
            AddRow(&s, kListAlm, constellation, id, expires, age);
            // An elevation result of -90 means no aid is requested for the satellite. An almanac
            // alone does not clear a need; this test also takes a user position and a valid age.
            if (havePos && age != static_cast<int32_t>(kInvalid) &&
                alm.ApproxElevation(a, age, userEcef) == -90) {
                ClearNeed(&s, constellation, id);
            }
        }
    };

    ephRows(gpsEph_, LX_GNSS_GPS, 32);
    xeoRows(&gpsEph_, LX_GNSS_GPS);
    almRows(LX_GNSS_GPS, 32);
    for (uint8_t slot = 1; slot <= 24; ++slot) {
        // Slots without a known frequency channel are skipped and stay marked as needed.
        if (links_.glnSvStatus == nullptr || links_.glnEph == nullptr ||
            links_.glnSvStatus->OsnToFcn(slot) == LxPeGlnSvStatusMgr::kNoChannel) {
            continue;
        }
        bool held = false;
        const uint32_t age = links_.glnEph->GetAgeSec(slot, &held);
        if (held) {
            // The row's age is counted from half an hour before the reference, as for ephemerides:
            // age 600 gives 1200 s left and a row age of 2400.
            AddRow(&s, kListBe, LX_GNSS_GLONASS, slot, kGlnsValidityS - age,
                   static_cast<int32_t>(kGlnsValidityS + age));
            ClearNeed(&s, LX_GNSS_GLONASS, slot);
        }
    }
    xeoRows(links_.glnEph, LX_GNSS_GLONASS);
    almRows(LX_GNSS_GLONASS, 24);
    if (links_.waas != nullptr) {
        LxSet96 broadcast;
        links_.waas->GetGeoSets(&broadcast, nullptr, nullptr);
        for (uint32_t index = 1; index <= 19; ++index) {
            if (broadcast.IsNotMember(index) != 0) {
                continue;
            }
            // Membership of the broadcast set is enough to clear the need, even if no ephemeris
            // row follows.
            ClearNeed(&s, LX_GNSS_SBAS, index);
            // Ephemeris rows use the index plus 32, while the need mask uses the plain index:
            // index 1 is listed as 33 but clears bit 0.
            const uint32_t left =
                links_.waas->GetGeoEphRemainingSec(static_cast<uint8_t>(index + 32));
            if (left > 0 && left != kInvalid) {
                AddRow(&s, kListBe, LX_GNSS_SBAS, index + 32, left,
                       static_cast<int32_t>(LxPeWaasMgr::kValidityS - left));
            }
        }
    }
    almRows(LX_GNSS_SBAS, 19);
    ephRows(qzssEph_, LX_GNSS_QZSS, 5);
    xeoRows(&qzssEph_, LX_GNSS_QZSS);
    almRows(LX_GNSS_QZSS, 5);

    // Only listed GPS broadcast or assistance ephemerides count towards this minimum; long-term
    // orbits do not.
    if (gpsRows < kMinGpsRows) {
        s.flags |= LxAsstStatus::kFlagN;
    }
    // This applies to a filter position too: 3600 s is still accepted, while 3601 s or an unknown
    // age raises the request.
    if (s.posAgeSec < 0 || s.posAgeSec >= kPosMaxAgeS) {
        s.flags |= LxAsstStatus::kFlagP;
    }
    // Must follow the tests above, because this flag sums up the others.
    if ((s.flags & (LxAsstStatus::kFlagP | LxAsstStatus::kFlagN | LxAsstStatus::kFlagT)) != 0) {
        s.flags |= LxAsstStatus::kFlagA;
    }
    // The mask is printed inverted, so a set bit is a GPS satellite that is not needed.
    lxpe_Log(kZoneSummary, "<lxAid> REQUEST NAV 0x%lx  %d  0x%lx\n",
             static_cast<unsigned long>(s.flags), static_cast<int>(gpsRows),
             static_cast<unsigned long>(~s.needMask[0]));
}

void LxPeAsstMgr::LogAsstStatus(const char* request, const char* callback,
                                const LxAsstStatus& s) const {
    // Letter i stands for flag bit i, in upper case when set. Flags 0x5 print as ApNtm.
    static constexpr char kLetters[] = {'A', 'P', 'N', 'T', 'M'};
    char flags[6];
    for (uint32_t i = 0; i < 5; ++i) {
        const bool on = (s.flags & (1u << i)) != 0;
        flags[i] = on ? kLetters[i] : static_cast<char>(kLetters[i] - 'A' + 'a');
    }
    flags[5] = '\0';
    lxpe_Log(kZoneRow, "<lxAid> REQUEST(%s,%s) {%c%c%c%c%c}\n", request, callback, flags[0],
             flags[1], flags[2], flags[3], flags[4]);
    // The hex widths of 8, 5, 6 and 1 digits fit the masks in kNeedWidths.
    lxpe_Log(kZoneRow, "<lxAid> need  %08lx.%05lx.%06lx.%lx\n",
             static_cast<unsigned long>(s.needMask[0]), static_cast<unsigned long>(s.needMask[1]),
             static_cast<unsigned long>(s.needMask[2]), static_cast<unsigned long>(s.needMask[3]));
    lxpe_Log(kZoneRow, "<lxAid> OSC %ld+/-%huppb\n", static_cast<long>(s.oscOffsetPpb),
             s.oscUncPpb);
    char age[32];
    LxFormatSignedAge(age, sizeof(age), s.posAgeSec);
    lxpe_Log(kZoneRow, "<lxAid> LLA %.6f,%.6f,%.1f +/-%.1fm(H) %.1fm(V) %s\n", s.latDeg, s.lonDeg,
             s.altM, s.horizontalUncM, s.verticalUncM, age);
    lxpe_Log(kZoneRow, "<lxAid> TIME %huw:%lums +/-%luus\n", s.time.week,
             static_cast<unsigned long>(s.time.msOfWeek), static_cast<unsigned long>(s.time.uncUs));
    // Orbit data is printed before almanacs. BuildAsstStatus adds no rows to list 3, so after it
    // that list prints with a count of 0.
    static constexpr uint32_t kOrder[] = {kListBe, kListXeo, 3, kListAlm};
    for (uint32_t list : kOrder) {
        const LxAidList& l = s.lists[list];
        char line[256];
        int n = lxutl_snprintf(line, sizeof(line), "<lxAid> %s[%d]", LxAidSourceToString(l.source),
                               static_cast<int>(l.count));
        // 0xFF differs from the constellations listed here, so the first row prints its
        // constellation name after the list header.
        uint32_t constellation = 0xFF;
        uint32_t inLine = 0;
        for (uint32_t i = 0; i < l.count && i < LxAidList::kMaxEntries; ++i) {
            const LxAidEntry& e = l.entries[i];
            // A line ends when the constellation changes or after 15 ids, which add at most 60
            // characters. Twenty rows of one constellation and three of the next print as lines of
            // 15, 5 and 3.
            if (e.constellation != constellation || inLine == 15) {
                if (e.constellation != constellation && inLine != 0) {
                    lxpe_Log(kZoneRow, "%s\n", line);
                    n = lxutl_snprintf(line, sizeof(line), "<lxAid> +");
                } else if (inLine == 15) {
                    lxpe_Log(kZoneRow, "%s\n", line);
                    n = lxutl_snprintf(line, sizeof(line), "<lxAid> +");
                }
                // A line that merely continues the same constellation does not repeat its name.
                if (e.constellation != constellation) {
                    n += lxutl_snprintf(line + n, sizeof(line) - n, " %s",
                                        LxGnssToString(e.constellation));
                }
                constellation = e.constellation;
                inLine = 0;
            }
            n += lxutl_snprintf(line + n, sizeof(line) - n, " %d", e.id);
            ++inLine;
        }
        // Prints the last unfinished line, or just the header when the list is empty.
        lxpe_Log(kZoneRow, "%s\n", line);
    }
    lxpe_Log(kZoneRow, "</lxAid>\n");
}
