#include <cmath>

#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeKF.h"

namespace {

constexpr uint8_t kZone = 14;
constexpr uint8_t kZoneLast = 13;
constexpr uint8_t kZoneSrc = 111;
constexpr double kGoodTimeUncUs = 60000000.0;
constexpr int kGoodFreqUncPpb = 1000;
constexpr double kGoodPosErrM = 100000.0;

// Expected wait (s) from enough satellites to decoded orbit data, by the
// phase (s) of the 30-second data frame.
constexpr uint8_t kGpsWait[30] = {18, 35, 34, 33, 32, 31, 30, 35, 34, 33, 32, 31, 30, 35, 34,
                                  33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19};
constexpr uint8_t kGlnsWait[30] = {10, 33, 34, 33, 30, 31, 30, 31, 30, 31, 30, 29, 28, 27, 26,
                                   25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11};

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

int CountIn(const LxSet& visible, const LxSet& source) {
    int n = 0;
    for (int sv = 1; sv <= 70; ++sv) {
        if (visible.IsNotMember(static_cast<uint32_t>(sv)) == 0 &&
            source.IsNotMember(static_cast<uint32_t>(sv)) == 0) {
            ++n;
        }
    }
    return n;
}

}  // namespace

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

void LxPeKF::InitialDataAnalysis(const LxPeKfTtffInputs& in, LxPeKfTtffResult* result) {
    if (analysisDone_ != 0 || in.firstFixWritten == 0) {
        return;
    }
    LxPeKfTtffResult r;
    auto tow = [&in](uint32_t lms) -> uint32_t {
        return in.towOf != nullptr ? in.towOf(lms) : lms;
    };
    Log(kZone, "LxPeManager::Initial data analysis  v2.0\n");
    Log(kZone, "         TTFF:  LMS:%lu ReqMs:%lu\n", static_cast<unsigned long>(in.firstFixLms),
        static_cast<unsigned long>(in.reqMs));
    bool timeOk = false;
    if (in.initTimeAvailable != 0) {
        timeOk = in.initTimeUncUs < kGoodTimeUncUs;
        Log(kZone, "    Init Time:  Sleep Time:%2lu(s) Err:%+12.9f(s) Init Unc:%8.6f(s)\n", 0ul,
            in.initTimeErrS, in.initTimeUncUs * 1e-6);
    } else {
        Log(kZone, "    Init Time:  was not available\n");
    }
    bool freqOk = false;
    if (in.initFreqValid != 0) {
        freqOk = in.initFreqUncPpb < kGoodFreqUncPpb;
    } else {
        Log(kZone, "    Init Freq:  was not available\n");
    }
    bool posOk = false;
    if (in.initPosAvailable != 0) {
        posOk = in.initPosErrM < kGoodPosErrM;
    } else {
        Log(kZone, "    Init Position:  was not available\n");
    }
    const int nBe = CountIn(in.visible, in.broadcast);
    const int nXeo = CountIn(in.visible, in.xeo);
    const int nRuxe = CountIn(in.visible, in.ruxe);
    r.startType = StartType(timeOk, freqOk, posOk, nBe, nXeo, nRuxe);
    Log(kZone, "TTFF Analysis:\n");
    Log(kZone, "           Type of Start: %s\n", r.startType);

    bool gps = false;
    bool glns = false;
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
    const int64_t bGln = in.glnsStringLms == 0 ? 0
                                               : static_cast<int64_t>(in.glnsStringLms) - 1000 -
                                                     tow(in.glnsStringLms) % 1000;
    const uint32_t pGps = ((tow(static_cast<uint32_t>(bGps)) + 999) / 1000) % 30;
    const uint32_t pGln = ((tow(static_cast<uint32_t>(bGln)) + 15999) / 1000) % 30;
    const uint32_t qGps = ((tow(in.minGpsLms) + 999) / 1000) % 30;
    const uint32_t qGln = ((tow(in.minGlnsLms) + 15999) / 1000) % 30;
    int64_t eGps = bGps;
    int64_t eGln = bGln;
    int64_t tGps = in.minGpsLms;
    int64_t tGln = in.minGlnsLms;
    const bool withOrbits =
        r.startType[0] == 'H' || (r.startType[0] == 'W' && r.startType[4] == 'W');
    if (withOrbits) {
        r.expectedGnss = "GNSS";
    } else {
        eGps = bGps + 1000 * kGpsWait[pGps] + tow(in.minGpsLms) % 1000;
        tGps = static_cast<int64_t>(in.minGpsLms) + 1000 * kGpsWait[qGps] + 1000;
        eGln = bGln + 1000 * kGlnsWait[pGln] + tow(in.minGlnsLms) % 1000;
        tGln = static_cast<int64_t>(in.minGlnsLms) + 1000 * kGlnsWait[qGln] + 1000;
        r.expectedGnss = eGps > eGln ? "GLNS" : "GPS";
    }
    int64_t trk = tGps;
    if (tGln > 0 && trk > tGln) {
        trk = tGln;
    }
    if (in.minAllLms != 0 && trk >= in.minAllLms) {
        trk = in.minAllLms;
    }
    const int64_t e = eGps < eGln ? eGps : eGln;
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
    Log(kZone, "LxPeManager::End Initial data analysis\n");
    Log(kZoneLast, "---SMART_LOGGING---<%s>---|%lu|\n", r.startType,
        static_cast<unsigned long>((in.reqMs + 500) / 1000));
    analysisDone_ = 1;
    if (result != nullptr) {
        *result = r;
    }
}

uint32_t LxPeKF::GetPosSrcFlags(uint32_t override) {
    LxPeKfPosSrcState& p = posSrc_;
    const bool extValid = links_.dr != nullptr && links_.dr->ExtPosValid();
    uint32_t f = p.extLocVerifState == 2 && !extValid ? 2u : 0u;
    if (override != 0) {
        if (!extValid && p.extLocVerifState != 2) {
            return 0;
        }
        if (extValid && p.extLocVerifState != 2 && lmsNow_ > 1000 &&
            static_cast<int32_t>((lmsNow_ - 1000) - links_.dr->GetExtPos().arrivalMs) > 0) {
            return 0;
        }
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
            const int t = (fixCount_ < 2 || mask != 0) ? p.minPrFirstFix : p.minPr - 1;
            f |= p.skfPrCount < t ? 1u : 2u;
        }
        if (mask == 0) {
            return f;
        }
    }
    if (p.extAltValid != 0 && p.cAl > 0) {
        f |= p.extAltFirstStatus != 0 ? 8u : 16u;
    }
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
    if (p.verifiedByTime != 0) {
        f &= ~4u;
    }
    if (p.holdPacked != 0) {
        f |= 0x220;
    }
    return f;
}

uint32_t LxPeKF::GetPosSrcWord(uint32_t* word) const {
    *word = 0;
    if (config_.params.sensorUseMask == 0) {
        return 0;
    }
    *word = posSrc_.drSlowMotion != 0 ? 0x33F4u : 0x32F4u;
    return 1;
}
