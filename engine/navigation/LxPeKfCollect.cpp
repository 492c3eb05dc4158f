// The collection of one epoch's measurements into the filter's per-SV
// records, and the receiver-time offset taken from the time manager or from
// the satellites' time of week.

#include <cmath>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeEph.h"
#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"

namespace {

constexpr uint8_t kZoneInfo = 14;
constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneTrack = 107;
constexpr uint32_t kNavFlagMeasSeen = 1u << 20;
constexpr uint32_t kCoarseTimeUs = 12000;
// All ones sorts above every measured uncertainty, so a plain "less than" test lets any real value
// replace an unset one, and an unset one fails the kTimeUsableUs test.
constexpr uint32_t kUnsetUs = 0xFFFFFFFFu;
constexpr double kTimeUsableUs = 6e7;
constexpr double kMsPerMetre = 3.3356409519815205e-06;
constexpr double kRrPresentSigma = 1.59e-8;
constexpr uint32_t kEphLookAheadMs = 300000;
constexpr uint32_t kBitsAfterMs = 150000;
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kIntQaResetAfterMs = 60000;
constexpr int16_t kIntQaResetFailures = 5;

// The arguments are evaluated before the zone is tested, so a costly one needs its own
// IsLogEnabled check around the call, as GetRxm does.
template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// The transmit-to-receive lag assumed per constellation (ms).
int NominalLagMs(int svId) {
    if (LxPeKF::IsGps(svId)) {
        return 77;
    }
    if (LxPeKF::IsGlonass(svId)) {
        return 73;
    }
    if (LxPeKF::IsSbas(svId)) {
        return 125;
    }
    if (LxPeKF::IsQzss(svId)) {
        return 129;
    }
    return 0;
}

// Folds x into -half to half by whole spans, leaving both ends as they are. With half = 302400000,
// an x of 302400500 loses 604800000 and becomes -302399500.
double WrapMs(double x, double half) {
    const double span = 2.0 * half;
    while (x > half) {
        x -= span;
    }
    while (x < -half) {
        x += span;
    }
    return x;
}

void LogSvList(uint8_t zone, const LxSet& set) {
    if (!LxUtils::IsLogEnabled(zone)) {
        return;
    }
    for (int id = 1; id <= LxPeKF::kSvIds; ++id) {
        // IsNotMember gives 0 for a member, so the comparison with 0 selects the SVs that are in
        // the set.
        if (set.IsNotMember(id) == 0) {
            Log(zone, " %d", id);
        }
    }
    Log(zone, "\n");
}

}  // namespace

// SV ids start at 1 and the arrays at 0, hence the shift by one. The time is the one AddSvToEpoch
// stored when the pseudorange was last wanted; an id out of range gives 0.
uint32_t LxPeKF::SvTime(int svId) const {
    return svId >= 1 && svId <= kSvIds ? svTimes_[svId - 1] : 0;
}

void LxPeKF::GetRxm() {
    if (links_.hub == nullptr) {
        return;
    }
    LxPeOscMgr& osc = links_.hub->GetOscMgr();
    double offset = 0.0;
    double unc = 0.0;
    osc.GetOscOff(&offset, &unc);
    oscOffsetPpb_ = static_cast<float>(offset * 1e9);
    // The uncertainty is scaled to ppb first and then squared: 5e-8 is 50 ppb and is stored as
    // 2500.
    oscVariancePpb2_ = static_cast<float>(unc * 1e9 * unc * 1e9);
    // The age is worked out only for the line (it logs in the same zone).
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone, "GetRxm: %.1f %.1f (%ld)\n",
                     static_cast<double>(oscOffsetPpb_), static_cast<double>(oscVariancePpb2_),
                     static_cast<long>(osc.GetOscOffAge()));
    }
}

// Resets the per-epoch state before anything is collected. The track status is zeroed because
// later steps mostly OR bits into it, while the rest of the track record is left to carry over
// between epochs. The epoch time has to be settled before SelectUsableSvs, which judges the
// ephemerides at that time.
uint32_t LxPeKF::BeginCollection(LxSet96* epochSvs, LxSet96* usableSvs) {
    altMeas_.present = 0;
    static_ = 0;
    fullCode_ = 0;
    kfSvs_.Clear();
    codeLockSvs_.Clear();
    bitsNeeded_.Clear();
    for (int i = 0; i < kSvIds; ++i) {
        measPresent_[i] = 0;
        tracks_[i].status = 0;
    }
    uint32_t lms = lmsNow_;
    epochSvs_.Clear();
    if (links_.msmt != nullptr) {
        // Time counts as unusable for the whole collection until UpdateDtsFromTimeMgr, the last
        // step of CollectEpochMeas, decides otherwise.
        links_.msmt->SetTimeUsable(false);
        links_.msmt->ClearKfEpochSet();
        const uint32_t msmtLms = links_.msmt->GetMsmtLms();
        // A measurement time of 0 means none is given, and the previous epoch time is kept.
        lms = msmtLms != 0 ? msmtLms : lmsNow_;
        links_.msmt->GetEpochSvSet(&epochSvs_);
    }
    lmsNow_ = lms;
    allSeenSvs_.Merge(epochSvs_);
    GetRxm();
    counts_ = MeasCounts();
    belowHorizon_ = 0;
    SelectUsableSvs(&usableSvs_, epochSvs_, lmsNow_);
    // The flag bit makes this a one-time record: an empty epoch does not set it, and later epochs
    // leave firstMeasLms_ alone.
    if (!epochSvs_.IsEmpty() && (navFlags_ & kNavFlagMeasSeen) == 0) {
        navFlags_ |= kNavFlagMeasSeen;
        firstMeasLms_ = lmsNow_;
    }
    if (epochSvs != nullptr) {
        epochSvs->Assign(epochSvs_);
    }
    if (usableSvs != nullptr) {
        usableSvs->Assign(usableSvs_);
    }
    return lmsNow_;
}

void LxPeKF::SelectUsableSvs(LxSet96* out, const LxSet96& svs, uint32_t lms) {
    out->Clear();
    // Walked after the clear, as the output may be the input set; the
    // members found are gathered in words and stored once.
    uint32_t usable[3] = {};
    ForEachSv(svs, [&](int id) {
        if (IsSvUsable(id, lms)) {
            // Id 70 lands in word 2, bit 6. The set's constructor takes the highest word first,
            // hence the reversed order when the words are stored.
            usable[id / 32] |= 1u << (id % 32);
        }
    });
    *out = LxSet96::LxSet96Words(usable[2], usable[1], usable[0]);
}

// An SV passes when its id maps to a constellation, the health manager does not object and an
// orbit is at hand. It also has a side effect: a GPS or QZSS SV whose ephemeris source is
// LX_EPH_SOURCE_XEO is added to orbitFileSvs_.
bool LxPeKF::IsSvUsable(int svId, uint32_t lms) {
    if (links_.hub == nullptr) {
        return false;
    }
    LxPeAsstMgr& hub = *links_.hub;
    LxPeGnssSvId id{LX_GNSS_NONE, 0};
    if (!hub.SvIdToGnss(static_cast<uint32_t>(svId), &id)) {
        return false;
    }
    const LxPeSvHealthMgr* health = hub.Links().health;
    // Without a health manager nothing is vetoed, whereas a missing hub, ephemeris manager or WAAS
    // manager makes the SV unusable.
    if (health != nullptr && !health->IsUsableByKf(id.constellation, id.number)) {
        return false;
    }
    switch (id.constellation) {
        case LX_GNSS_SBAS: {
            const LxPeWaasMgr* waas = hub.Links().waas;
            return waas != nullptr && waas->GetGeoEphRemainingSec(static_cast<uint8_t>(svId)) > 0;
        }
        case LX_GNSS_GPS:
        case LX_GNSS_QZSS: {
            LxPeEphMgr* eph = hub.GetEphMgr(id.constellation);
            uint32_t source = 0;
            // The ephemeris must still be usable five minutes from now, so an SV is dropped before
            // its orbit runs out. GLONASS below is judged at the epoch time itself.
            if (eph == nullptr || eph->GetEphStatus(id.number, lms + kEphLookAheadMs, nullptr,
                                                    &source) != LX_EPH_STATUS_USABLE) {
                return false;
            }
            if (source == LX_EPH_SOURCE_XEO) {
                orbitFileSvs_.Add(svId);
            }
            return true;
        }
        case LX_GNSS_GLONASS:
            return hub.GetEphStatus(id.constellation, id.number, static_cast<uint8_t>(svId), lms) ==
                   LX_EPH_STATUS_USABLE;
        default:
            return false;
    }
}

void LxPeKF::MarkCodeLock(const LxPeKfMeas& m, int svId, LxSet96* set) {
    // The whole kCodeLock mask has to be present; comparing with the mask rather than with 0
    // matters if it covers several bits.
    if ((m.flags & LxPeKfMeas::kCodeLock) != LxPeKfMeas::kCodeLock) {
        return;
    }
    // One SV with code lock is enough to set this for the epoch, and UpdateDtsFromTimeMgr then
    // works from the time of week instead of the time manager's error.
    fullCode_ = 1;
    if (set != nullptr) {
        set->Add(svId);
    }
}

// Publishes one finished measurement and its track record to this object's arrays and to the
// measurement store. The status bits must be final by now, since the store is given the record
// here.
void LxPeKF::AddSvToEpoch(const LxPeKfMeas& m, LxPeKfSvTrack& r, uint32_t lms, LxSet96* set) {
    const int id = m.svId;
    if (id < 1 || id > kSvIds) {
        return;
    }
    if ((r.status & LxPeKfSvTrack::kPrWanted) != 0) {
        svTimes_[id - 1] = lms;
    }
    r.accumulationCount = m.accumulationCount;
    // CollectEpochMeas passes the entry of tracks_ itself, and the copy is needed only when a
    // caller works on a record of its own.
    if (&r != &tracks_[id - 1]) {
        tracks_[id - 1] = r;
    }
    meas_[id - 1] = m;
    measPresent_[id - 1] = 1;
    if (links_.msmt != nullptr) {
        links_.msmt->StoreSvRecord(static_cast<uint16_t>(id), r);
        links_.msmt->AddToKfEpochSet(static_cast<uint16_t>(id));
    }
    MarkCodeLock(m, id, set);
    if (links_.msmt != nullptr) {
        links_.msmt->UpdateCurrMeas(m);
    }
}

// Hands out a pointer into tracks_, so the record stays owned by the filter and changes made
// through it are made in place. On false the record pointer is not written, but meas may already
// be filled.
bool LxPeKF::TakeSvForKf(int svId, const LxSet96& usable, LxPeKfMeas* meas,
                         LxPeKfSvTrack** record) {
    if (svId < 1 || svId > kSvIds || meas == nullptr || record == nullptr) {
        return false;
    }
    if (IsSbas(svId) && config_.params.sbasDisable != 0) {
        return false;
    }
    if (links_.msmt == nullptr || !links_.msmt->GetCurrMeas(static_cast<uint16_t>(svId), meas)) {
        return false;
    }
    // Set before the last two tests so that a caller given false can tell a measured but unusable
    // SV from one without a measurement; CollectEpochMeas relies on it when it looks for the
    // strongest signal.
    meas->svId = static_cast<uint16_t>(svId);
    if ((meas->flags & LxPeKfMeas::kCodePeak) == 0 || usable.IsNotMember(svId) != 0) {
        return false;
    }
    kfSvs_.Add(svId);
    LxPeKfSvTrack& r = tracks_[svId - 1];
    r.trackingState = meas->trackingState;
    *record = &r;
    return true;
}

void LxPeKF::SmoothPr(LxPeKfMeas& m, uint32_t lms, LxPeKfSvTrack& r) {
    // A nonzero result from RmvDr withdraws the range rate from use in this epoch; kRrAvailable
    // stays set and only the wanted bit goes.
    if (RmvDr(m, lms, r) != 0) {
        r.status &= ~LxPeKfSvTrack::kRrWanted;
    }
}

// Runs one epoch: reset and select, then per SV take, flag, mask, smooth and store, and last the
// receiver-time offset. Along the way it notes the strongest SV that gave no pseudorange, as the
// candidate for bitsNeeded_.
void LxPeKF::CollectEpochMeas() {
    LxSet96 epoch;
    LxSet96 usable;
    const uint32_t lms = BeginCollection(&epoch, &usable);
    UpdateCanyonPoint();
    bool prInUse = false;
    int strongest = 0;
    // A floor to start the search from. The comparisons use >=, so of two equally strong SVs the
    // one visited later is kept.
    float strongestDbm = -180.0f;
    ForEachSv(epoch, [&](int id) {
        LxPeKfMeas m;
        LxPeKfSvTrack* r = nullptr;
        if (!TakeSvForKf(id, usable, &m, &r)) {
            // Measured but not usable, typically for want of an orbit.
            if (m.svId != 0 && m.signalDbm >= strongestDbm) {
                strongest = id;
                strongestDbm = m.signalDbm;
            }
            return;
        }
        CountBelowHorizon(id, lms, &belowHorizon_);
        if (m.dopplerSigma < kRrPresentSigma) {
            r->status |= LxPeKfSvTrack::kRrAvailable | LxPeKfSvTrack::kRrWanted;
        }
        // The order matters: the pseudorange flags are set first, the canyon mask, the integer
        // tracking and the smoothing then work on them, and AddSvToEpoch comes last because it
        // reads kPrWanted and stores the record.
        SetPrFlags(m, *r);
        ApplyCanyonMask(m, *r);
        TrackIntMs(m, lms, id, *r);
        SmoothPr(m, lms, *r);
        AddSvToEpoch(m, *r, lms, &codeLockSvs_);
        // An excluded pseudorange counts as well: the SV did deliver one, so there is no need to
        // ask for its bits.
        if ((r->status & (LxPeKfSvTrack::kPrAvailable | LxPeKfSvTrack::kPrExcluded)) != 0) {
            lastPrLms_ = lms;
            prInUse = true;
        } else if (m.signalDbm >= strongestDbm) {
            strongest = id;
            strongestDbm = m.signalDbm;
        }
    });
    // Bits are asked for a single SV, above -140 dBm, when this epoch has no pseudorange and none
    // was seen for more than 150 s or at all. With the last one at 1000000, an epoch at 1150000
    // still waits and one at 1150001 asks. The unsigned difference holds across a wrap of the
    // counter.
    if (!prInUse && strongest != 0 && strongestDbm > -140.0f &&
        (lastPrLms_ == kUnsetUs || lms - lastPrLms_ > kBitsAfterMs)) {
        bitsNeeded_.Add(strongest);
    }
    // Has to follow the loop, which fills kfSvs_, fullCode_ and the stored measurements the
    // time-of-week estimate reads.
    UpdateDtsFromTimeMgr(kfSvs_);
    if (!bitsNeeded_.IsEmpty()) {
        Log(kZone, "<SKFNAV> bitsNeeded for SvIds: ");
        LogSvList(kZone, bitsNeeded_);
    }
}

bool LxPeKF::GetFirstMeasLms(uint32_t* lms) const {
    // On false the output is left untouched.
    if ((navFlags_ & kNavFlagMeasSeen) == 0) {
        return false;
    }
    *lms = firstMeasLms_;
    return true;
}

// Finds dts_, the offset in ms, and its uncertainty timeUncUs_. Without code lock it can come from
// the time manager; with code lock it is estimated from the satellites' time of week. Both ways
// end by telling the measurement store whether time is usable.
void LxPeKF::UpdateDtsFromTimeMgr(const LxSet96& svs) {
    const LxPeTimeManager* time = links_.time;
    const uint32_t managerUncUs = time != nullptr ? TimeMgrUncertaintyUs() : kUnsetUs;
    if (timeUncUs_ > 500 && fullCode_ == 0 && time != nullptr) {
        double errorMs = 0.0;
        double errorUncUs = 0.0;
        const uint32_t status = time->GetTimeTagError(&errorMs, &errorUncUs);
        const double unc = std::ceil(errorUncUs);
        bool changed = false;
        // The time tag error is taken only if it beats both the manager's own figure and the
        // current one, and its uncertainty is never stored below 500 us. An error of 1234.6 ms
        // with 320.2 us gives dts_ 1235 and timeUncUs_ 500.
        if (status == 2 && unc < managerUncUs && unc < timeUncUs_) {
            dts_ = static_cast<int32_t>(std::lround(errorMs));
            timeUncUs_ = unc > 500.0 ? static_cast<uint32_t>(unc) : 500u;
            changed = true;
        } else if (timeUncUs_ > managerUncUs) {
            // With no better time tag error, the manager's uncertainty is adopted together with a
            // zero offset.
            dts_ = 0;
            timeUncUs_ = managerUncUs;
            changed = true;
        }
        if (changed) {
            Log(kZoneInfo, "Set dts from timeMgr, dts %5.3fs, sigma %5.3fms\n", dts_ * 0.001,
                timeUncUs_ * 0.001);
        }
    }
    auto setTimeUsable = [&]() {
        if (links_.msmt != nullptr) {
            links_.msmt->SetTimeUsable(timeUncUs_ < kTimeUsableUs);
        }
    };
    if (fullCode_ == 0) {
        setTimeUsable();
        return;
    }
    double position[3];
    double accuracyM = 0.0;
    // Before the first fix the start position serves, if there is one; afterwards the filter's
    // own. With SKF_AUTO and no fix the copied values mean nothing, and havePosition below keeps
    // them from being used.
    if (fixCount_ == 0 && config_.workingInitPos.mode != SKF_AUTO) {
        position[0] = config_.workingInitPos.latDeg;
        position[1] = config_.workingInitPos.lonDeg;
        position[2] = config_.workingInitPos.altM;
        accuracyM = config_.workingInitPos.horizontalUncM;
    } else {
        position[0] = skf_.latDeg;
        position[1] = skf_.lonDeg;
        position[2] = skf_.altM;
        accuracyM = skf_.estPosErrM;
    }
    const bool havePosition = fixCount_ != 0 || config_.workingInitPos.mode != SKF_AUTO;
    const double clockBiasMs = skf_.clockBiasM / kLightMsM;
    // An offset estimated without a position carries exactly kCoarseTimeUs, so this test stays
    // true and the estimate is tried again until a finer one replaces it.
    if (timeUncUs_ >= kCoarseTimeUs || fixCount_ == 0 || (intResolved_ != 0 && p88_ > 1e-8)) {
        const uint32_t before = timeUncUs_;
        // The estimator removes SVs from the set it is given, so each call gets its own copy.
        LxSet96 towSvs(svs);
        DtsFromTowIfTimeKnown(&towSvs, havePosition, position, accuracyM, clockBiasMs, false);
        // The estimator returns nothing; a smaller uncertainty is the sign that it set a better
        // offset.
        if (timeUncUs_ < before) {
            if (links_.msmt != nullptr) {
                links_.msmt->SetTimeUsable(true);
            }
            return;
        }
    }
    // No time-of-week offset has been saved yet, so the present offset is checked against one and
    // replaced if the two disagree.
    if (savedTimeUncUs_ == kUnsetUs) {
        LxSet96 towSvs(svs);
        DtsFromTowIfTimeKnown(&towSvs, havePosition, position, accuracyM, clockBiasMs, true);
    }
    setTimeUsable();
}

void LxPeKF::DtsFromTowIfTimeKnown(LxSet96* svs, bool havePosition, const double* position,
                                   double accuracyM, double clockBiasMs, bool final) {
    const LxPeTimeManager* time = links_.time;
    if (svs == nullptr || svs->IsEmpty() || time == nullptr || !time->IsTimeKnown() ||
        !(time->IsGpsValid() || time->IsGlnsValid())) {
        return;
    }
    EstimateDtsFromTow(svs, havePosition, position, accuracyM, clockBiasMs, final);
}

// Each SV gives one offset: local receive time on the system's scale, minus transmit time, minus
// travel time. SVs without a measurement or with an unknown system time are dropped, then those
// lagging the latest transmit time, and a robust mean of the rest gives the result.
void LxPeKF::EstimateDtsFromTow(LxSet96* svs, bool havePosition, const double* position,
                                double accuracyM, double clockBiasMs, bool final) {
    const LxPeTimeManager* time = links_.time;
    if (svs == nullptr || time == nullptr) {
        return;
    }
    const bool gpsKnown = time->IsGpsValid();
    const bool glnsKnown = time->IsGlnsValid();
    const double leapS = time->GetUtcOffsetMs() * 0.001;
    // Transmit times on one scale: GLONASS time of day when both are known.
    auto commonTx = [&](int id, double tx) {
        if (IsGlonass(id) || !(gpsKnown && glnsKnown)) {
            return tx;
        }
        // GPS time of week becomes GLONASS time of day by taking off the UTC offset, adding three
        // hours and folding to one day. With an offset of 18 s, 100000 becomes 110782 and then
        // 24382. The second fmod brings a negative remainder into range.
        return std::fmod(std::fmod(tx - leapS + 10800.0, 86400.0) + 86400.0, 86400.0);
    };
    double latest = -1e300;
    for (int id = 1; id <= kSvIds; ++id) {
        if (svs->IsNotMember(id) != 0) {
            continue;
        }
        const LxPeKfMeas* m = CurrMeas(id);
        const bool known = IsGlonass(id) ? glnsKnown : gpsKnown;
        if (m == nullptr || !known) {
            svs->Remove(id);
            continue;
        }
        const double t = commonTx(id, m->transmitTimeS);
        latest = t > latest ? t : latest;
    }
    for (int id = 1; id <= kSvIds; ++id) {
        // Signals received together left their satellites within a short span. With the latest at
        // 24382.930 s, an SV at 24382.900 is 30 ms behind and goes, while one at 24382.910 stays.
        if (svs->IsNotMember(id) == 0 &&
            commonTx(id, CurrMeas(id)->transmitTimeS) < latest - 0.025) {
            Log(kZoneTrack, "<SKFNAV> TOW outlier  SvId:%d\n", id);
            svs->Remove(id);
        }
    }

    const bool withPosition = havePosition && position != nullptr && links_.satPos != nullptr;
    LxPeEcef user{0.0, 0.0, 0.0};
    if (withPosition) {
        lxpe_LlaToEcef(&user, LxPeLla{position[0], position[1], position[2]});
    }
    double values[kSvIds];
    int count = 0;
    for (int id = 1; id <= kSvIds; ++id) {
        if (svs->IsNotMember(id) != 0) {
            continue;
        }
        const LxPeKfMeas& m = *CurrMeas(id);
        const bool glonass = IsGlonass(id);
        double offsetMs = 0.0;
        SystemTimeOffsetMs(glonass, &offsetMs);
        // Half a day for GLONASS and half a week for the others, in ms. Wrapping by it removes the
        // whole day or week left over when the transmit and receive times lie on either side of a
        // rollover.
        const double half = glonass ? 43200000.0 : 302400000.0;
        const int lag = NominalLagMs(id);
        const double received = static_cast<double>(lmsNow_) + offsetMs;
        double value = 0.0;
        if (withPosition) {
            LxSet32 options = LxSet32::LxSet32Word(LX_SATPOS_EPH);
            LxPeSatState sat;
            if (!links_.satPos->GetSatPos(static_cast<uint32_t>(id), lmsNow_ - lag, nullptr,
                                          &options, &sat)) {
                continue;
            }
            const double d[3] = {sat.x - user.x, sat.y - user.y, sat.z - user.z};
            const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // With a position, the travel time is the computed range and the satellite and
            // receiver clocks are corrected too. A range of 22500000 m takes about 75.05 ms.
            value = received - clockBiasMs - (m.transmitTimeS - sat.clockBiasS) * 1000.0 -
                    rho * kMsPerMetre;
        } else {
            // Without a position the nominal lag stands in for the range. For GPS, a receive time
            // of 100000100 ms and a transmit time of 100000.0234 s give 100000100 - 100000023 - 77
            // = 0.
            value = received - std::trunc(m.transmitTimeS * 1000.0) - lag;
        }
        values[count++] = WrapMs(value, half);
    }
    if (count == 0) {
        return;
    }
    // 12 ms when the lag was assumed, otherwise 1 us or 10 us depending on whether the position is
    // good to 400 m.
    const uint32_t uncUs = !withPosition ? kCoarseTimeUs : (accuracyM < 400.0 ? 1u : 10u);
    int32_t est = 0;
    const bool ok = RobustMeanMs(values, count, &est);
    const double toleranceMs = uncUs < 11000 ? 10.0 : uncUs / 1000.0;
    bool apply = false;
    if (!final) {
        apply = ok;
    } else {
        if (timeUncUs_ != kUnsetUs) {
            Log(kZone, "<SKFNAV> ToW x-check %ld %ld (%lu)\n", static_cast<long>(est),
                static_cast<long>(dts_), static_cast<unsigned long>(timeUncUs_));
        }
        // The cross-check changes the offset only on a clear disagreement. With a position the
        // tolerance is 10 ms, so against a dts_ of 0 an estimate of 8 changes nothing and one of
        // 15 replaces it; without a position the tolerance is 12 ms.
        apply = ok && savedTimeUncUs_ == kUnsetUs &&
                std::fabs(static_cast<double>(est) - dts_) > toleranceMs;
    }
    if (!apply) {
        return;
    }
    dts_ = est;
    timeUncUs_ = uncUs;
    // Once this is set the cross-check in UpdateDtsFromTimeMgr is no longer run.
    savedTimeUncUs_ = uncUs;
    savedDts_ = est;
    Log(kZone,
        "<SKFNAV> Set dts from Tow, bc %5.3fms, dts %5.3fs, sigma %5.3fms, towSvIds: ", clockBiasMs,
        dts_ * 0.001, uncUs * 0.001);
    LogSvList(kZone, *svs);
}

// Tests the start position before the first fix: an SV that is being received but would lie below
// the horizon there speaks against that position. Every early return leaves the counter as it was.
void LxPeKF::CountBelowHorizon(int svId, uint32_t lms, int* counter) {
    const uint32_t mode = config_.workingInitPos.mode;
    if (counter == nullptr || fixCount_ != 0 || links_.satPos == nullptr ||
        (mode != SKF_AUTO && mode != SKF_EST && mode != 4)) {
        return;
    }
    const LxPeKfInitPos& p = config_.workingInitPos;
    LxPeEcef user{0.0, 0.0, 0.0};
    lxpe_LlaToEcef(&user, LxPeLla{p.latDeg, p.lonDeg, p.altM});
    LxSet32 options = LxSet32::LxSet32Word(LX_SATPOS_EPH);
    LxPeSatState sat;
    if (!links_.satPos->GetSatPos(static_cast<uint32_t>(svId), lms - NominalLagMs(svId), nullptr,
                                  &options, &sat)) {
        return;
    }
    const double d[3] = {sat.x - user.x, sat.y - user.y, sat.z - user.z};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (r <= 0.0) {
        return;
    }
    const double lat = p.latDeg * kPi / 180.0;
    const double lon = p.lonDeg * kPi / 180.0;
    // The line of sight projected on the local vertical and divided by its length is the sine of
    // the elevation.
    const double up = (std::cos(lat) * std::cos(lon) * d[0] + std::cos(lat) * std::sin(lon) * d[1] +
                       std::sin(lat) * d[2]) /
                      r;
    // The elevation is rounded to whole degrees first, so the real limit is -2.5: -2.4 rounds to
    // -2 and is not counted, -2.9 rounds to -3 and is.
    if (std::lround(std::asin(up) * 180.0 / kPi) < -2) {
        ++*counter;
    }
}

// Reading the set consumes it: the failure count and the sets behind it are emptied as they are
// handed over, so the caller must act on the result, and a second call in the same epoch would not
// repeat it.
LxSet96 LxPeKF::GetSvResetSet() {
    LxSet96 out;
    if (lmsNow_ - skfStartLms_ > kIntQaResetAfterMs && m_cIntQaFailCount >= kIntQaResetFailures) {
        out.Assign(m_setIntQaFailSvs);
        m_cIntQaFailCount = 0;
        m_setIntQaFailSvs.Clear();
    }
    TakeBadMeasSvs(&out);
    if (!IsAirborne()) {
        // Forgetting the SVs on the ground lets each of them restart once more on the next flight.
        airborneTrackedSvs_.Clear();
        return out;
    }
    if (flightModeFromSettings_ == 0) {
        // Each track restarts once with the airborne dynamics; resetting the
        // same SV every epoch would keep it from ever holding.
        LxSetIter it(epochSvs_);
        for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
            if (airborneTrackedSvs_.IsNotMember(sv) != 0) {
                out.Add(sv);
                airborneTrackedSvs_.Add(sv);
            }
        }
    }
    return out;
}

void LxPeKF::TakeBadMeasSvs(LxSet96* out) {
    // A channel whose pseudorange the measurement check found grossly wrong
    // is restarted once; the set is handed over and starts empty again.
    *out = LxSet96::Or(*out, m_setBadMeasSvs);
    m_setBadMeasSvs.Clear();
}
