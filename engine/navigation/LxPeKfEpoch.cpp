// One measurement epoch of the filter: collection, the filter or the first
// fix, and the hand-over of the epoch's position.

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfFixRecord.h"
#include "engine/navigation/LxPePosSolution.h"
#include "engine/navigation/LxPeSeqSkf.h"
#include "engine/navigation/LxPeZrhCalc.h"

namespace {

constexpr uint8_t kZoneDetail = 167;
constexpr uint32_t kNavFlagRomAlmDecided = 1u << 16;
constexpr uint32_t kFixTypeSeqSkfOnly = 7;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// Copies the solution into the log record. svMasks holds the usedPrMasks entries first and the
// secondMasks entries after them, so constellation i of the second set sits at kConstellations + i
// and the array needs room for twice kConstellations.
void FillFixRecord(const LxPePosSolution& fix, LxPeKfFixRecord* record) {
    record->kind = static_cast<uint8_t>(fix.kind & 0xFFu);
    record->lms = fix.solutionLms;
    record->latDeg = fix.latitudeDeg;
    record->lonDeg = fix.longitudeDeg;
    record->altM = fix.altitudeM;
    record->svsUsed = static_cast<int16_t>(fix.svsUsed);
    for (int i = 0; i < LxPePosSolution::kConstellations; ++i) {
        record->svMasks[i] = fix.usedPrMasks[i];
        record->svMasks[LxPePosSolution::kConstellations + i] = fix.secondMasks[i];
    }
    record->clockBiasS = fix.clockBiasS;
    record->accuracyM = fix.estimatedAccuracyM;
}

}  // namespace

// Does nothing unless both the hub and the delay calculator are linked. With the calculator absent
// the change flag is left set, so the invalidation still happens in a later epoch once it is
// linked.
void LxPeKF::RefreshIonoCache() {
    if (links_.hub == nullptr || links_.zrh == nullptr) {
        return;
    }
    LxPeIonoMgr& iono = links_.hub->GetIonoMgr();
    if (!iono.IsChanged()) {
        return;
    }
    // A new broadcast ionosphere applies at once, not when the cached
    // delays of the old one age out.
    links_.zrh->AtmosCache().InvalidateKind(LxPeAtmosDelays::kBroadcast);
    // Cleared only after the cached delays are dropped; left set, it would throw away the freshly
    // computed delays again every epoch.
    iono.ClearChanged();
}

void LxPeKF::SetMsmt() {
    // A measurement time of zero counts as no time, and lmsNow_ then keeps the value of the epoch
    // before.
    if (links_.msmt != nullptr && links_.msmt->GetMsmtLms() != 0) {
        lmsNow_ = links_.msmt->GetMsmtLms();
    }
    RefreshIonoCache();
    const uint32_t elapsedMs = links_.fixOut != nullptr ? links_.fixOut->GetRequestElapsedMs() : 0;
    Log(kZoneDetail, "LxPeKF::SetMsmt:  LmsNow:%lu  TimeSinceStartMs:%lu\n",
        static_cast<unsigned long>(lmsNow_), static_cast<unsigned long>(elapsedMs));
    // Repeated every epoch for as long as this bit of navFlags_ is clear.
    if ((navFlags_ & kNavFlagRomAlmDecided) == 0) {
        UpdateIgnoreRomAlm();
    }
    FollowTimeMgrRebase();
    CollectEpochMeas();

    LxPePosSolution fix;
    skfInitRan_ = UpdateSkfInit() != 0 ? 1 : 0;
    // Either an earlier fix or the SKF_AUTO start mode selects the filter path; otherwise the
    // first-fix path runs. Both fill the same fix, so everything below is common to them.
    if (fixCount_ != 0 || config_.workingInitPos.mode == SKF_AUTO) {
        KFComputePosition(&fix);
    } else {
        SetMsmtFirstFix(&fix);
    }

    LogFixLine(fix);
    if (links_.fixOut != nullptr) {
        links_.fixOut->SetPosition(fix);
    }
    if (!lxslog_SkipWrite(links_.slog)) {
        LxPeKfFixRecord record;
        FillFixRecord(fix, &record);
        if (links_.time != nullptr) {
            FillFixTime(fix.solutionLms, &record);
        }
        record.ToSlog(links_.slog, 0);
    }
    if (links_.fixOut != nullptr) {
        // A valid fix that used no satellites while the sequential filter has solutions gets its
        // own fix type. This must follow SetPosition and precede ReportFixToHandlers, so that the
        // handlers see the final type.
        if (fix.fixValid != 0 && fix.svsUsed == 0 && links_.seqSkf != nullptr &&
            links_.seqSkf->SolutionCount() > 0) {
            links_.fixOut->SetFixType(kFixTypeSeqSkfOnly);
        }
        links_.fixOut->ReportFixToHandlers();
    }
    FinishEpochExtLoc();
}
