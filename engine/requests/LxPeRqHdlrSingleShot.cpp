/*
 * Decides when a single position request is answered and with what. SetFixReport copies each
 * report into own_ and tests it against an accuracy mask that depends on elapsed time, marking it
 * invalid if it is too coarse; GetFixReport hands that copy out. SetFixStatus and SendNmea then
 * answer with fixes or sentences once a fix is accepted or responseTimeout_ is set, and both
 * record their decision in fixAccepted_. Cleanup reads that flag to end the request. currentMask_
 * carries the mask from one report to the next.
 */
#include "engine/requests/LxPeRqHdlrSingleShot.h"

#include <cstring>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxRequest.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/requests/LxPeNmeaGen.h"

namespace {

constexpr uint8_t kZoneFix = 14;
constexpr uint8_t kZoneDone = 13;

const char* StartTypeName(uint32_t type) {
    static const char* const kNames[] = {"Cold", "WarmWithAsst", "Warm", "Hot"};
    return type < 4 ? kNames[type] : "Unknown";
}

}  // namespace

LxPeRqHdlrSingleShot::LxPeRqHdlrSingleShot(LxRequest* request, uint32_t now, uint16_t id,
                                           LxPeNmeaGen* nmea, const LxPeRqHdlrLinks& links,
                                           LxPeKF* kfMask)
    : LxPeRqHdlr(request, now, id, nmea),
      time_(links.time),
      refPos_(links.refPos),
      kf_(links.kf),
      kfMask_(kfMask) {
    // own_ must be cleared first because it serves as the report below: being invalid, it leads
    // SetFixStatus to try an aged fix. responseTimeout_ has to be set before that call, or it
    // would return without answering, and done_ after it, since a done handler ignores reports.
    own_.Clear();
    if (request_ != nullptr && request_->timeoutSec == 0) {
        // Asked for whatever is at hand: answered here, before any epoch.
        responseTimeout_ = 1;
        SetFixStatus(&own_);
        done_ = 1;
    }
}

int32_t LxPeRqHdlrSingleShot::GetAccuracyMask(uint32_t hostFlag, int32_t* accuracy) {
    const int32_t a = request_ != nullptr ? request_->accuracyM : 0;
    // The relaxed mask is never tighter than the request: an accuracy of 50 m gives 400 m, one of
    // 1000 m stays 1000 m. It is set before TimedAccuracyMask, which reads it.
    relaxedMask_ = a > kRelaxedMaskM ? a : kRelaxedMaskM;
    if (accuracy != nullptr) {
        *accuracy = a;
    }
    // With hostFlag set only the request's timeout matters: the asked accuracy applies until it is
    // due, then the relaxed one. The filter and the accuracy levels are not consulted.
    if (hostFlag != 0) {
        const int32_t t = request_ != nullptr ? request_->timeoutSec : 0;
        return IsPeriodDue(t, GetReqElapsedTimeMs(), 0) ? relaxedMask_ : a;
    }
    return TimedAccuracyMask(a);
}

int32_t LxPeRqHdlrSingleShot::TimedAccuracyMask(int32_t a) {
    // Once a fix has been turned down at the relaxed mask, that mask stays in force without being
    // worked out again, until SetFixReport accepts a fix and puts the asked accuracy back.
    if (currentMask_ == relaxedMask_) {
        return currentMask_;
    }
    const int32_t t = request_ != nullptr ? request_->timeoutSec : 0;
    const uint32_t e = GetReqElapsedTimeMs();
    uint16_t slack = 0;
    // Asked as the periodic handler asks it before its first accepted fix
    // (none accepted, the second value set): the filter then holds a fix
    // back only while it is young and uses fewer than 6 pseudoranges. Asked
    // without that value, it holds back every fix while fewer than 8 are in
    // use, so a receiver whose valid ephemerides cover 4 to 7 satellites
    // waited out its whole response time before its first fix.
    const bool relax = kfMask_ != nullptr && kfMask_->CheckRelaxAccyMask(e, &slack, 0, 1);
    // A true answer from the filter gives mask 0, which turns down every fix with an estimated
    // accuracy of more than about 0.01 m and so holds fixes back.
    int32_t result = relax ? 0 : a;
    int32_t candidate = relaxedMask_;
    const uint32_t startType = kf_ != nullptr ? kf_->GetStartType() : 0;
    // Without an accuracy of its own the request is judged by its accuracy levels: the first level
    // applies until the threshold from AccuracyByElapsed is due, then the level chosen for the
    // elapsed time.
    if (a == LxRequest::kNoAccuracy && request_ != nullptr) {
        result = request_->accuracyLevelsM[0];
        candidate = result;
        uint32_t e2 = e;
        uint32_t firstLms = 0;
        // Time before the first measurement does not count: 20000 ms into the request, with the
        // first measurement 12000 ms ago, the levels are judged on 12000 ms.
        if (kf_ != nullptr && kf_->GetFirstMeasLms(&firstLms) && currentLms_ - firstLms < e2) {
            e2 = currentLms_ - firstLms;
        }
        int32_t threshold = -1;
        AccuracyByElapsed(*request_, startType, e2, &candidate, &threshold);
        if (IsPeriodDue(threshold, e2, slack)) {
            result = candidate;
        }
    } else if (IsPeriodDue(t, e, slack)) {
        // At the end of the timeout the relaxed mask also replaces a mask of 0, so the filter no
        // longer holds fixes back.
        result = candidate;
    }
    lxpe_Log(kZoneFix, "AccyMask[%hu]SS %s %s Current %ldm\n", id_,
             a == LxRequest::kNoAccuracy ? "Smartphone" : "Constant", StartTypeName(startType),
             result);
    return result;
}

void LxPeRqHdlrSingleShot::SetFixReport(const LxPeFixReport* report, uint32_t flag) {
    if (report == nullptr) {
        return;
    }
    own_ = *report;
    // An invalid report goes on to the mask test only with the filter-configuration flag set; it
    // can then be made valid below.
    if (report->fixValid == 0 && (report->fixFlags & LX_PE_FIX_FLAG_KF_CONFIG) == 0) {
        return;
    }
    int32_t a = 0;
    const int32_t mask = GetAccuracyMask(flag, &a);
    // The 0.01 m margin lets a fix that just meets the mask pass: at 50 m, an accuracy of 50.005
    // is kept and 50.02 is turned down.
    if (static_cast<double>(mask) + 0.01 <= report->estimatedAccuracyM) {
        own_.fixValid = 0;
        // A fix turned down must not show satellites as used, so the masks go together with the
        // valid flag.
        for (int c = 0; c < LxPeFixReport::kConstellations; ++c) {
            own_.usedMasks[c] = 0;
            own_.usedPrMasks[c] = 0;
            own_.secondMasks[c] = 0;
        }
        currentMask_ = mask;
        return;
    }
    own_.fixValid = 1;
    own_.solutionScale = static_cast<double>(GetReqElapsedTimeMs());
    if (mask == relaxedMask_) {
        currentMask_ = a;
    }
    if (kfMask_ != nullptr) {
        kfMask_->ClearFirstFixPending();
    }
}

// Works out each condition before testing them together, so the log shows which one failed. own_
// stays untouched on failure, and the caller can still hand on the report it was given.
bool LxPeRqHdlrSingleShot::MakeAgedFix(uint32_t lms) {
    const bool haveTime = time_ != nullptr && time_->IsTimeKnown();
    const bool gpsTime = haveTime && time_->IsGpsValid();
    int32_t knownAgeS = 0;
    const bool posAge = refPos_ != nullptr && refPos_->GetPosAgeSec(&knownAgeS);
    // A negative age counts as 0, so the fix time is never moved forward.
    const uint32_t ageS = posAge && knownAgeS > 0 ? static_cast<uint32_t>(knownAgeS) : 0;
    const uint32_t maxAge = request_ != nullptr ? request_->maxAgeSec : 0;
    const bool ageOk = posAge && ageS <= maxAge;
    LxPeAsstPosLla record;
    const bool posQual = refPos_ != nullptr && refPos_->GetPos(&record) != LxPeAsstPosMgr::INVALID;
    double xyz[3] = {0.0, 0.0, 0.0};
    const bool haveXyz = refPos_ != nullptr && refPos_->GetPosEcef(xyz) != 0;
    LxPeLla lla{0.0, 0.0, 0.0};
    const bool ecef = haveXyz && lxpe_EcefToLla(LxPeEcef{xyz[0], xyz[1], xyz[2]}, &lla) != 0;
    const bool ok = haveTime && gpsTime && posAge && ageOk && posQual && haveXyz && ecef;
    lxpe_Log(
        kZoneFix,
        "AgedFix (Time %d GpsTime %d PosAge %d AgeOK %d (%lu <= %lu) PosQual %d xyz %d ecef %d) "
        "= OK %d\n",
        haveTime, gpsTime, posAge, ageOk, ageS, maxAge, posQual, haveXyz, ecef, ok);
    if (!ok) {
        return false;
    }
    // SetFixStatus may have been called with own_ itself, which is why lms comes in by value and
    // survives this clearing.
    own_.Clear();
    own_.lms = lms;
    LxPeGpsTimeMs gps;
    time_->LmsToGps(time_->GetCurrentLms(), &gps);
    // The position's age moves the time back, into the previous week below 0.
    LxPeGpsWeekMs aged;
    aged.msOfWeek = gps.msOfWeek;
    aged.week = gps.week;
    // With an age of 10 s and 4000 ms into the week, the fix time becomes 604794000 ms of the week
    // before.
    LxPeTimeManager::SubtractSeconds(ageS, &aged);
    gps.msOfWeek = aged.msOfWeek;
    gps.week = static_cast<uint16_t>(aged.week);
    own_.gpsTime = gps;
    time_->GpsToUtcDate(gps, &own_.utc);
    own_.fixValid = 1;
    own_.fixType = kAgedFixType;
    own_.latitudeDeg = lla.latDeg;
    own_.longitudeDeg = lla.lonDeg;
    own_.altitudeM = lla.heightM;
    own_.estimatedAccuracyM = record.horizontalUncM;
    own_.altitudeAccuracyM = record.horizontalUncM;
    own_.secondAccuracyM = record.verticalUncM;
    lxpe_Log(kZoneFix, "AgedFix %1.6f %1.6f %1.0f  (%0.1f hours old)\n", lla.latDeg, lla.lonDeg,
             lla.heightM, static_cast<double>(ageS) / 3600.0);
    return true;
}

void LxPeRqHdlrSingleShot::SetFixStatus(const LxPeFixReport* report) {
    if (done_ != 0 || report == nullptr) {
        return;
    }
    const int32_t a = request_ != nullptr ? request_->accuracyM : 0;
    fixAccepted_ = 0;
    // A valid fix coarser than asked is refused only with the hold bit set: for a 50 m request, a
    // 120 m fix answers with source bits 0 but waits with 0x4.
    if (report->fixValid != 0 && (report->estimatedAccuracyM <= static_cast<double>(a) ||
                                  (report->tavoPosSrc & kTavoHoldBit) == 0)) {
        fixAccepted_ = 1;
    }
    if (fixAccepted_ != 0) {
        // Rounds milliseconds to tenths of a second: 83460 gives 835, logged as 1:23.5.
        const uint32_t t = (report->lms + 50) / 100;
        lxpe_Log(kZoneDone, "\tttff=%lu:%02lu.%01lu\n", t / 600, (t / 10) % 60, t % 10);
    }
    if (responseTimeout_ == 0 && fixAccepted_ == 0) {
        LogFix("ss ", *report, currentMask_);
        return;
    }
    lxpe_Log(kZoneFix, "RequestResponse ");
    LxRequest::Dump(request_, kZoneFix);
    lxpe_Log(kZoneFix, "\n");
    const LxPeFixReport* handed = report;
    if (request_ != nullptr && request_->onResponse != nullptr) {
        // After the response time a valid fix is handed over even if it was not accepted above;
        // only an invalid report is replaced by an aged fix.
        if (report->fixValid != 0) {
            request_->onResponse(request_, report);
            LogFix("SS ", *report, currentMask_);
            return;
        }
        if (MakeAgedFix(report->lms)) {
            handed = &own_;
        }
        request_->onResponse(request_, handed);
    }
    LogFix("ss ", *handed, currentMask_);
}

int LxPeRqHdlrSingleShot::SendNmea(uint32_t kind, const LxPeFixReport* report, const char* text,
                                   int16_t length) {
    if (done_ != 0 || report == nullptr) {
        return 0;
    }
    // Validity alone decides here, without the accuracy test of SetFixStatus, and Cleanup acts on
    // whichever value was written last.
    fixAccepted_ = report->fixValid;
    if (responseTimeout_ == 0 && report->fixValid == 0) {
        return 0;
    }
    // The identification sentence goes out once, ahead of the first sentence handed on.
    if (ownRidSent_ == 0) {
        ownRidSent_ = 1;
        if (nmea_ != nullptr) {
            char rid[80];
            nmea_->BuildRid(rid, sizeof(rid));
            EmitOwnSentence(rid);
        }
    }
    // An own FIX sentence with the elapsed times precedes each RMC sentence.
    if (kind == LxPeNmeaGen::kRmc && nmea_ != nullptr) {
        char fix[80];
        nmea_->BuildFix(GetReqElapsedTimeMs(), GetLmsElapsed(), fix, sizeof(fix));
        EmitOwnSentence(fix);
    }
    HandOnSentence(text, length);
    return 1;
}

void LxPeRqHdlrSingleShot::Cleanup() {
    if (fixAccepted_ == 0 && responseTimeout_ == 0 && done_ == 0) {
        return;
    }
    complete_ = 1;
    if (request_ != nullptr && request_->onStop != nullptr) {
        request_->onStop(request_, 0);
    }
}
