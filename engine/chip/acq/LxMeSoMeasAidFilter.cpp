#include "engine/chip/acq/LxMeSoMeasAidFilter.h"

#include <initializer_list>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/search/LxMeSoAcqMgr.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/LxMeMeasAidFilter.h"
#include "engine/measurement/LxMeUserDynamic.h"

namespace {

constexpr uint8_t kZone = 87;

}  // namespace

double LxMeSoMeasAidFilter::TargetTimeMs() {
    if (acqMgr_ != nullptr) {
        return static_cast<double>(acqMgr_->GetTargetTimeLms());
    }
    return filter_ != nullptr ? static_cast<double>(filter_->GetCurrentLms()) : 0.0;
}

bool LxMeSoMeasAidFilter::GetAcqWindow(uint8_t svId, LxMeSoWindowInfo* out) {
    if (filter_ == nullptr) {
        return false;
    }
    // The filter's answer tells whether the SV has aiding; the window of a
    // satellite measured without aiding is no less its window.
    LxMeAcqWindow window;
    filter_->GetMeAcqWindow(svId, &window, LxSet32(), TargetTimeMs());
    // The window's flag members 1 (timing from a bit) and 4 (time tag on a
    // bit edge) are the bits the search object tests.
    out->flags = window.flags.GetWord(0);
    out->timeUncS = static_cast<float>(window.trigTimeUncS);
    out->dopplerUnc = static_cast<float>(window.dopplerUnc);
    return true;
}

bool LxMeSoMeasAidFilter::IsAidingGood(uint8_t svId) {
    return filter_ != nullptr &&
           filter_->IsAidingGoodForTrack(svId, TargetTimeMs(), kAidingGoodCodeChips,
                                         kAidingGoodDopplerPpb) != 0;
}

bool LxMeSoMeasAidFilter::GetSvSignalLevel(uint8_t svId, float* dbm) {
    const LxMeDspMeas* state = filter_ != nullptr ? filter_->GetSvMeasState(svId) : nullptr;
    if (state == nullptr || !state->Has(LxMeDspMeas::kSignalStrengthValid)) {
        return false;
    }
    *dbm = state->signalStrengthDbm;
    return true;
}

bool LxMeSoMeasAidFilter::AllocDupMeas(uint8_t svId) {
    return filter_ != nullptr && filter_->CreateDup(svId) != 0;
}

// The measurement manager asserts on a buffer it does not hold, so only a
// held one is given back.
void LxMeSoMeasAidFilter::FreeDupMeas(uint8_t svId) {
    if (HasDupMeas(svId)) {
        filter_->ReleaseDup(svId);
    }
}

bool LxMeSoMeasAidFilter::HasDupMeas(uint8_t svId) {
    return filter_ != nullptr && filter_->FindDup(svId) != nullptr;
}

bool LxMeSoMeasAidFilter::TransferMeasToParent(uint8_t svId) {
    return HasDupMeas(svId) && filter_->ReplayDup(svId) != 0;
}

// The factory test moves on to its GLONASS satellite: the filter's third
// test value becomes the searched SV.
void LxMeSoMeasAidFilter::SelectFactoryGlonassSv() {
    if (filter_ != nullptr) {
        filter_->SetFactoryTestParam(filter_->GetTestValue3());
    }
}

int LxMeSoMeasAidFilter::SetDSPMeas(const LxMeDspMeas& meas) {
    if (filter_ == nullptr) {
        return 0;
    }
    // The holder and the manager mark the report as they take it; the
    // task's record stays its own.
    LxMeDspMeas report = meas;
    filter_->SetDSPMeas(report);
    return 1;
}

uint16_t LxMeSoMeasAidFilter::SetNavBitBlocks(const LxMeNavBitBlock& fll,
                                              const LxMeNavBitBlock& pll) {
    if (filter_ != nullptr) {
        filter_->SetNavBits(fll, pll);
    }
    return 0;
}

bool LxMeSoMeasAidFilter::GetMeAcqWindow(uint8_t svId, double targetTimeMs, const LxSet32& flags,
                                         LxMeAcqWindow* out) {
    return filter_ != nullptr && filter_->GetMeAcqWindow(svId, out, flags, targetTimeMs) != 0;
}

// Static until the classifier has recorded driving, a train or flight in
// the last 30 s; a classifier that has recorded no motion at all counts as
// static.
bool LxMeSoMeasAidFilter::IsUserStatic() {
    const LxMeUserDynamic* dyn = filter_ != nullptr ? filter_->GetUserDynamic() : nullptr;
    if (dyn == nullptr || dyn->GetQuiet() != 0) {
        return true;
    }
    for (uint32_t state :
         {LxMeUserDynamic::DRIVING, LxMeUserDynamic::TRAIN, LxMeUserDynamic::FLYING}) {
        if (dyn->GetLastTimeMs(state) != LxMeUserDynamic::kNever) {
            return false;
        }
    }
    return true;
}

bool LxMeSoMeasAidFilter::IsHighSpeed() {
    const LxMeUserDynamic* dyn = filter_ != nullptr ? filter_->GetUserDynamic() : nullptr;
    return dyn != nullptr && dyn->GetFast() != 0;
}

bool LxMeSoMeasAidFilter::GetSatAidAtTime(uint8_t svId, LxMeAcqWindow* out, double timeMs) {
    if (filter_ != nullptr && filter_->GetAidOnlyWindow(svId, timeMs, out) != 0) {
        return true;
    }
    lxme_Log(kZone, "No Sat Aiding for %u at time %.12f", static_cast<unsigned>(svId), timeMs);
    return false;
}

// Fine time for a GLONASS satellite: its aiding places the string within a
// millisecond and a decoded time mark ties the strings to the clock.
bool LxMeSoMeasAidFilter::HasFineTimeAid(uint8_t svId, uint32_t timeMs) {
    return filter_ != nullptr && filter_->IsTMDecodeInfoUsable(svId, timeMs) != 0;
}

bool LxMeSoMeasAidFilter::IsSbasFrameSynced(uint8_t svId) {
    return filter_ != nullptr && filter_->IsSbasFrameSynced(svId) != 0;
}

// The GLONASS frame manager's wipe-off pattern from the task's epoch on:
// known once the string timing was found, 20-ms aligned on an even symbol
// distance to the string start, the symbol position in the string, and the
// first 64 expected symbols. Other satellites' frames give no pattern.
int LxMeSoMeasAidFilter::SetFrameData(uint8_t svId, uint32_t epochCount, uint8_t /*level*/,
                                      uint32_t* out) {
    out[0] = out[1] = out[2] = out[3] = out[4] = 0;
    if (filter_ == nullptr || !lxme_IsGlnsSv(svId)) {
        return 0;
    }
    GlonassFrameMgr::WipeOffAiding aiding;
    filter_->GetGlnsWipeOffAiding(svId, epochCount, 0, &aiding);
    if (aiding.syncfound == 0) {
        return 0;
    }
    out[0] = 1;
    out[1] = aiding.meanderPhase;
    out[2] = aiding.symbolPosition;
    out[3] = aiding.symbols[0];
    out[4] = aiding.symbols[1];
    return 1;
}

bool LxMeSoMeasAidFilter::LatchWinFlagA() {
    return filter_ != nullptr && filter_->IsSingleSvAiding();
}

LxSet96 LxMeSoMeasAidFilter::GetWinSvSet() {
    const LxSet96* aided = filter_ != nullptr ? filter_->GetAidedSvSet() : nullptr;
    return aided != nullptr ? *aided : LxSet96();
}

uint8_t LxMeSoMeasAidFilter::GetModeFlag() {
    return filter_ != nullptr ? filter_->GetMsmtMgrFlagB() : 0;
}

uint8_t LxMeSoMeasAidFilter::GetFactoryTestSvId() {
    return filter_ != nullptr ? filter_->GetTestValue1() : 0;
}

bool LxMeSoMeasAidFilter::GetGlnsEpoch(uint8_t svId, double timeMs, uint32_t* epochCount) {
    if (filter_ == nullptr) {
        return false;
    }
    const LxMeSigMeas& m = filter_->GetSigMeas(svId, timeMs, false, false, true);
    if (!m.Has(LxMeSigMeas::kEpochCountValid)) {
        return false;
    }
    *epochCount = m.accumulationCount;
    return true;
}

// The secondary measurement lives in the manager's duplicate buffer, the one
// a child search object is given when it is spawned; a measurement without
// a buffer is kept when one is still free.
void LxMeSoMeasAidFilter::SetSecondaryMeas(const LxMeDspMeas& meas) {
    if (filter_ == nullptr || (!HasDupMeas(meas.svId) && !AllocDupMeas(meas.svId))) {
        return;
    }
    LxMeDspMeas report = meas;
    filter_->SetDSPMeasDup(report);
}

const LxMeDspMeas* LxMeSoMeasAidFilter::GetSecondaryMeas(uint8_t svId) {
    return filter_ != nullptr ? filter_->FindDup(svId) : nullptr;
}

// A channel that starts an algorithm shows in the measurement set with the
// window the search starts from; its end takes it out.
void LxMeSoMeasAidFilter::SetChannelAlgorithm(uint8_t channel, uint8_t svId, uint32_t algorithm,
                                              double startTimeMs) {
    if (filter_ == nullptr) {
        return;
    }
    LxMeAcqWindow window;
    const bool known =
        algorithm != 0 && filter_->GetMeAcqWindow(svId, &window, LxSet32(), startTimeMs) != 0;
    filter_->SetChannelInfo(channel, svId, static_cast<uint16_t>(algorithm),
                            known ? &window : nullptr);
}

const LxMeClkDriftEst* LxMeSoMeasAidFilter::GetDriftEstimator() {
    return filter_ != nullptr ? filter_->GetDriftEstimator() : nullptr;
}
