/*
 * Writes a one-time log report on how the receiver reached its first fix, and computes the
 * position source bits for a solution. The report first judges the initial time, frequency and
 * position, then counts the visible satellites that have orbit data; those results choose the
 * start type. The start type in turn decides whether a wait for orbit decoding is added to the
 * expected time, which is then set against the actual one. The source bits are separate from the
 * report: they depend on the verification state in posSrc_, which the computation also updates for
 * later calls.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeKF.h"

namespace {

constexpr uint8_t kZone = 14;
constexpr uint8_t kZoneLast = 13;
constexpr uint8_t kZoneSrc = 111;
// Limits for a good initial time (60 s), frequency and position (100 km). The comparisons are
// strict, so a value equal to its limit fails.
constexpr double kGoodTimeUncUs = 60000000.0;
constexpr int kGoodFreqUncPpb = 1000;
constexpr double kGoodPosErrM = 100000.0;

// Indexed by utcSource; entry 0 also serves for values of 6 and above.
const char* const kUtcSources[6] = {"Invalid",   "Hardcoded", "GLNS Model",
                                    "GPS Model", "NVRAM",     "SigMeas"};

// Expected wait (s) from enough satellites to decoded orbit data, by the
// phase (s) of the 30-second data frame.
constexpr uint8_t kGpsWait[30] = {18, 35, 34, 33, 32, 31, 30, 35, 34, 33, 32, 31, 30, 35, 34,
                                  33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19};
// Phase plus wait comes to an even second from 34 to 40: phase 5 waits 31 s and ends at 36, phase
// 20 waits 20 s and ends at 40. Phase 0 waits 10 s, the same end point as 40 taken modulo 30.
constexpr uint8_t kGlnsWait[30] = {10, 33, 34, 33, 30, 31, 30, 31, 30, 31, 30, 29, 28, 27, 26,
                                   25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11};

// The zone check skips only the formatting; arguments are still evaluated at the call, so they
// should have no side effects.
template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

}  // namespace

// The names must match the strings of StartType exactly. "Cold" is not in the table and gives 0,
// as does an unknown name. A null name is not handled.
uint32_t LxPeKF::StartTypeCode(const char* name) {
    static constexpr struct {
        const char* name;
        uint32_t code;
    } kCodes[] = {{"WarmWithOrbits", 1}, {"Warm", 2}, {"Hot", 3}};
    for (const auto& c : kCodes) {
        if (std::strcmp(name, c.name) == 0) {
            return c.code;
        }
    }
    return 0;
}

// The first matching rule wins, so four broadcast sets give "Hot" whatever the other counts are.
// The counts are not added together: three broadcast, three nXeo and three nRuxe still give
// "Warm".
const char* LxPeKF::StartType(bool timeOk, bool freqOk, bool posOk, int nBroadcast, int nXeo,
                              int nRuxe) {
    if (!timeOk || !freqOk || !posOk) {
        return "Cold";
    }
    if (nBroadcast >= 4) {
        return "Hot";
    }
    if (nRuxe >= 4 || nXeo >= 4) {
        return "WarmWithOrbits";
    }
    return "Warm";
}

// Does nothing until the first fix record is written, and nothing again after one complete run; in
// both cases *result is left untouched. The report is built in a local copy, because later steps
// read the flags and counts set by earlier ones.
void LxPeKF::InitialDataAnalysis(const LxPeKfTtffInputs& in, LxPeKfTtffResult* result) {
    if (analysisDone_ != 0 || in.firstFixWritten == 0) {
        return;
    }
    LxPeKfTtffResult r;
    // Without a converter the LMS value itself stands in for the time of week, so the phases below
    // are then relative to LMS 0.
    auto tow = [&in](uint32_t lms) -> uint32_t {
        return in.towOf != nullptr ? in.towOf(lms) : lms;
    };
    Log(kZone, "LxPeManager::Initial data analysis  v2.0\n");
    // Current time and the filter's drift.
    double towNow = in.towS;
    const double drift = skf_.clockDrift / kLightM;
    const double p66 = KfP(6, 6);
    // A negative variance is clamped to zero, since its square root would be NaN.
    const double driftUncPpb = std::sqrt(p66 > 0.0 ? p66 : 0.0) / kLightM * 1e9;
    Log(kZone, " Current Time:  LMS:%lu GPS:%d %.9f Unc:%.9f(s) Drift:%.3f(s/s) Unc: %.1f(ppb)\n",
        static_cast<unsigned long>(in.lmsNow), static_cast<int>(in.week), towNow, drift,
        drift * 1e9, driftUncPpb);
    Log(kZone, "         TTFF:  LMS:%lu ReqMs:%lu\n",
        static_cast<unsigned long>(in.firstPublished.lms), static_cast<unsigned long>(in.reqMs));

    if (in.initTimeAvailable != 0 && in.initLms != 0xFFFFFFFFu) {
        // Time of week projected back to the moment of initLms. The signed difference survives a
        // wrap of the millisecond counter, and the drift corrects the elapsed time.
        const double b =
            towNow - static_cast<int32_t>(in.lmsNow - in.initLms) * 0.001 * (1.0 - drift);
        // The error is folded into half a week either side of zero, so a week rollover doesn't
        // look like a huge error. With b = 10 s and an initial time of 604790 s, the raw 604780
        // becomes -20 s.
        double err = (in.initTowMs - in.initCorrectionMs) * 0.001 - b;
        if (err > 302400.0) {
            err -= 604800.0;
        } else if (err <= -302400.0) {
            err += 604800.0;
        }
        if (b < 0.0) {
            towNow += 604800.0;
        }
        // The floating-point uncertainty wins when positive; otherwise the integer one is used.
        // Both are in microseconds.
        const double unc = in.initUncUsD > 0.0 ? in.initUncUsD : static_cast<double>(in.initUncUs);
        r.timeOk = unc < kGoodTimeUncUs;
        Log(kZone, "    Init Time:  Sleep Time:%2lu(s) Err:%+12.9f(s) Init Unc:%8.6f(s)\n",
            static_cast<unsigned long>(in.sleepS), err, unc * 1e-6);
    } else {
        Log(kZone, "    Init Time:  was not available\n");
    }

    if (in.initFreqValid != 0) {
        r.freqOk = in.freqUncPpb < kGoodFreqUncPpb;
        // The week difference keeps the age right across a rollover: set at 604000 s of the
        // previous week and read at 100 s, the age is 900 s.
        const double age =
            (towNow - in.freqMs * 0.001) + (static_cast<double>(in.week) - in.freqWeek) * 604800.0;
        Log(kZone, "    Init Freq:  Age:%.1f(s) Err:%.3f(ppb) Init Unc:%d(ppb)\n", age,
            in.freqOffsetPpb - drift * 1e9, static_cast<int>(in.freqUncPpb));
    } else {
        Log(kZone, "    Init Freq:  was not available\n");
    }

    const LxPeKfConfig& c = config_;
    const bool history = c.historyCount > 0;
    // A newest entry of 1000 s or older counts as not available, unless it came from AGPS, which
    // has no age limit here.
    const bool late =
        c.history[0].ageS >= 1000u && c.history[0].source != LxPeAsstPosMgr::FROM_AGPS;
    if (history && !late) {
        LxPeNed d{};
        const LxPeKfInitPos& ref = c.refSnapshot.initPos;
        lxpe_LlaDiffLocal(&d, LxPeLla{skf_.rt.lla[0], skf_.rt.lla[1], skf_.rt.lla[2]},
                          LxPeLla{ref.latDeg, ref.lonDeg, ref.altM}, 0);
        // Only the horizontal distance decides posOk; the vertical error is logged further down
        // but not judged.
        const double err = std::sqrt(d.north * d.north + d.east * d.east);
        r.posOk = err < kGoodPosErrM;
        Log(kZone, "    Init Position:  Age:%lu(s)   NumAssists:%d\n",
            static_cast<unsigned long>(in.snapshotAgeS), c.historyCount);
        const LxPeKfAltAsst& alt = c.refSnapshot.altAsst;
        Log(kZone, "        HorzErr:%.1f(m) HorzUnc:%.0f(m) PosSrc:%d\n", err,
            static_cast<double>(ref.horizontalUncM), static_cast<int>(ref.mode));
        Log(kZone, "        VertErr:%.1f(m) VertUnc:%.0f(m) RawVertUnc:%.0f(m) Src:%d\n",
            skf_.rt.lla[2] - alt.altM, static_cast<double>(alt.sigmaM),
            static_cast<double>(alt.spread), static_cast<int>(alt.source));
    } else {
        Log(kZone, "    Init Position:  was not available\n");
    }
    Log(kZone, "    Init SV Orbital Data:\n");

    // Visible SVs: one 6-character column each.
    LxSet96 visible;
    // columns[i] holds the satellite shown in column i, so all rows line up. The text buffers have
    // room for six characters per column plus the terminator.
    uint8_t columns[LxPeKfTtffInputs::kMaxVisible] = {};
    char header[6 * LxPeKfTtffInputs::kMaxVisible + 1] = {};
    char elev[6 * LxPeKfTtffInputs::kMaxVisible + 1] = {};
    int nVisible = 0;
    const int aidCount =
        in.aidCount < LxPeKfTtffInputs::kMaxVisible ? in.aidCount : LxPeKfTtffInputs::kMaxVisible;
    for (int i = 0; i < aidCount; ++i) {
        const uint8_t sv = in.aidSv[i];
        // IsNotMember returns 0 for a member, so the last test drops duplicates. The range test
        // comes first, so only numbers 1 to 70 reach the set.
        if (sv == 0 || sv > 70 || in.aidElevationDeg[i] < 1.0 || visible.IsNotMember(sv) == 0) {
            continue;
        }
        visible.Add(sv);
        columns[nVisible] = sv;
        int number = sv;
        char letter = 'G';
        // Turns the internal number into a letter and a number within its system: 54 becomes R03,
        // 66 becomes Q01, and 1 to 32 stay as G.
        if (sv >= 33 && sv <= 51) {
            letter = 'S';
            number = sv - 32;
        } else if (sv >= 52 && sv <= 65) {
            letter = 'R';
            number = sv - 51;
        } else if (sv >= 66) {
            letter = 'Q';
            number = sv - 65;
        }
        char cell[16];
        std::snprintf(cell, sizeof(cell), "  %c%02d ", letter, number % 100);
        std::memcpy(header + 6 * nVisible, cell, 6);
        // The remainder keeps the cell at six characters, the fixed width that memcpy copies
        // without the terminator.
        std::snprintf(cell, sizeof(cell), "%5d ", static_cast<int>(in.aidElevationDeg[i]) % 1000);
        std::memcpy(elev + 6 * nVisible, cell, 6);
        ++nVisible;
    }
    r.visible = nVisible;
    Log(kZone, "                Visible SVs: %s\n", header);
    Log(kZone, "                  Elev(deg): %s\n", elev);
    // Fills one table row and returns how many visible satellites have data in src; satellites
    // outside the columns are not counted. The sign and size of scale set the printed unit: 7200 s
    // with -1/3600 prints as -2.0. Cells longer than six characters are cut.
    auto row = [&](const LxPeKfTtffOrbits& src, double scale, char* text) {
        int n = 0;
        for (int i = 0; i < nVisible; ++i) {
            std::memcpy(text + 6 * i, "   -- ", 6);
            const uint8_t sv = columns[i];
            if (src.svs.IsNotMember(sv) == 0) {
                char cell[32];
                std::snprintf(cell, sizeof(cell), "%+5.1f ",
                              static_cast<double>(static_cast<float>(src.valueS[sv] * scale)));
                std::memcpy(text + 6 * i, cell, 6);
                ++n;
            }
        }
        text[6 * nVisible] = '\0';
        return n;
    };
    char text[6 * LxPeKfTtffInputs::kMaxVisible + 1] = {};
    r.nBroadcast = row(in.broadcast, -1.0 / 3600.0, text);
    Log(kZone, "     Broadcast Eph Age(hrs): %s\n", text);
    r.nXeo = row(in.xeo, 1.0 / 86400.0, text);
    Log(kZone, "          GPS Xeo Age(days): %s\n", text);
    Log(kZone, "         GLNS Xeo Age(days): %s\n", text);
    r.nRuxe = row(in.ruxe, -1.0 / 86400.0, text);
    Log(kZone, "             Ruxe Age(days): %s\n", text);
    // Needs the three flags and the three row counts above, so it can't move up. The name goes
    // into the result and its code into startType_.
    r.startType = StartType(r.timeOk, r.freqOk, r.posOk, r.nBroadcast, r.nXeo, r.nRuxe);
    startType_ = StartTypeCode(r.startType);

    Log(kZone, "TTFF Analysis:\n");
    Log(kZone, "           Type of Start: %s\n", r.startType);
    Log(kZone, "       GPS Time of LMS 0: Week:%4hu Tow:%10.3f\n", in.lms0Week,
        in.lms0TowMs * 0.001);
    Log(kZone, "      GLNS Time of LMS 0: N4:%d Nt:%4d Tod:%9.3f\n", in.lms0N4, in.lms0Nt,
        in.lms0TodMs * 0.001);
    Log(kZone, "       UTC Time of LMS 0: %04d/%02d/%02d %02d:%02d:%06.3lf  UTC Offset(s):%+.0f\n",
        in.utcDate[0], in.utcDate[1], in.utcDate[2], in.utcDate[3], in.utcDate[4], in.utcSeconds,
        in.utcOffsetMs * 0.001);
    Log(kZone, "           GPS MinSv LMS:%6lu\n", static_cast<unsigned long>(in.minGpsLms));
    Log(kZone, "          GLNS MinSv LMS:%6lu\n", static_cast<unsigned long>(in.minGlnsLms));
    Log(kZone, "          GNSS MinSv LMS:%6lu\n", static_cast<unsigned long>(in.minAllLms));
    Log(kZone, "       Fix/Accuracy Data:\n");
    Log(kZone, "  # Unpub fixes before 1st Fix:%d\n", static_cast<int>(in.unpublished));
    // A null list prints no lines, whatever in.listed says.
    for (int i = 0; in.fixes != nullptr && i < in.listed; ++i) {
        Log(kZone, "                Unpub fix #%2d: LMS:%6lu EA_m:%6.1lf AccMask:%4lu\n", i + 1,
            static_cast<unsigned long>(in.fixes[i].lms), in.fixes[i].eaM,
            static_cast<unsigned long>(in.fixes[i].accMaskM));
    }
    Log(kZone, "             1st Published Fix: LMS:%6lu EA_m:%6.1lf AccMask:%4lu\n",
        static_cast<unsigned long>(in.firstPublished.lms), in.firstPublished.eaM,
        static_cast<unsigned long>(in.firstPublished.accMaskM));
    Log(kZone, "    UTC Offset known LMS:%6lu  Source:%s\n",
        static_cast<unsigned long>(in.utcKnownLms),
        kUtcSources[in.utcSource < 6 ? in.utcSource : 0]);

    bool gps = false;
    bool glns = false;
    // Numbers 33 to 51 count for neither system, and a fix with no match at all is reported as
    // "GPS".
    for (int sv = 1; sv <= 65; ++sv) {
        if (in.firstFixSvs.IsNotMember(static_cast<uint32_t>(sv)) == 0) {
            gps = gps || sv <= 32;
            glns = glns || sv >= 52;
        }
    }
    r.actualGnss = gps && glns ? "GNSS" : (glns ? "GLNS" : "GPS");
    Log(kZone, "           GNSS of Start: %s\n", r.actualGnss);
    // Expected time to first fix, all in LMS milliseconds.
    const int64_t bGps = in.gpsSubframeLms == 0 ? 0
                                                : static_cast<int64_t>(in.gpsSubframeLms) - 5000 -
                                                      tow(in.gpsSubframeLms) % 1000;
    // Steps back one second and drops the millisecond part of the time of week: 12345 with a time
    // ending in 345 gives 11000. Zero means nothing was decoded and stays zero.
    const int64_t bGln = in.glnsStringLms == 0 ? 0
                                               : static_cast<int64_t>(in.glnsStringLms) - 1000 -
                                                     tow(in.glnsStringLms) % 1000;
    // Phases are whole seconds, rounded up, within a 30-second frame; the GLNS ones are shifted by
    // a further 15 s. A time of 61200 ms gives phase 2 for GPS and 17 for GLNS.
    const uint32_t pGps = ((tow(static_cast<uint32_t>(bGps)) + 999) / 1000) % 30;
    const uint32_t pGln = ((tow(static_cast<uint32_t>(bGln)) + 15999) / 1000) % 30;
    const uint32_t qGps = ((tow(in.minGpsLms) + 999) / 1000) % 30;
    const uint32_t qGln = ((tow(in.minGlnsLms) + 15999) / 1000) % 30;
    int64_t eGps = bGps;
    int64_t eGln = bGln;
    int64_t tGps = in.minGpsLms;
    int64_t tGln = in.minGlnsLms;
    // Index 4 tells "WarmWithOrbits" from "Warm", where it reads the terminator. Renaming the
    // start types would break this test.
    const bool withOrbits =
        r.startType[0] == 'H' || (r.startType[0] == 'W' && r.startType[4] == 'W');
    if (withOrbits) {
        r.expectedGnss = "GNSS";
    } else {
        eGps = bGps + 1000 * kGpsWait[pGps] + tow(in.minGpsLms) % 1000;
        // Satellite time plus table wait plus one second: 3000 ms at phase 5 gives 3000 + 31000 +
        // 1000 = 35000.
        tGps = static_cast<int64_t>(in.minGpsLms) + 1000 * kGpsWait[qGps] + 1000;
        eGln = bGln + 1000 * kGlnsWait[pGln] + tow(in.minGlnsLms) % 1000;
        tGln = static_cast<int64_t>(in.minGlnsLms) + 1000 * kGlnsWait[qGln] + 1000;
        r.expectedGnss = eGps > eGln ? "GLNS" : "GPS";
    }
    // trk becomes the earlier of the two systems, ignoring a GLNS value of zero, and is then
    // capped by minAllLms when that is set.
    int64_t trk = tGps;
    if (tGln > 0 && trk > tGln) {
        trk = tGln;
    }
    if (in.minAllLms != 0 && trk >= in.minAllLms) {
        trk = in.minAllLms;
    }
    const int64_t e = eGps < eGln ? eGps : eGln;
    // On a start with orbits, a system with nothing decoded leaves a zero, which makes the minimum
    // zero when the other is positive; the tracking estimate then takes over.
    r.expectedS = (e != 0 ? e : trk) * 0.001;
    r.actualS = in.firstFixLms * 0.001;
    r.trackS = trk * 0.001;
    Log(kZone,
        "     Expected Start Gnss: %s   Expected TTFF: %.1f Actual TTFF: %.1f  Delta: %.1f\n",
        r.expectedGnss, r.expectedS, r.actualS, r.actualS - r.expectedS);
    Log(kZone,
        "<TTFF_ANALYSIS>ExpStartGnss:%s, ActStartGnss:%s, ExpTtff:%4.1f, ActTtff:%4.1f, "
        "Delta:%+5.1f, ExpTtffTrk:%4.1f,\n",
        r.expectedGnss, r.actualGnss, r.expectedS, r.actualS, r.actualS - r.expectedS, r.trackS);
    const bool gpsTime = in.gpsTimeKnownLms != 0;
    Log(kZone,
        "<TTFF_ANALYSIS>SvsInFix:%2d, TimeFrom:%s,at:%4.1f, GpsMinSv:%4.1f, GlnsMinSv:%4.1f, "
        "GpsNavAvail:%4.1f, GlnsNavAvail:%4.1f, GpsPhase:%2d, GlnsPhase:%2d,\n",
        static_cast<int>(in.firstFixSvs.Count()), gpsTime ? "GPS " : "GLNS",
        (gpsTime ? in.gpsTimeKnownLms : in.glnsTimeKnownLms) * 0.001, in.minGpsLms * 0.001,
        in.minGlnsLms * 0.001, in.gpsNavLms * 0.001, in.glnsNavLms * 0.001, static_cast<int>(pGps),
        static_cast<int>(pGln));
    // The phase is turned into a number counted from 1: six seconds per GPS subframe, two per GLNS
    // string. Phase 13 gives subframe 3 and string 7.
    Log(kZone,
        "<TTFF_ANALYSIS>ExpGps1stSub:%d, ActGps1stSub:%lu, at:%4.1f, ExpGlns1stStr:%2d, "
        "ActGlns1stStr:%2lu, at:%4.1f\n",
        static_cast<int>((qGps + 6) / 6), static_cast<unsigned long>(in.gpsSubframeId),
        in.gpsSubframeLms * 0.001, static_cast<int>((qGln + 2) / 2),
        static_cast<unsigned long>(in.glnsStringNumber), in.glnsStringLms * 0.001);
    Log(kZone, "LxPeManager::End Initial data analysis\n");
    // Adding 500 rounds to the nearest second: 1499 ms prints 1, 1500 ms prints 2.
    Log(kZoneLast, "---SMART_LOGGING---<%s>---|%lu|\n", r.startType,
        static_cast<unsigned long>((in.reqMs + 500) / 1000));
    // Set even when result is null, so a call made just for the log also uses up the single run.
    analysisDone_ = 1;
    if (result != nullptr) {
        *result = r;
    }
}

// Fills three fields only; the caller supplies the rest. Call it before InitialDataAnalysis, which
// returns at once while firstFixWritten is 0.
void LxPeKF::GetFirstFixRecord(LxPeKfTtffInputs* in) const {
    in->firstFixWritten = firstFixWritten_;
    in->firstFixLms = firstFixRecLms_;
    in->firstFixSvs = firstFixRecSvs_;
}

// Returns the source bits and also changes posSrc_, so a second call in the same state can give a
// different answer. A nonzero override takes a short path that returns either 0 or 0x10000.
uint32_t LxPeKF::GetPosSrcFlags(uint32_t override) {
    LxPeKfPosSrcState& p = posSrc_;
    const bool extValid = links_.dr != nullptr && links_.dr->ExtPosValid();
    uint32_t f = p.extLocVerifState == 2 && !extValid ? 2u : 0u;
    if (override != 0) {
        if (!extValid && p.extLocVerifState != 2) {
            return 0;
        }
        // Rejects an external position that arrived over a second ago: at 5000, arrival 3999 is
        // refused and 4000 accepted. The lmsNow_ test keeps the subtraction from going below zero,
        // and extValid implies that dr is not null.
        if (extValid && p.extLocVerifState != 2 && lmsNow_ > 1000 &&
            static_cast<int32_t>((lmsNow_ - 1000) - links_.dr->GetExtPos().arrivalMs) > 0) {
            return 0;
        }
        // Before the first fix a result of 1 is kept rather than overwritten with 2; mayRecord
        // below applies the same rule.
        if (fixCount_ == 0 && p.extLocVerifResult == 1) {
            return 0x10000;
        }
        p.extLocVerifResult = 2;
        return 0x10000;
    }
    if (p.solutionPresent == 0) {
        return 0;
    }
    const uint32_t mask = config_.params.sensorUseMask;
    if (p.timeUsable != 0 && (p.nPr > 0 || p.nRr > 0 || p.fineTime > 0)) {
        if (!(mask != 0 && p.extLocUsed != 0)) {
            // After two fixes and with a zero mask, the threshold is one below minPr: with minPr
            // 5, three measurements set bit 1 and four set bit 2.
            const int t = (fixCount_ < 2 || mask != 0) ? p.minPrFirstFix : p.minPr - 1;
            f |= p.skfPrCount < t ? 1u : 2u;
        }
        // With a zero mask this return skips the altitude and external position steps, so their
        // state updates don't happen either.
        if (mask == 0) {
            return f;
        }
    }
    if (p.extAltValid != 0 && p.cAl > 0) {
        f |= p.extAltFirstStatus != 0 ? 8u : 16u;
    }
    // u is read before the state may be set to 1 below, so this call reports the old state and the
    // new one shows in the next call. At a fix count of 1, the recorded result can replace it.
    uint32_t u = p.extLocVerifState;
    if (fixCount_ == 1 && (p.extLocVerifResult == 1 || u == 0)) {
        u = p.extLocVerifResult;
        p.extLocVerifState = p.extLocVerifResult;
    }
    if (p.extLocPacked != 0 && p.cLoc > 0) {
        p.extLocVerifState = 1;
    }
    Log(kZoneSrc, "<SKFNAV> PosSrc: UseFlags 0x%x, packed %d cLoc %d\n", p.extLocVerifState,
        p.extLocPacked, p.cLoc);
    const bool mayRecord = !(fixCount_ == 0 && p.extLocVerifResult == 1);
    // Only one branch runs, in the order 2, 4, 1.
    if ((u & 2u) != 0) {
        f |= 0x10000;
        if (mayRecord) {
            p.extLocVerifResult = 2;
        }
    } else if ((u & 4u) != 0) {
        f |= 0x8000;
        if (mayRecord) {
            p.extLocVerifResult = 4;
        }
    } else if ((u & 1u) != 0) {
        f |= 4;
        p.extLocVerifResult = 1;
        p.extLocVerifState = 1;
    }
    // Removes the bit from the returned word only; the state and result recorded above stay.
    if (p.verifiedByTime != 0) {
        f &= ~4u;
    }
    if (p.holdPacked != 0) {
        f |= 0x220;
    }
    return f;
}

// Returns 1 when a word was produced, or 0 with *word cleared when the sensor mask is zero. Slow
// motion changes only bit 0x100 of the word.
uint32_t LxPeKF::GetPosSrcWord(uint32_t* word) const {
    *word = 0;
    if (config_.params.sensorUseMask == 0) {
        return 0;
    }
    *word = posSrc_.drSlowMotion != 0 ? 0x33F4u : 0x32F4u;
    return 1;
}
