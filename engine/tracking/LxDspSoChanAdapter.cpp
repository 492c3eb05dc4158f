/*
 * Answers the questions of a tracking task by forwarding them to the search object it was built
 * on, either directly or through that object's aid filter. The filter is fetched anew on each call
 * and may be absent, in which case a neutral default is returned or the call does nothing. The
 * adapter holds no results of its own, and tasks and search object stay unaware of each other's
 * types. It is constructed in memory supplied by the caller.
 */
#include "engine/tracking/LxDspSoChanAdapter.h"

#include <cfloat>
#include <new>

#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/LxMeClkDriftEst.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/LxMePelsaReceiverParams.h"

// Constructs in place and allocates nothing, so the result must not be passed to delete. The
// memory must be suitably aligned and, like the search object, outlive the adapter's use. Null
// comes back when there is no memory or too little of it.
LxDspChanAdapter* LxDspSoChanAdapter::Build(LxMeSrchObj& so, void* memory, size_t size) {
    if (memory == nullptr || size < sizeof(LxDspSoChanAdapter)) {
        return nullptr;
    }
    return new (memory) LxDspSoChanAdapter(so);
}

uint8_t LxDspSoChanAdapter::GetSvId() {
    return so_->GetSvId();
}

// Channel numbers always fit the low byte of the search object's field.
uint8_t LxDspSoChanAdapter::GetChannel() {
    return static_cast<uint8_t>(so_->GetChannel() & 0xFF);
}

int16_t LxDspSoChanAdapter::GetSoIndex() {
    return so_->GetSoIndex();
}

// A secondary instance's partner is the search object that spawned it; a
// primary one reports under its own number.
int16_t LxDspSoChanAdapter::GetPartnerSoIndex() {
    // -1 means that there is no partner.
    return IsSecondaryInstance() ? static_cast<int16_t>(so_->GetParentIndex()) : int16_t{-1};
}

bool LxDspSoChanAdapter::IsSecondaryInstance() {
    // Instance 1 is the primary one; any other number counts as secondary.
    return so_->GetInstanceId() != 1;
}

// No option byte is kept by the search object yet.
uint8_t LxDspSoChanAdapter::GetOptionByte() {
    return 0;
}

uint8_t LxDspSoChanAdapter::IsSyncInArmed() {
    return so_->GetAcqMgrByteB() ? 1 : 0;
}

uint8_t LxDspSoChanAdapter::GetAcqMgrFlag() {
    return so_->GetAcqMgrFlag() ? 1 : 0;
}

void LxDspSoChanAdapter::ClearGroupMgrFlag() {
    so_->ClearGroupMgrFlag();
}

uint8_t LxDspSoChanAdapter::GetGroupMgrFlag() {
    return so_->GetGroupMgrFlag() ? 1 : 0;
}

bool LxDspSoChanAdapter::IsFirstFix() {
    return so_->IsFirstFix();
}

bool LxDspSoChanAdapter::GetMsecStatus() {
    return so_->GetMsecStatus();
}

uint8_t LxDspSoChanAdapter::Is1HzPhaseSet() {
    return so_->Is1HzPhaseSet() ? 1 : 0;
}

LxMeAsicIf* LxDspSoChanAdapter::GetAsicIf() {
    return so_->GetAsicIf();
}

LxMeAsicCfg* LxDspSoChanAdapter::GetAsicCfg() {
    // The configuration is reached through the chip interface, so a missing interface gives null
    // here as well and callers have to check for it.
    LxMeAsicIf* asicIf = so_->GetAsicIf();
    return asicIf != nullptr ? asicIf->Cfg() : nullptr;
}

LxMeEvtRouter* LxDspSoChanAdapter::GetEvtRouter() {
    return so_->GetRouter();
}

uint8_t LxDspSoChanAdapter::GetFactoryTestSvId() {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    return filter != nullptr ? filter->GetFactoryTestSvId() : uint8_t{0};
}

// No part of the measurement engine keeps a low-level switch: the tasks run
// as with the switch off.
uint8_t LxDspSoChanAdapter::GetLowLevelSwitch() {
    return 0;
}

LxDspGlnsEpoch LxDspSoChanAdapter::GetGlnsEpoch(double timeMs) {
    LxDspGlnsEpoch epoch;
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    // Bit 8 is set only when the filter supplied an epoch count. A caller can thus tell a real
    // count from the default one that is returned without a filter or when the filter has no
    // answer.
    if (filter != nullptr && filter->GetGlnsEpoch(so_->GetSvId(), timeMs, &epoch.epochCount)) {
        epoch.flags = 1u << 8;
    }
    return epoch;
}

bool LxDspSoChanAdapter::GetAidFilterFlag() {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    return filter != nullptr && filter->GetModeFlag() != 0;
}

uint16_t LxDspSoChanAdapter::SetNavBitBlocks(const LxMeNavBitBlock& fll,
                                             const LxMeNavBitBlock& pll) {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    // Without a filter both blocks are dropped and 0 is returned.
    return filter != nullptr ? filter->SetNavBitBlocks(fll, pll) : uint16_t{0};
}

// The time field of the SV's window at the caller's time; DBL_MAX, a time
// no measurement lies near, without a window.
double LxDspSoChanAdapter::GetMeAcqWindowTime(double targetTimeMs) {
    LxMeAcqWindow window;
    // The window is requested with an empty flag set, and its content is used only when the
    // request succeeds.
    if (!GetMeAcqWindow(targetTimeMs, LxSet32(), &window)) {
        return DBL_MAX;
    }
    return window.timeS;
}

double LxDspSoChanAdapter::GetTargetTimeLms() {
    return so_->GetTargetTimeLms();
}

void LxDspSoChanAdapter::NotifyChannelAlgorithm(uint32_t algorithm,
                                                const LxDspStartParams* params) {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    if (filter == nullptr) {
        return;
    }
    // The filter takes milliseconds: a start at 12.5 s is passed as 12500. Null parameters pass
    // algorithm 0 and start time 0, whatever algorithm the caller named.
    const double startMs = params != nullptr ? params->startTimeS * 1000.0 : 0.0;
    filter->SetChannelAlgorithm(GetChannel(), so_->GetSvId(), params != nullptr ? algorithm : 0,
                                startMs);
}

int LxDspSoChanAdapter::SetDSPMeas(const LxMeDspMeas& meas) {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    // 0 is also the answer when there is no filter to take the measurement.
    return filter != nullptr ? filter->SetDSPMeas(meas) : 0;
}

void LxDspSoChanAdapter::SetAcqMgrDspMeas(const LxMeDspMeas& meas) {
    // This record goes to the search object itself, so unlike SetDSPMeas it does not depend on an
    // aid filter.
    so_->CopyAcqMgrRecord(meas);
}

void LxDspSoChanAdapter::SetSecondaryMeas(const LxMeDspMeas& meas) {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    if (filter != nullptr) {
        filter->SetSecondaryMeas(meas);
    }
}

const LxMeDspMeas* LxDspSoChanAdapter::GetSecondaryMeas() {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    // The pointer refers to a record the adapter does not own, and it is null without a filter.
    return filter != nullptr ? filter->GetSecondaryMeas(so_->GetSvId()) : nullptr;
}

int16_t LxDspSoChanAdapter::GetSniffedDoppler() {
    return so_->GetSniffedDoppler();
}

void LxDspSoChanAdapter::SetSniffedDoppler(int16_t ppb) {
    so_->SetSniffedDoppler(ppb);
}

void LxDspSoChanAdapter::AddSvDiag(uint8_t svId, int16_t value) {
    so_->AddSvDiag(svId, value);
}

bool LxDspSoChanAdapter::IsAidingGood() {
    return so_->IsAidingGood();
}

const LxMeLscvMetric* LxDspSoChanAdapter::GetLscvMetric() {
    return so_->GetLscvMetric();
}

// Without an aid filter the answers are those of a receiver at rest without
// aiding or frame data. The filter is handed its own copy of the flags.
bool LxDspSoChanAdapter::GetMeAcqWindow(double targetTimeMs, const LxSet32& flags,
                                        LxMeAcqWindow* out) {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    const LxSet32 copy = flags;
    // Without a filter the output window is left untouched, so callers must look at the return
    // value before reading it.
    return filter != nullptr && filter->GetMeAcqWindow(so_->GetSvId(), targetTimeMs, copy, out);
}

uint8_t LxDspSoChanAdapter::IsUserStatic() {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    // The condition groups as (no filter or static) ? 1 : 0, so a missing filter counts as a
    // static user.
    return filter == nullptr || filter->IsUserStatic() ? 1 : 0;
}

uint8_t LxDspSoChanAdapter::IsHighSpeed() {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    // Here a missing filter gives 0, which agrees with the static answer above: at rest and not at
    // high speed.
    return filter != nullptr && filter->IsHighSpeed() ? 1 : 0;
}

uint8_t LxDspSoChanAdapter::WasMovingRecently() {
    // Read from the search object, so the answer does not fall back to a default when the filter
    // is missing.
    return so_->GetAcqMgrByteC() ? 1 : 0;
}

bool LxDspSoChanAdapter::GetSatAidAtTime(LxMeAcqWindow* out, double timeMs) {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    // The filter is asked for this adapter's own satellite; on false the output must not be used.
    return filter != nullptr && filter->GetSatAidAtTime(so_->GetSvId(), out, timeMs);
}

bool LxDspSoChanAdapter::HasFineTimeAid(uint8_t svId, uint32_t timeMs) {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    // The satellite is the caller's choice here, unlike in the neighbouring queries that use the
    // search object's own.
    return filter != nullptr && filter->HasFineTimeAid(svId, timeMs);
}

bool LxDspSoChanAdapter::IsSbasFrameSynced() {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    return filter != nullptr && filter->IsSbasFrameSynced(so_->GetSvId());
}

int LxDspSoChanAdapter::SetFrameData(uint32_t epochCount, uint8_t level, uint32_t* out) {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    if (filter == nullptr) {
        // The base class supplies the answer when there is no filter, so the default result is
        // defined in one place.
        return LxDspChanAdapter::SetFrameData(epochCount, level, out);
    }
    return filter->SetFrameData(so_->GetSvId(), epochCount, level, out);
}

bool LxDspSoChanAdapter::LatchWinFlagA() {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    return filter != nullptr && filter->LatchWinFlagA();
}

LxSet96 LxDspSoChanAdapter::GetWinSvSet() {
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    // Without a filter the set is empty, which reads as no satellite having aiding.
    return filter != nullptr ? filter->GetWinSvSet() : LxSet96();
}

bool LxDspSoChanAdapter::GetAcqMgrTestFlag() {
    return so_->GetAcqMgrByteA();
}

LxDspCwTestParams LxDspSoChanAdapter::GetCwTestParams() {
    const LxMeCwTestStep step = so_->GetCwTestParams();
    LxDspCwTestParams p;
    p.frequency = step.frequency;
    p.timeS = step.timeS;
    p.lengthMs = step.dwell;
    // The step's flag is reduced to 0 or 1 for the task's byte field.
    p.notGlonass = step.gps ? 1 : 0;
    // The test's report-each byte is what the task reads as its power-sum
    // mode.
    p.powerSum = step.reportEach;
    return p;
}

// The acquisition manager keeps the record's status bits as one word, its
// strength and its two frequency values: the Doppler and its uncertainty.
void LxDspSoChanAdapter::ReportCwMeas(const LxMeDspMeas& meas) {
    // Packs the numbered flags into a word, bit n for flag n: flags 1 and 6 give 0x42. The
    // unsigned constant keeps the shift by 31 well defined.
    uint32_t flags = 0;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if (meas.Has(bit)) {
            flags |= 1u << bit;
        }
    }
    so_->ReportCwMeas(flags, meas.signalStrengthDbm, meas.doppler, meas.dopplerUnc);
}

double LxDspSoChanAdapter::GetAsstScanEntry(const LxSet32& request) {
    return so_->GetAsstScanEntry(request);
}

uint8_t LxDspSoChanAdapter::GetTrackGearIndex(uint8_t mode) {
    // Looked up by satellite and mode in the receiver parameters, without involving the filter.
    return LxMePelsaReceiverParams::GearIndexForSv(so_->GetSvId(), mode);
}

uint8_t LxDspSoChanAdapter::GetContinuousTrackFlag() {
    return so_->GetForceHalfBit();
}

// The Doppler centre of the SV's satellite aid at the caller's time.
bool LxDspSoChanAdapter::GetSatAidDoppler(double targetTimeMs, double* doppler) {
    LxMeAcqWindow aid;
    // On failure the caller's Doppler keeps its old value, because it is written only after the
    // aid has been obtained.
    if (!GetSatAidAtTime(&aid, targetTimeMs)) {
        return false;
    }
    *doppler = aid.dopplerCentre;
    return true;
}

LxDspClockDrift LxDspSoChanAdapter::GetDriftEstimator() {
    LxDspClockDrift drift;
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    // Both the filter and its estimator may be missing; either case leaves the default drift
    // values in place.
    const LxMeClkDriftEst* est = filter != nullptr ? filter->GetDriftEstimator() : nullptr;
    if (est != nullptr) {
        drift.highRateCount = est->GetHighRateCount();
        drift.rate = est->GetDriftRate();
    }
    return drift;
}

// The clock-drift estimator keeps the Doppler residual against the aiding:
// its last update, the smoothed residual and the drift rate.
LxDspDopplerResidual LxDspSoChanAdapter::GetDopplerResidualEst() {
    LxDspDopplerResidual r;
    LxMeSoAidFilter* filter = so_->GetAidFilter();
    const LxMeClkDriftEst* est = filter != nullptr ? filter->GetDriftEstimator() : nullptr;
    // The three values are read together from one estimator, so they belong to the same state of
    // it. Without an estimator the default residual is returned.
    if (est != nullptr) {
        r.timeMs = est->GetLastTimeMs();
        r.residual = est->GetOffsetEstimate();
        r.driftRate = est->GetDriftRate();
    }
    return r;
}
