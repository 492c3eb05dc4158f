/*
 * Carries one host request from its opening sentence to its closing one, handing sentences and
 * results to the callbacks in the request. UpdateTimeouts comes first in a step, because it
 * refreshes the elapsed times that the accuracy mask and the due test read. The periodic handler
 * then judges a fix in SetFixReport, passes sentences on in SendNmea and counts the delivery in
 * SetFixStatus. Sentences have to go out before SetFixStatus counts the first valid fix, or the
 * time to first fix is not logged. Cleanup closes the request once it is done or its end time-out
 * is set.
 */
#include "engine/requests/LxPeRqHdlr.h"

#include <cstring>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxUtils.h"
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

LxPeRqHdlr::LxPeRqHdlr(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea)
    : request_(request), startLms_(now), currentLms_(now), id_(id), nmea_(nmea) {
    report_.Clear();
    // The opening sentence leaves from the constructor, so the host's onNmea can run before the
    // caller holds the new handler.
    if (nmea_ != nullptr && request_ != nullptr) {
        char text[kNmeaSentenceBytes];
        nmea_->BuildNew(*request_, id_, text, sizeof(text));
        EmitOwnSentence(text);
    }
}

uint32_t LxPeRqHdlr::Kind() const {
    return request_ != nullptr ? request_->kind : kLxRequestKinds;
}

void LxPeRqHdlr::EmitOwnSentence(const char* text) {
    if (LxUtils::IsLogEnabled(kZoneNmea)) {
        lxpe_Log(kZoneNmea, "LX_NMEA[%d][%s", id_, text);
    }
    HandOnSentence(text, static_cast<int16_t>(std::strlen(text)));
}

// The text is often a local buffer of the calling method, so a host that wants to keep it has to
// copy it during the callback.
void LxPeRqHdlr::HandOnSentence(const char* text, int16_t length) {
    if (request_ != nullptr && request_->onNmea != nullptr) {
        request_->onNmea(request_, text, length);
    }
}

// True once the time left is within the tolerance plus the slack: with 30 s, a tolerance of 300 ms
// and no slack, from 29,700 ms on. A period below 1 s is never due. The 64-bit signed difference
// lets the time left go negative when the period is overrun, where unsigned arithmetic would wrap
// to a huge value.
bool LxPeRqHdlr::IsPeriodDue(int32_t periodS, uint32_t elapsedMs, int32_t slackMs) {
    if (periodS < 1) {
        return false;
    }
    const int64_t left = static_cast<int64_t>(periodS) * 1000 - static_cast<int64_t>(elapsedMs);
    return left <= static_cast<int64_t>(toleranceMs_) + slackMs;
}

int LxPeRqHdlr::SendNmea(uint32_t kind, const LxPeFixReport* /*report*/, const char* text,
                         int16_t length) {
    // The RID sentence goes out once, ahead of the first sentence that reaches this point.
    if (ridSent_ == 0 && nmea_ != nullptr) {
        char rid[80];
        nmea_->BuildRid(rid, sizeof(rid));
        EmitOwnSentence(rid);
        ridSent_ = 1;
    }
    // GSV passes only while the divider stands at 0, and GGA moves the divider. With a rate of 3,
    // starting from 0, two GGAs leave it at 1 and 2 and GSV is held back; the third sets it to 0
    // and the following GSV goes out. A held-back sentence still returns 1.
    if (kind == LxPeNmeaGen::kGsv && divider_ != 0) {
        return 1;
    }
    if (kind == LxPeNmeaGen::kGga) {
        const uint16_t rate =
            request_ != nullptr && request_->gsvRateDivider != 0 ? request_->gsvRateDivider : 1;
        divider_ = static_cast<uint16_t>(divider_ + 1);
        if (divider_ >= rate) {
            divider_ = 0;
        }
    }
    HandOnSentence(text, length);
    return 1;
}

void LxPeRqHdlr::SetCntinStatus(int32_t status, double frequencyPpb, double uncertaintyPpb) {
    if (done_ == 0 && request_ != nullptr && request_->onCntin != nullptr) {
        request_->onCntin(request_, status, frequencyPpb, uncertaintyPpb);
    }
}

void LxPeRqHdlr::UpdateTimeouts(uint32_t now) {
    currentLms_ = now;
    // Used while the clock offset is unknown or the start tick is still ahead; it is enough to
    // trip limits of 0 and 1 s but none longer. The signed difference below keeps the comparison
    // right when the tick counter wraps.
    uint32_t elapsed = 1001;
    if (lms2Os_ != kNoOffset && request_ != nullptr &&
        static_cast<int32_t>(request_->startTickMs - (now + lms2Os_)) <= 0) {
        // One second is added to the real time, so a limit of 10 s trips as soon as more than 9 s
        // have passed since the start tick.
        elapsed = 1000 + now + lms2Os_ - request_->startTickMs;
    }
    if (request_ == nullptr) {
        return;
    }
    // A negative timeoutSec sets this flag at once; ResponseTimeReached filters that case out.
    // Neither time-out flag is cleared here, so both stay set.
    if (static_cast<int64_t>(request_->timeoutSec) * 1000 < static_cast<int64_t>(elapsed)) {
        responseTimeout_ = 1;
    }
    if (request_->durationSec >= 0 &&
        static_cast<int64_t>(request_->durationSec) * 1000 < static_cast<int64_t>(elapsed)) {
        endTimeout_ = 1;
    }
}

// The offset is host tick minus engine LMS, so the start moves onto the engine's scale: a start
// tick of 105,000 with an offset of 100,000 gives LMS 5,000.
void LxPeRqHdlr::RebaseToFirstLms(uint32_t offset) {
    SetLms2Os(offset);
    if (request_ != nullptr) {
        startLms_ = request_->startTickMs - offset;
    }
}

bool LxPeRqHdlr::ResponseTimeReached() const {
    return responseTimeout_ != 0 && request_ != nullptr && request_->timeoutSec >= 0;
}

// The smaller of the time since the request started and the time since the given LMS, both as of
// the last UpdateTimeouts. The first is held to at least 1; 0xFFFFFFFF leaves the second out. An
// LMS later than the current one wraps to a large number and so normally has no effect.
uint32_t LxPeRqHdlr::GetReqElapsedTimeMs(uint32_t since) const {
    if (lms2Os_ == kNoOffset || request_ == nullptr) {
        return 1;
    }
    uint32_t e = currentLms_ + lms2Os_ - request_->startTickMs;
    if (static_cast<int32_t>(e) < 1) {
        e = 1;
    }
    if (since != 0xFFFFFFFFu && currentLms_ - since < e) {
        e = currentLms_ - since;
    }
    return e;
}

// Picks one of three pairs of time levels by start type; types 0 and 2 share the first. Before the
// first level, or with an unknown type, the outputs stay untouched, so the caller has to preset
// them. With levels of 20 and 40 s, 25 s elapsed gives the second accuracy level and a threshold
// of 20.
void LxPeRqHdlr::AccuracyByElapsed(const LxRequest& request, uint32_t startType, uint32_t elapsedMs,
                                   int32_t* mask, int32_t* thresholdS) {
    uint32_t pair = 0;
    if (startType == 1) {
        pair = 2;
    } else if (startType == 3) {
        pair = 4;
    } else if (startType != 0 && startType != 2) {
        return;
    }
    const int64_t first = static_cast<int64_t>(request.timeoutLevelsSec[pair]) * 1000;
    const int64_t second = static_cast<int64_t>(request.timeoutLevelsSec[pair + 1]) * 1000;
    if (static_cast<int64_t>(elapsedMs) >= second) {
        *mask = request.accuracyLevelsM[2];
        *thresholdS = request.timeoutLevelsSec[pair + 1];
    } else if (static_cast<int64_t>(elapsedMs) >= first) {
        *mask = request.accuracyLevelsM[1];
        *thresholdS = request.timeoutLevelsSec[pair];
    }
}

void LxPeRqHdlr::LogFix(const char* tag, const LxPeFixReport& report, int32_t mask) const {
    lxpe_Log(
        kZoneFix,
        "LX007[%hu]%s Lat=%10.6f Lon=%11.6f Alt=%3.0f EstAcc=%3.0f ReqAcc=%3ld AccMask=%3lu %s\n",
        id_, tag, report.latitudeDeg, report.longitudeDeg, report.altitudeM,
        report.estimatedAccuracyM, request_ != nullptr ? request_->accuracyM : 0, mask,
        report.fixValid != 0 ? "Valid" : "Invalid");
}

void LxPeRqHdlr::SetFixReport(const LxPeFixReport* report, uint32_t /*flag*/) {
    if (report != nullptr) {
        report_ = *report;
    }
}

// Sends the closing sentence once, however often it is called. It goes through the virtual
// SendNmea, so a derived handler's filter has to let it pass; a return of 0 only suppresses the
// log line.
void LxPeRqHdlr::Finish() {
    if (finSent_ != 0) {
        return;
    }
    if (nmea_ != nullptr) {
        char text[kNmeaSentenceBytes];
        nmea_->BuildFin(Kind(), id_, fixesAccepted_, fixesBestClass_, text, sizeof(text));
        if (SendNmea(0, &report_, text, static_cast<int16_t>(std::strlen(text))) != 0) {
            lxpe_Log(kZoneNmea, "LX_NMEA[%d][%s", id_, text);
        }
    }
    finSent_ = 1;
}

void LxPeRqHdlr::Cleanup() {
    // Nothing happens until the request is done or its end time-out is set. The closing sentence
    // then goes out before onStop, so the host gets it while the request is still open.
    if (done_ == 0 && endTimeout_ == 0) {
        return;
    }
    complete_ = 1;
    Finish();
    if (request_ != nullptr && request_->onStop != nullptr) {
        request_->onStop(request_, 0);
    }
}

// ---- periodic position requests

LxPeRqHdlrPeriodic::LxPeRqHdlrPeriodic(LxRequest* request, uint32_t now, uint16_t id,
                                       LxPeNmeaGen* nmea, LxPeKF* kf)
    : LxPeRqHdlr(request, now, id, nmea), lastDueLms_(now), kf_(kf), lastAcceptedLms_(now) {}

// Once due, the answer stays true whatever period is asked for, until SetFixStatus delivers a
// valid fix and clears the latch. This keeps the accuracy mask wide until the host has been
// served.
bool LxPeRqHdlrPeriodic::IsPeriodDue(int32_t periodS, uint32_t elapsedMs, int32_t slackMs) {
    if (periodDueLatch_ != 0) {
        return true;
    }
    if (LxPeRqHdlr::IsPeriodDue(periodS, elapsedMs, slackMs)) {
        periodDueLatch_ = 1;
        return true;
    }
    return false;
}

void LxPeRqHdlrPeriodic::UpdateTimeouts(uint32_t now) {
    LxPeRqHdlr::UpdateTimeouts(now);
    // Until a first due fix is counted, both times run from the request's start. After that they
    // part: one runs from the last due fix, valid or not, the other from the last accepted one, or
    // from the handler's creation if none was accepted.
    if (dueFixes_ == 0) {
        sinceDueMs_ = GetReqElapsedTimeMs();
        sinceAcceptedMs_ = sinceDueMs_;
        return;
    }
    sinceDueMs_ = now - lastDueLms_;
    sinceAcceptedMs_ = now - lastAcceptedLms_;
}

bool LxPeRqHdlrPeriodic::IsFixDue() const {
    if (done_ != 0) {
        return false;
    }
    // The first valid fix is due at once, without waiting for the period. Later ones may come
    // early by the tolerance: with a period of 1000 ms and a tolerance of 300 ms, a fix is due
    // from 701 ms.
    if (dueFixes_ == 0 && report_.fixValid != 0) {
        return true;
    }
    const uint32_t period = request_ != nullptr ? request_->periodMs : 0;
    return sinceDueMs_ + static_cast<uint32_t>(toleranceMs_) > period;
}

// Chooses the largest estimated error, in metres, that a fix may have to be accepted. The sign of
// the request's accuracy selects the policy: zero follows the navigation filter, negative uses the
// request's level tables, positive is a fixed limit that widens on time-out. It also renews
// maxMask_, which SetFixReport compares the result with.
uint32_t LxPeRqHdlrPeriodic::ChooseMask(uint32_t flag) {
    const int32_t a = request_ != nullptr ? request_->accuracyM : 0;
    maxMask_ = a > static_cast<int32_t>(kMaxMaskM) ? static_cast<uint32_t>(a) : kMaxMaskM;
    const int32_t timeoutS = request_ != nullptr ? request_->timeoutSec : 0;
    if (flag != 0) {
        return IsPeriodDue(timeoutS, sinceAcceptedMs_, 0) ? maxMask_ : static_cast<uint32_t>(a);
    }
    if (a == 0) {
        uint32_t mask = currentMask_;
        // Once at the widest mask it stays there until an accepted fix makes SetFixReport set it
        // back; otherwise 30 s without an accepted fix widens it.
        if (currentMask_ != maxMask_) {
            mask = IsPeriodDue(30, sinceAcceptedMs_, 0) ? maxMask_
                   : kf_ != nullptr
                       ? kf_->GetDynamicAccyMask(currentMask_, sinceAcceptedMs_, acceptedFixes_)
                       : maxMask_;
        }
        lxpe_Log(kZoneFix, "AccyMask[%hu]PER PND %s Current %ldm\n", id_,
                 StartTypeName(kf_ != nullptr ? kf_->GetStartType() : 0), static_cast<long>(mask));
        return mask;
    }
    // A negative accuracy can only have come from a request, so request_ is not null in this
    // branch.
    if (a < 0) {
        // Smart-phone policy: before the first accepted fix the mask widens
        // with the time the filter has had measurements; then 50 m once a
        // fix better than that was seen, else the mask held.
        const char* startName = StartTypeName(kf_ != nullptr ? kf_->GetStartType() : 0);
        if (acceptedFixes_ == 0) {
            uint32_t elapsed = sinceAcceptedMs_;
            uint32_t firstLms = 0;
            if (kf_ != nullptr && kf_->GetFirstMeasLms(&firstLms)) {
                elapsed = GetReqElapsedTimeMs(firstLms);
            }
            int32_t mask = request_->accuracyLevelsM[0];
            // Stays at -1 while no time level has been reached, in which case the first accuracy
            // level applies.
            int32_t threshold = -1;
            AccuracyByElapsed(*request_, kf_ != nullptr ? kf_->GetStartType() : 0, elapsed, &mask,
                              &threshold);
            if (threshold >= 0) {
                lxpe_Log(kZoneFix, "AccyMask[%hu]PER before FF Smartphone %s Current %ldm set at %hds\n",
                         id_, startName, static_cast<long>(mask), static_cast<int16_t>(threshold));
            } else {
                lxpe_Log(kZoneFix, "AccyMask[%hu]PER before FF Smartphone %s Current %ldm\n", id_,
                         startName, static_cast<long>(mask));
            }
            // The call also sets periodDueLatch_, so the mask is the widest from the first
            // accepted fix until SetFixStatus delivers a valid one.
            if (threshold >= 0 && IsPeriodDue(threshold, elapsed, 0)) {
                heldMask_ = static_cast<uint32_t>(mask);
                return heldMask_;
            }
            return static_cast<uint32_t>(request_->accuracyLevelsM[0]);
        }
        // Tested before the 50 m latch, so an overdue fix gets the widest mask even after a better
        // one was seen.
        if (periodDueLatch_ != 0) {
            heldMask_ = maxMask_;
            return maxMask_;
        }
        if (smartLatch_ != 0) {
            if (smartLatchLogged_ == 0) {
                lxpe_Log(kZoneFix, "AccyMask[%hu]PER SmartMask latched at %ldm\n", id_, 50L);
                smartLatchLogged_ = 1;
            }
            return 50u;
        }
        lxpe_Log(kZoneFix, "AccyMask[%hu]PER SmartMask not latched. Holding at %ldm\n", id_,
                 static_cast<long>(heldMask_));
        return heldMask_;
    }
    uint32_t mask = currentMask_;
    if (currentMask_ != maxMask_) {
        uint16_t slack = 0;
        // This has to run before the due test because it fills in the slack: with a 16 s time-out,
        // a tolerance of 300 ms and a slack of 1000 ms, the widest mask applies from 14,700 ms.
        // The time-out wins over relax, whose mask of 0 accepts only estimates under 0.01 m.
        const bool relax =
            kf_ != nullptr && kf_->CheckRelaxAccyMask(sinceAcceptedMs_, &slack, acceptedFixes_, 1);
        mask = IsPeriodDue(timeoutS, sinceAcceptedMs_, slack) ? maxMask_
               : relax                                         ? 0u
                                                               : static_cast<uint32_t>(a);
    }
    lxpe_Log(kZoneFix, "AccyMask[%hu]PER Periodic %s Current %ldm\n", id_,
             StartTypeName(kf_ != nullptr ? kf_->GetStartType() : 0), static_cast<long>(mask));
    return mask;
}

void LxPeRqHdlrPeriodic::SetFixReport(const LxPeFixReport* report, uint32_t flag) {
    if (report == nullptr) {
        return;
    }
    // Stored before judging, so a report that returns early below still replaces the previous fix,
    // and IsFixDue then sees it as invalid.
    report_ = *report;
    const bool kfConfig = (report->fixFlags & LX_PE_FIX_FLAG_KF_CONFIG) != 0;
    // An invalid report is normally dropped without touching the mask or the counters. One flagged
    // as KF_CONFIG is still judged while no fix has been accepted, and becomes valid if its
    // accuracy passes.
    if (report->fixValid == 0 && !(kfConfig && acceptedFixes_ == 0)) {
        lxpe_Log(kZoneFix,
                 "LX007[%hu]%s Lat=%10.6f Lon=%11.6f Alt=%3.0f EstAcc=%3.0f ReqAcc=%3ld "
                 "AccMask=%3lu %s\n",
                 id_, "per", report->latitudeDeg, report->longitudeDeg, report->altitudeM,
                 report->estimatedAccuracyM, request_ != nullptr ? request_->accuracyM : 0,
                 currentMask_, "Invalid");
        return;
    }
    const uint32_t mask = ChooseMask(flag);
    // The small margin lets an estimate equal to the mask pass: with a mask of 50, 50.0 is
    // accepted and 50.02 is not.
    if (report->estimatedAccuracyM < static_cast<double>(mask) + 0.01) {
        report_.fixValid = 1;
        // Holds the milliseconds since the previous accepted fix, as measured by the last
        // UpdateTimeouts.
        report_.solutionScale = static_cast<double>(sinceAcceptedMs_);
        ++acceptedFixes_;
        // Only fixes with a zero flag enter the totals of the closing sentence; acceptedFixes_
        // above counts all of them, because it steers the mask.
        if (flag == 0) {
            ++fixesAccepted_;
            if (report->fixState == 2) {
                ++fixesBestClass_;
            }
        }
        lastAcceptedLms_ = report->lms;
        // A fix taken at the widest mask returns the mask to the request's own accuracy. Otherwise
        // ChooseMask would find it at the maximum each time and never narrow it again.
        if (mask == maxMask_ && request_ != nullptr) {
            currentMask_ = static_cast<uint32_t>(request_->accuracyM < 0 ? 0 : request_->accuracyM);
        } else {
            currentMask_ = mask;
        }
        if (report->estimatedAccuracyM < 50.01) {
            smartLatch_ = 1;
        }
        LxPe_FixStatus::UpdateTravel(report_, &tracker_);
        // An LMS of 0 marks the record as empty, so only the first accepted fix is kept.
        if (fixState_.firstAccepted.lms == 0) {
            fixState_.firstAccepted.lms = report->lms;
            fixState_.firstAccepted.timeWord = GetReqElapsedTimeMs();
            fixState_.firstAccepted.estimatedAccuracyM = report->estimatedAccuracyM;
            fixState_.firstAccepted.accuracyMaskM = mask;
        }
    } else {
        // Only the handler's copy is marked invalid and loses its satellite masks; the caller's
        // report keeps its own flag. Code that needs the verdict has to read report_.
        report_.fixValid = 0;
        for (int c = 0; c < LxPeFixReport::kConstellations; ++c) {
            report_.usedMasks[c] = 0;
            report_.usedPrMasks[c] = 0;
            report_.secondMasks[c] = 0;
        }
        currentMask_ = mask;
        if (acceptedFixes_ == 0) {
            ++fixState_.rejectedBeforeFirst;
            // The history keeps the earliest rejections and ignores later ones once full, while
            // the counter above goes on.
            if (fixState_.historyCount < LxPeHdlrFixState::kHistory) {
                LxPeHdlrFixRecord& r = fixState_.history[fixState_.historyCount++];
                r.lms = report->lms;
                r.estimatedAccuracyM = report->estimatedAccuracyM;
                r.accuracyMaskM = mask;
            }
        }
    }
    report_.travelledDistanceM = tracker_.travelledMax;
    // Every fix passes here: the line's arguments are not even gathered
    // while its zone is off.
    if (LxUtils::IsLogEnabled(kZoneFix)) {
        // The figures come from the incoming report, but the last word is this handler's verdict
        // on it.
        lxpe_Log(
            kZoneFix,
            "LX007[%hu]%s Lat=%10.6f Lon=%11.6f Alt=%3.0f EstAcc=%3.0f ReqAcc=%3ld AccMask=%3lu "
            "%s\n",
            id_, "PER", report->latitudeDeg, report->longitudeDeg, report->altitudeM,
            report->estimatedAccuracyM, request_ != nullptr ? request_->accuracyM : 0, mask,
            report_.fixValid != 0 ? "Valid" : "Invalid");
    }
}

void LxPeRqHdlrPeriodic::SetFixStatus(const LxPeFixReport* report) {
    if (report == nullptr || done_ != 0 || !IsFixDue()) {
        return;
    }
    // An invalid fix that is due counts as well, so a limit on due fixes ends the request even if
    // no position is ever found.
    ++dueFixes_;
    if (report->fixValid != 0) {
        // The first valid delivery fixes the tolerance at 300 ms, and clearing the latch lets the
        // mask narrow again.
        toleranceMs_ = 300;
        periodDueLatch_ = 0;
        ++validDueFixes_;
        if (kf_ != nullptr) {
            kf_->ClearFirstFixPending();
        }
    }
    const int32_t validLimit = request_ != nullptr ? request_->stopAfterValidFixes : -1;
    const int32_t dueLimit = request_ != nullptr ? request_->stopAfterDueFixes : -1;
    // A limit of zero or less means no limit. With a limit of 5 valid fixes, the fifth is still
    // handed to onResponse below before the request closes.
    const bool tf = dueLimit > 0 && static_cast<uint32_t>(dueLimit) <= dueFixes_;
    const bool vf = validLimit > 0 && static_cast<uint32_t>(validLimit) <= validDueFixes_;
    if (request_ != nullptr && request_->onResponse != nullptr) {
        request_->onResponse(request_, report);
    }
    if (tf || vf) {
        // Without any valid fix no fix sentence has been prompted from here, so one is sent before
        // the closing sentence.
        if (validDueFixes_ == 0) {
            SendPlxorFix(*report);
        }
        lxpe_Log(kZoneDone, "REQ Complete: TF=%c VF=%c TOUT=%c\n", tf ? 'T' : 'F', vf ? 'T' : 'F',
                 responseTimeout_ != 0 ? 'T' : 'F');
        // The request is only marked as ended here; the next Cleanup completes it and calls
        // onStop, while Finish, already run, does nothing the second time.
        endTimeout_ = 1;
        Finish();
    }
    lastDueLms_ = report->lms;
}

void LxPeRqHdlrPeriodic::SendPlxorFix(const LxPeFixReport& report) {
    if (done_ != 0) {
        return;
    }
    uint32_t requestElapsed = GetReqElapsedTimeMs();
    uint32_t lmsElapsed = GetLmsElapsed();
    // The first fix sentence reports the times since the request started; each later one reports
    // the time since the previous fix sentence in both fields.
    if (lastFixSentenceLms_ != 0xFFFFFFFFu) {
        requestElapsed = report.lms - lastFixSentenceLms_;
        lmsElapsed = requestElapsed;
    }
    // The host's clock is read for the log line only.
    if (LxUtils::IsLogEnabled(167)) {
        LxUtils* utils = LxUtils::Instance();
        lxpe_Log(167,
                 "SendPlxorFix: FixLms:%lu  ReqElapsed:%lu  LmsElapsed:%lu  OSTimeNow:%lu  "
                 "Lms2OS:%lu  ReqStart:%lu  LmsStart:%lu\n",
                 report.lms, requestElapsed, lmsElapsed, utils != nullptr ? utils->GetTimeMs() : 0,
                 lms2Os_, request_ != nullptr ? request_->startTickMs : 0, startLms_);
    }
    if (nmea_ != nullptr) {
        char text[80];
        nmea_->BuildFix(requestElapsed, lmsElapsed, text, sizeof(text));
        EmitOwnSentence(text);
    }
    lastFixSentenceLms_ = report.lms;
    if (validDueFixes_ == 0) {
        // Rounded to tenths of a second: 75,340 ms gives 753, which is 1 minute, 75 - 60 = 15
        // seconds and 3 tenths, logged as 1:15.3. The count of valid due fixes is still 0 here
        // because SetFixStatus raises it later.
        const uint32_t t = (GetReqElapsedTimeMs() + 50) / 100;
        const uint32_t minutes = t / 600;
        lxpe_Log(kZoneDone, "\tTTFF=%lu:%02lu.%01lu\n", minutes, t / 10 - 60 * minutes, t % 10);
        lxpe_Log(kZoneFix, "TTFF @ <gps_time WeekNum=\"%hu\" TowMs=\"%lu\"/>\n",
                 report.gpsTime.week, report.gpsTime.msOfWeek);
    }
}

int LxPeRqHdlrPeriodic::SendNmea(uint32_t kind, const LxPeFixReport* report, const char* text,
                                 int16_t length) {
    // Only a handler that is done or has no fix due looks for the closing
    // sentence, which passes regardless; every other sentence goes on.
    if (done_ != 0 || !IsFixDue()) {
        const bool fin = text != nullptr && std::strstr(text, "$PLXOR,") != nullptr &&
                         std::strstr(text, ",FIN,") != nullptr;
        if (!fin) {
            // Zero tells the caller that the sentence was not passed on; it is dropped before the
            // base class can move the GSV divider.
            return 0;
        }
    }
    // A valid RMC prompts the fix sentence, which therefore reaches the host just ahead of the RMC
    // itself.
    if (report != nullptr && report->fixValid != 0 && kind == LxPeNmeaGen::kRmc) {
        SendPlxorFix(*report);
    }
    return LxPeRqHdlr::SendNmea(kind, report, text, length);
}

void LxPeRqHdlrPeriodic::Cleanup() {
    LxPeRqHdlr::Cleanup();
}
