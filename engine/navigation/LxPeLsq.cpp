/*
 * Estimates position from pseudoranges and velocity from range rates by least squares on one epoch
 * of data. For position, LsPos picks one of three row builders, optionally masks low SVs, then
 * alternates between the measurement model and a normal-equation solve until the step is small,
 * and for a live epoch adds DOPs, residuals and a validity verdict. For velocity, LsVel picks the
 * range rates with the smallest sigmas and hands them to rr2Vel, which does one weighted solve and
 * re-runs the model for the residuals. The members model_, N_, b_ and meas_ are scratch space
 * overwritten by these calls, so calls on one object must not overlap.
 */
#include "engine/navigation/LxPeLsq.h"

#include <cmath>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/frame/LxNumeric.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr uint8_t kZoneNav = 111;
constexpr uint8_t kZoneWarn = 107;
constexpr uint8_t kZoneAsst = 143;
constexpr const char* kModule = "lxposeng/poscomp/lxpe_lsq";
constexpr double kLightMps = LxPeZrhCalc::kLightMps;
constexpr double kMsRangeM = LxPeZrhCalc::kMsRangeM;
// Caps the weight of a row in rr2Vel at 1 / 1e-6 = 1e6.
constexpr double kMinVariance = 1e-6;  // (m/s)^2

// The zone test skips the formatting, not the arguments: they are evaluated at the call site even
// when the zone is off, so they must be cheap and valid.
template <typename... Args>
void Log(uint8_t zone, const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// Where the pseudoranges come from. kEpoch solves a north/east/down step in the filter's state
// layout with the request's iteration limit; the two aiding sources solve an earth-fixed step with
// up to 10 iterations and return little more than the position.
enum class Source { kEpoch, kAiding, kTimedAiding };

// The first id of 0 or above 70 ends the search, so an entry behind it is not found.
// BuildPrFromAsstMeas skips an SV for which this returns null.
const LxMeSatAid* FindAid(const LxMeSatAidSet& set, uint32_t svId) {
    for (const LxMeSatAid& e : set.entries) {
        if (e.svId == 0 || e.svId > 70) {
            return nullptr;
        }
        if (e.svId == svId) {
            return &e;
        }
    }
    return nullptr;
}

// Solves N x = e_k on a copy of N; false when N is not positive definite.
bool SolveUnit(const LxPeMatrix12& N, int k, double* value) {
    LxPeMatrix12 copy = N;
    LxPeMatrix12 e(N.Rows(), 1);
    e.Set(k, 0, 1.0);
    LxPeMatrix12 x(N.Rows(), 1);
    if (copy.CholeskySolve(e, x) == 0) {
        return false;
    }
    *value = x.Get(k, 0);
    return true;
}

// The measurement model's input for a request: the zero state at the
// request's prior position, with its bias base, time shift and ephemeris
// sources. The caller keeps the pointed-to values alive.
LxPeZrhInput ModelInputOf(const LxPeLsqRequest& request, double* state, double* lla,
                          const double* biasBase, const int32_t* timeMs, uint32_t layout) {
    LxPeZrhInput in;
    in.state = state;
    in.position = lla;
    in.biasBase = biasBase;
    in.timeMs = timeMs;
    in.callingFunction = layout;
    in.cacheRefLms = request.cacheRefLms;
    in.glnsBias = request.glnsBias;
    in.isb = request.isb;
    in.extEphSvs = request.extEphSvs;
    in.rrMode = 3;
    return in;
}

}  // namespace

// The pointers are kept, not owned, and must outlive this object. The shown methods test msmt, hub
// and storedAlt for null and do without them; a null zrh makes LsPos and rr2Vel return 0.
LxPeLsq::LxPeLsq(LxPeNavMsmtView* msmt, LxPeAsstMgr* hub, LxPeZrhCalc* zrh, LxPeZrhMeas* storedAlt)
    : msmt_(msmt), hub_(hub), zrh_(zrh), storedAlt_(storedAlt) {}

int LxPeLsq::CompareFirstI32(const void* a, const void* b) {
    const int32_t x = *static_cast<const int32_t*>(a);
    const int32_t y = *static_cast<const int32_t*>(b);
    // Compares instead of subtracting, since x - y could overflow for values of opposite sign.
    return x > y ? 1 : x == y ? 0 : -1;
}

// Fills meas from the front with one row per usable SV, at most kMaxMeas, then perhaps one
// altitude row. The altitude must stay last because LsPos looks for it there when it builds the
// DOP geometry.
int LxPeLsq::BuildPrFromMeas(const LxPeLsqRequest& request, LxPeZrhMeas* meas, LxSet& used) {
    Log(kZoneNav, "<LSQNAV> Use SvIds [ ");
    int n = 0;
    if (msmt_ != nullptr && request.svs != nullptr) {
        const uint32_t lms = msmt_->GetMsmtLms();
        LxSetIter it(*request.svs);
        for (uint16_t sv = it.First(); !it.IsEnd() && n < static_cast<int>(kMaxMeas);
             sv = it.Next()) {
            const LxMeSigMeas* cur = msmt_->GetCurrMeas(sv);
            LxPeNavSvRange rec;
            // An SV needs a current measurement, a range record and a whole-millisecond count; -1
            // means that the count is not known, and the SV is left out.
            if (cur == nullptr || !msmt_->GetSvRange(sv, &rec) || rec.intMs == -1) {
                continue;
            }
            LxPeZrhMeas& m = meas[n];
            m.Clear();
            m.kind = ZRH_MEAS_PR;
            m.lms = lms;
            m.svId = static_cast<int16_t>(sv);
            // Ids 33 to 51 take the full range converted from milliseconds and the sigma of the
            // raw measurement. The other ids carry only the part below one millisecond, with the
            // whole milliseconds in intMs.
            if (sv >= 33 && sv <= 51) {
                m.value = rec.rangeMs * kMsRangeM;
                m.sigma = cur->prSigmaS * kLightMps;
            } else {
                m.value = rec.subMsRangeM;
                m.sigma = rec.sigmaM;
            }
            m.intMs = rec.intMs;
            m.knownMs = rec.knownMs;
            m.ss = cur->signalStrengthDbm;
            m.used = m.used2 = 1;
            used.Add(sv);
            ++n;
            Log(kZoneNav, "%d ", static_cast<int>(sv));
        }
    }
    // With altOnlyFew set, the altitude joins only a short list: up to 3 rows, or 4 when the time
    // shift is estimated too. Otherwise it joins 3 to 11 rows, unless altAided is set. The bound
    // of 11 keeps the total within the 12 rows LsPos accepts.
    const bool few = request.altOnlyFew != 0 && n <= (request.estimateDts != 0 ? 4 : 3);
    const bool some = request.altOnlyFew == 0 && request.altAided == 0 && n >= 3 && n <= 11;
    if (request.altAllowed != 0 && (few || some) && storedAlt_ != nullptr &&
        storedAlt_->used != 0 && storedAlt_->sigma < 100.0 && n < static_cast<int>(kBuildSlots)) {
        meas[n] = *storedAlt_;
        // The stored altitude may be from an earlier time, so it is stamped with the epoch's time
        // to match the pseudorange rows.
        meas[n].lms = msmt_ != nullptr ? msmt_->GetMsmtLms() : storedAlt_->lms;
        ++n;
        Log(kZoneNav, "AL ");
    }
    Log(kZoneNav, "]\n");
    return n;
}

// Makes pseudoranges from the predicted receive-time offsets alone, without any measurement. The
// caller must have set asstMeas, as it is dereferenced unchecked.
int LxPeLsq::BuildPrFromAsst(const LxPeLsqRequest& request, LxPeZrhMeas* meas) {
    Log(kZoneAsst, "<LSPos from asstmeas> Use SvIds [ ");
    const LxMeSatAidSet& set = *request.asstMeas;
    int n = 0;
    for (const LxMeSatAid& e : set.entries) {
        // An id of 0 or above 70 ends the list, while ids 33 to 70 are merely skipped below, so
        // later entries still get their turn.
        if (e.svId == 0 || e.svId > 70 || n >= static_cast<int>(kMaxMeas)) {
            break;
        }
        if (e.svId > 32 || hub_ == nullptr ||
            hub_->GetGpsEphMgr().GetEphStatus(e.svId, set.refLms) != LX_EPH_STATUS_USABLE) {
            continue;
        }
        // The negated offset in milliseconds is split into whole and fractional parts. An offset
        // of -0.0752 s gives x = 75.2, so intMs = 75 and value = 0.2 of a millisecond's range.
        // fmod and the cast both truncate toward zero, so the two parts also add up for a negative
        // x.
        const double x = -(e.rxTimeOffsetS * 1000.0);
        LxPeZrhMeas& m = meas[n++];
        m.Clear();
        m.value = std::fmod(x, 1.0) * kMsRangeM;
        m.sigma = e.rxTimeOffsetUncS * kLightMps;
        m.kind = ZRH_MEAS_PR;
        m.lms = set.refLms;
        m.intMs = static_cast<int32_t>(x);
        m.knownMs = 0;
        m.ss = -130.0;
        m.svId = e.svId;
        m.used = m.used2 = 1;
        Log(kZoneAsst, "%d ", static_cast<int>(e.svId));
    }
    Log(kZoneAsst, "]\n");
    return n;
}

// Joins a measured sub-millisecond phase with whole milliseconds taken from the aiding. LsPos
// calls it only when both asstMsmtMgr and asstMeas are set; neither is tested here.
int LxPeLsq::BuildPrFromAsstMeas(const LxPeLsqRequest& request, LxPeZrhMeas* meas) {
    LxPeNavMsmtView* mgr = request.asstMsmtMgr;
    const LxMeSatAidSet& set = *request.asstMeas;
    const uint32_t epochLms = mgr->GetMsmtLms();
    int n = 0;
    double reference = 0.0;
    if (request.svs != nullptr) {
        LxSetIter it(*request.svs);
        for (uint16_t sv = it.First(); !it.IsEnd() && n < static_cast<int>(kMaxMeas);
             sv = it.Next()) {
            // An SV without aiding has no predicted offset to time it by.
            const LxMeSatAid* aid = FindAid(set, sv);
            const LxMeSigMeas* cur = mgr->GetCurrMeas(sv);
            if (aid == nullptr || cur == nullptr) {
                continue;
            }
            const double t = aid->rxTimeOffsetS;
            // Only the fraction of raw is kept. With an epoch at 1000 ms and a transmit time of
            // 0.9247 s, raw is 75.3 and f is 0.3; a predicted offset of -0.0751 s supplies the 75,
            // which makes x = 75.3.
            const double raw = epochLms - cur->transmitTimeS * 1000.0;
            const double f = raw - std::floor(raw);
            double x = std::floor(-t * 1000.0) + f;
            // The first accepted SV fixes the common difference between measured and predicted
            // time, and the others are moved by a whole millisecond to agree with it. With a
            // reference of 0.2, an SV predicted at 68.9 with f = 0.1 starts at x = 68.1; d is then
            // -1.0, so x becomes 69.1, again 0.2 above its prediction. Without this step, a phase
            // that wraps past a millisecond would leave a range error of one millisecond.
            if (n == 0) {
                reference = x + t * 1000.0;
            } else {
                const double d = x + t * 1000.0 - reference;
                if (d > 0.5) {
                    x -= 1.0;
                } else if (d < -0.5) {
                    x += 1.0;
                }
            }
            LxPeZrhMeas& m = meas[n++];
            m.Clear();
            m.value = std::fmod(x, 1.0) * kMsRangeM;
            m.sigma = cur->prSigmaS * kLightMps;
            m.kind = ZRH_MEAS_PR;
            m.lms = epochLms;
            m.intMs = static_cast<int32_t>(x);
            m.knownMs = -1;
            m.ss = cur->signalStrengthDbm;
            m.svId = static_cast<int16_t>(sv);
            m.used = m.used2 = 1;
            Log(kZoneAsst, "In LsPos: [Meas SvId %d,timeLms:%lu] Ms %ld, subMsRngM %lf\n",
                static_cast<int>(sv), static_cast<unsigned long>(epochLms),
                static_cast<long>(m.intMs), m.value);
        }
    }
    // With three or fewer SVs the prior height becomes an extra row with a 50 m sigma. This
    // overwrites the shared stored altitude, so whoever reads storedAlt_ afterwards sees the prior
    // height and not the earlier value.
    if (n <= 3 && storedAlt_ != nullptr && request.priorPosition != nullptr) {
        storedAlt_->Clear();
        storedAlt_->value = request.priorPosition[2];
        storedAlt_->sigma = 50.0;
        storedAlt_->kind = ZRH_MEAS_ALT;
        storedAlt_->knownMs = -1;
        storedAlt_->ss = -130.0;
        storedAlt_->used = storedAlt_->used2 = 1;
        storedAlt_->lms = epochLms;
        meas[n++] = *storedAlt_;
    }
    return n;
}

// Runs the model once at the prior position just for its elevation angles, then closes the gaps in
// meas_. It needs n no greater than kMaxMeas, because elevations is sized for that, and a non-null
// zrh_ and prior position, which LsPos has tested.
int LxPeLsq::ApplyElevationMask(const LxPeLsqRequest& request, int n, LxSet& svs) {
    double state[8] = {};
    double lla[3] = {request.priorPosition[0], request.priorPosition[1], request.priorPosition[2]};
    const double biasBase = request.biasBase;
    const int32_t timeMs = request.timeShiftMs;
    LxPeZrhInput in = ModelInputOf(request, state, lla, &biasBase, &timeMs, CALLING_FROMKF);
    // Rows the model gives no angle for (the altitude) stay.
    double elevations[kMaxMeas + 2];
    for (double& e : elevations) {
        e = 90.0;
    }
    LxSet96 indices;
    for (int i = 0; i < n; ++i) {
        indices.Add(static_cast<uint32_t>(i));
    }
    // The model writes its angles through this pointer to a local array. It is set back to null
    // right after the call, before either return, so that model_ does not keep a dangling pointer.
    model_.elevations = elevations;
    model_.azimuths = nullptr;
    model_.lineOfSight = nullptr;
    const uint32_t status = zrh_->computeZRH(in, model_, meas_, indices, 0);
    model_.elevations = nullptr;
    if (status != LxPeZrhCalc::kDone) {
        // Without a model there are no angles to judge by; the solver's own
        // pass reports the failure.
        return n;
    }
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const LxPeZrhMeas& m = meas_[i];
        // The angle for row i is read from slot i + 1. Only pseudoranges are judged, so an
        // altitude row passes whatever the mask is.
        if (m.kind == ZRH_MEAS_PR && elevations[i + 1] < request.maskAngleDeg) {
            Log(kZoneNav, "<LSQNAV> SvId %d below mask (%.1f < %.1f)\n", static_cast<int>(m.svId),
                elevations[i + 1], request.maskAngleDeg);
            svs.Remove(static_cast<uint32_t>(m.svId));
            continue;
        }
        // Rows move down in order, so an altitude row that was last stays last.
        if (kept != i) {
            meas_[kept] = m;
        }
        ++kept;
    }
    for (int i = kept; i < n; ++i) {
        meas_[i].Clear();
    }
    return kept;
}

// The return value says only that a solve ran; for a live epoch the caller must also look at valid
// and converged. Too few rows, a model failure or a singular geometry returns 0.
uint8_t LxPeLsq::LsPos(const LxPeLsqRequest& request, LxPeLsqResult* result) {
    if (zrh_ == nullptr || request.priorPosition == nullptr || result == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 700);
        return 0;
    }
    for (LxPeZrhMeas& m : meas_) {
        m.Clear();
    }
    Source source = Source::kEpoch;
    LxSet96 used;
    int n = 0;
    if (request.asstMsmtMgr != nullptr && request.asstMeas != nullptr) {
        source = Source::kTimedAiding;
        n = BuildPrFromAsstMeas(request, meas_);
    } else if (request.asstMeas != nullptr) {
        source = Source::kAiding;
        n = BuildPrFromAsst(request, meas_);
    } else {
        n = BuildPrFromMeas(request, meas_, used);
    }
    const bool epoch = source == Source::kEpoch;
    // The mask removes SVs from this copy, so the caller's set is unchanged and the result lists
    // what is left.
    LxSet96 kept = request.svs != nullptr ? LxSet96::LxSet96Copy(*request.svs) : LxSet96();
    if (epoch && request.maskAngleDeg > -90.0 && n <= static_cast<int>(kMaxMeas)) {
        n = ApplyElevationMask(request, n, kept);
    }
    const LxSet* svsUsed = request.svs != nullptr ? &kept : nullptr;

    // At least as many rows as unknowns are needed: 4 for position and clock, 5 with the time
    // shift, 3 when altitude-aided. The test comes after the mask, which may have taken rows away.
    int minimum = 4;
    if (request.altAided != 0) {
        minimum = 3;
    } else if (epoch && request.estimateDts != 0) {
        minimum = 5;
    }
    if (n < minimum) {
        return 0;
    }
    if (n > static_cast<int>(kMaxMeas)) {
        Log(kZoneWarn, "Warning: LsPos cannot operate with more than %d measurements\n",
            static_cast<int>(kMaxMeas));
        return 0;
    }

    int states = (epoch && request.estimateDts != 0 && request.altAided == 0) ? 5 : 4;
    uint8_t twoD = 0;
    // The minimum above means n is exactly 3 here, so only the three position unknowns are solved.
    // The fourth step component is then 0 and the clock bias stays at its base value.
    if (request.altAided != 0 && n <= 3) {
        states = n;
        twoD = request.altMode2D > 1 ? 0 : static_cast<uint8_t>(1 - request.altMode2D);
    }
    const int iterations = epoch ? request.iterations : 10;
    const uint32_t layout = epoch ? CALLING_FROMKF : CALLING_FROMDN;

    double state[8] = {};
    double lla[3] = {request.priorPosition[0], request.priorPosition[1], request.priorPosition[2]};
    LxPeEcef ecef;
    lxpe_LlaToEcef(&ecef, LxPeLla{lla[0], lla[1], lla[2]});
    const double biasBase = request.biasBase;
    const int32_t timeMs = request.timeShiftMs;

    // The input points at state and lla, so updating those two in the loop moves the point at
    // which the next model run is evaluated.
    LxPeZrhInput in = ModelInputOf(request, state, lla, &biasBase, &timeMs, layout);
    model_.elevations = nullptr;
    model_.azimuths = nullptr;
    model_.lineOfSight = nullptr;

    LxSet96 indices;
    for (int i = 0; i < n; ++i) {
        indices.Add(static_cast<uint32_t>(i));
    }
    // Maps the unknowns to columns of the filter's state layout: north, east and down, then the
    // clock bias, then the time shift. The last two match state[4] and state[7] below, so the
    // three places must change together.
    static constexpr int kKfColumns[5] = {0, 2, 6, 4, 7};
    LxPeMatrix12 G(n, states);
    LxPeMatrix12 y(n, 1);
    LxPeMatrix12 x(states, 1);
    double varianceSum = 0.0;
    bool converged = false;
    for (int it = 0; it < iterations && !converged; ++it) {
        if (zrh_->computeZRH(in, model_, meas_, indices, 0) != LxPeZrhCalc::kDone) {
            Log(kZoneNav, "<SKFNAV> ComputeZRHFailure at LsPos.\n");
            return 0;
        }
        G.ResizeZero(n, states);
        for (int r = 0; r < n; ++r) {
            y.Set(r, 0, model_.z.values[r] - model_.predicted.values[r]);
            for (int c = 0; c < states; ++c) {
                G.Set(r, c, model_.H.Get(r, epoch ? kKfColumns[c] : c));
            }
            // Summed in the first iteration only; otherwise the total, and with it r, would grow
            // with the number of iterations. Altitude rows are left out.
            if (it == 0 && meas_[r].kind == ZRH_MEAS_PR) {
                varianceSum += model_.R.values[r];
            }
        }
        // The position solve is unweighted: each row counts the same, whatever its sigma.
        N_.TMul(G, G);
        b_.TMul(G, y);
        if (N_.CholeskySolve(b_, x) == 0) {
            Log(kZoneNav, "<SKFNAV> Failure to solve Px = b in LsPos.\n");
            return 0;
        }
        // The squared length of the position and clock step must fall below 1. A step of (0.5,
        // 0.5, 0.5, 0.4) gives 0.91 and ends the loop, after it has been applied. The time shift
        // is not counted, as it has another unit.
        double step = 0.0;
        for (int c = 0; c < 4 && c < states; ++c) {
            step += x.Get(c, 0) * x.Get(c, 0);
        }
        converged = step < 1.0;
        const double dx[4] = {states > 0 ? x.Get(0, 0) : 0.0, states > 1 ? x.Get(1, 0) : 0.0,
                              states > 2 ? x.Get(2, 0) : 0.0, states > 3 ? x.Get(3, 0) : 0.0};
        if (!epoch) {
            ecef.x += dx[0];
            ecef.y += dx[1];
            ecef.z += dx[2];
            LxPeLla moved;
            // If the conversion fails, lla keeps its last good value while ecef still carries the
            // step.
            if (lxpe_EcefToLla(ecef, &moved) != 0) {
                lla[0] = moved.latDeg;
                lla[1] = moved.lonDeg;
                lla[2] = moved.heightM;
            }
            state[3] += dx[3];
            Log(kZoneAsst, "<LsPos> xHat[%f %f %f %f], dxy2 %lf,lla[%lf, %lf, %lf]\n", dx[0], dx[1],
                dx[2], dx[3], step, lla[0], lla[1], lla[2]);
        } else {
            LxPeLla moved;
            lxpe_LlaAddOffset(&moved, LxPeLla{lla[0], lla[1], lla[2]},
                              LxPeNed{dx[0], dx[1], dx[2]});
            lla[0] = moved.latDeg;
            lla[1] = moved.lonDeg;
            lla[2] = moved.heightM;
            // Only the clock and time shift build up in state. The position step goes into lla,
            // and the position entries of state stay zero.
            state[4] += dx[3];
            if (states == 5) {
                state[7] += x.Get(4, 0);
            }
        }
    }

    result->latDeg = lla[0];
    result->lonDeg = lla[1];
    result->heightM = lla[2];
    // The aiding sources stop here: only the position is written, and the return value tells
    // whether it converged.
    if (!epoch) {
        return converged ? 1 : 0;
    }

    const bool altLast = n > 0 && meas_[n - 1].kind == ZRH_MEAS_ALT;
    LxPeMatrix12 dopGeometry = G;
    // DOPs describe the satellite geometry, so the altitude row is cut from a copy. G itself stays
    // whole for the residuals further down.
    if (altLast && n > 1) {
        dopGeometry.Resize(n - 1, states);
    }
    LxPeDopRequest dopRequest;
    dopRequest.svs = svsUsed;
    dopRequest.priorHeightUncM = storedAlt_ != nullptr ? storedAlt_->sigma : 2000.0;
    dopRequest.useHeightPrior = storedAlt_ != nullptr ? storedAlt_->used : 0;
    dopRequest.passThrough = request.passThrough;
    dopRequest.fiveState = request.estimateDts;
    dopRequest.reuse = 0;
    dopRequest.heightRow = twoD;
    // Set when an altitude row is present and there are fewer than two spare rows: 5 rows for 4
    // unknowns sets it, 6 rows do not.
    dopRequest.heightTight = (altLast && n - states < 2) ? 1 : 0;
    dopRequest.geometry = &dopGeometry;
    LxPeDops working;
    ComputeNewDops(&result->dops, &working, dopRequest);

    result->clockBiasM = biasBase + state[4];
    result->timeShiftS = state[7] + timeMs / 1000.0;
    result->present = 1;
    const uint8_t svCount = svsUsed != nullptr ? svsUsed->Count() : 0;
    if (svCount == 0) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 986);
        // An empty SV set would divide by zero. The negated test in the next branch also catches a
        // NaN, which a plain "<= 0" would let through.
        result->r = 0.0;
    } else if (!(varianceSum / svCount > 0.0)) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 988);
        result->r = 0.0;
    } else {
        result->r = std::sqrt(varianceSum / svCount);
    }
    result->measCount = static_cast<int16_t>(n);
    result->fiveState = states == 5 ? 1 : 0;
    result->twoDimensional = twoD;
    result->svs = kept;
    result->converged = converged ? 1 : 0;

    const double hdop = result->dops.hdop;
    const int32_t height = lxutl_TruncD(result->heightM);
    // Both the geometry and the scaled error must be acceptable: an HDOP of 8 passes the first
    // test, but with r = 60 the product of 480 fails the second. A NaN HDOP fails too, since its
    // comparisons are false.
    bool valid = hdop < 40.0 && hdop * result->r <= 400.0 && height >= -999 && height <= 18287;
    // Five unknowns from five or fewer SVs leave no satellite row to check against, so the time
    // shift itself must be plausible, under 100 s either way.
    if (states == 5 && svCount <= 5 && !(std::fabs(result->timeShiftS) < 100.0)) {
        valid = false;
    }
    result->valid = result->valid2 = valid ? 1 : 0;

    const char* verdict = valid ? "valid" : "invalid";
    if (states == 5) {
        Log(kZoneNav,
            "<LSQNAV> lla = %.6f, %.6f, %.1f, bc %.1f dts %.3f h %.1f r %.1f numSats %d %s [",
            result->latDeg, result->lonDeg, result->heightM, result->clockBiasM, result->timeShiftS,
            hdop, result->r, static_cast<int>(used.Count()), verdict);
    } else {
        Log(kZoneNav, "<LSQNAV> lla = %.6f, %.6f, %.1f, bc %.1f  h %.1f r %.1f numSats %d %s [",
            result->latDeg, result->lonDeg, result->heightM, result->clockBiasM, hdop, result->r,
            static_cast<int>(used.Count()), verdict);
    }
    if (request.wantResiduals != 0) {
        for (int r = 0; r < n && r < 12; ++r) {
            // G, x and y are still those of the last iteration and y was formed before its step,
            // so subtracting G x gives the residual after the step without another model run.
            double fitted = 0.0;
            for (int c = 0; c < states; ++c) {
                fitted += G.Get(r, c) * x.Get(c, 0);
            }
            result->residuals[r] = y.Get(r, 0) - fitted;
            Log(kZoneNav, " %.1f,", result->residuals[r]);
        }
    }
    Log(kZoneNav, "]\n");
    return 1;
}

void LxPeLsq::BuildRr(uint16_t svId, const LxMeSigMeas& meas, LxPeZrhMeas* out) const {
    out->Clear();
    out->kind = ZRH_MEAS_RR;
    // The Doppler is a fraction of the speed of light with the opposite sign to range rate: a
    // value of 1e-6 becomes about -300 m/s.
    out->value = -(meas.doppler * kLightMps);
    out->sigma = meas.dopplerSigma * kLightMps;
    out->lms = msmt_ != nullptr ? msmt_->GetMsmtLms() : 0;
    out->intMs = -1;
    out->knownMs = -1;
    out->ss = meas.signalStrengthDbm;
    out->svId = static_cast<int16_t>(svId);
    out->used = out->used2 = 1;
}

// Collects the SVs whose range rate is usable, sorts them by Doppler sigma and writes the best
// ones, so out needs room for limit rows. Returns 0 without a measurement source.
int LxPeLsq::BuildRrList(const LxSet& svs, int limit, LxPeZrhMeas* out) {
    struct Candidate {
        double key;
        uint16_t svId;
        const LxMeSigMeas* meas;
    };
    Candidate candidates[96];
    int count = 0;
    if (msmt_ == nullptr) {
        return 0;
    }
    LxSetIter it(svs);
    for (uint16_t sv = it.First(); !it.IsEnd() && count < 96; sv = it.Next()) {
        LxPeNavSvRange rec;
        if (!msmt_->GetSvRange(sv, &rec) || (rec.status & LxPeNavSvRange::kRangeRateUsable) == 0) {
            continue;
        }
        const LxMeSigMeas* meas = msmt_->GetMeas(sv, false, false);
        if (meas == nullptr) {
            continue;
        }
        // Keeps a pointer to the measurement, which is read only after sorting; the measurement
        // source must not change in between.
        candidates[count++] = {meas->dopplerSigma * 1.0e9, sv, meas};
    }
    for (int pass = 0; pass + 1 < count; ++pass) {
        for (int i = 0; i + 1 < count - pass; ++i) {
            // The strict comparison leaves equal sigmas in the set's order, so the choice among
            // them is repeatable.
            if (candidates[i].key > candidates[i + 1].key) {
                const Candidate swap = candidates[i];
                candidates[i] = candidates[i + 1];
                candidates[i + 1] = swap;
            }
        }
    }
    const int n = count < limit ? count : limit;
    for (int i = 0; i < n; ++i) {
        BuildRr(candidates[i].svId, *candidates[i].meas, &out[i]);
    }
    return n;
}

// The velocity already in result is the starting point of the solve and is not reset here, so the
// caller must clear or seed it first. With fewer than three range rates, result is left as it was.
uint8_t LxPeLsq::LsVel(const LxPeLsqVelRequest& request, const LxSet& svs,
                       LxPeLsqVelResult* result) {
    LxPeZrhMeas list[8];
    int8_t count = static_cast<int8_t>(BuildRrList(svs, 8, list));
    if (count < 3) {
        return 0;
    }
    result->lms = msmt_ != nullptr ? msmt_->GetMsmtLms() : 0;
    double offset = 0.0;
    double unc = 0.0;
    if (hub_ != nullptr) {
        hub_->GetOscMgr().GetOscOff(&offset, &unc);
    }
    // Starts the drift from the oscillator's fractional offset turned into m/s; without a hub it
    // starts at 0.
    result->drift = offset * kLightMps;
    result->velNorthVariance = 400.0;
    result->velEastVariance = 400.0;
    result->prioriResiduals = LxPeVector12();
    result->prioriResiduals.count = 12;
    return rr2Vel(request, list, result, &count);
}

// Adds an artificial row saying that the correction to the down velocity is 0 with a variance of
// 0.0225, a sigma of 0.15 m/s. This holds the vertical speed near its starting value when
// satellites are few. With 12 rows already present it does nothing.
void LxPeLsq::AddVerticalRow() {
    const int r = model_.H.Rows();
    if (r >= 12) {
        return;
    }
    model_.H.AddRow();
    for (int c = 0; c < model_.H.Cols(); ++c) {
        model_.H.Set(r, c, c == 2 ? 1.0 : 0.0);
    }
    model_.z.values[r] = 0.0;
    model_.predicted.values[r] = 0.0;
    model_.R.values[r] = 0.0225;
    // The vector counts must match the rows of H, since rr2Vel walks all of them by H's row count.
    model_.z.count = model_.predicted.count = model_.R.count = static_cast<int16_t>(r + 1);
}

// The same idea for the last column: the drift correction is tied to 0 with the given variance, so
// a small variance keeps the drift close to its starting value.
void LxPeLsq::AddDriftRow(double variance) {
    const int r = model_.H.Rows();
    if (r >= 12) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 1408);
        return;
    }
    model_.H.AddRow();
    const int last = model_.H.Cols() - 1;
    for (int c = 0; c <= last; ++c) {
        model_.H.Set(r, c, c == last ? 1.0 : 0.0);
    }
    model_.z.values[r] = 0.0;
    model_.predicted.values[r] = 0.0;
    model_.R.values[r] = variance;
    model_.z.count = model_.predicted.count = model_.R.count = static_cast<int16_t>(r + 1);
}

// Solves once for corrections to the velocity and drift in result. It may reorder rr and lower
// *count, so the caller must treat both as changed.
uint8_t LxPeLsq::rr2Vel(const LxPeLsqVelRequest& request, LxPeZrhMeas* rr, LxPeLsqVelResult* result,
                        int8_t* count) {
    if (rr == nullptr || count == nullptr || result == nullptr || zrh_ == nullptr ||
        request.position == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 1178);
        return 0;
    }
    result->prioriResiduals = LxPeVector12();
    result->prioriResiduals.count = request.maxRr;
    result->posterioriResiduals = LxPeVector12();
    result->posterioriResiduals.count = *count;
    if (*count < 2) {
        Log(kZoneWarn, "<SKFNAV> Failure @ rr2Vel. <2 rr meas.\n");
        return 0;
    }
    int n = *count > 12 ? 12 : *count;
    const bool fixedDrift = request.fixedDrift != 0;
    // The model is evaluated at this state, so what the solve returns is a correction to it and
    // not a velocity.
    double state[4] = {result->velNorth, result->velEast, result->velDown,
                       fixedDrift ? 0.0 : result->drift};
    const double biasBase = request.biasBase;
    const int32_t timeMs = request.timeShiftMs;
    LxPeZrhInput in;
    in.state = state;
    in.position = request.position;
    in.biasBase = &biasBase;
    in.timeMs = &timeMs;
    in.callingFunction = CALLING_FROMTS;
    in.cacheRefLms = request.cacheRefLms;
    in.glnsBias = request.glnsBias;
    in.isb = request.isb;
    in.extEphSvs = request.extEphSvs;
    in.rrMode = request.rrMode;
    in.cacheMode = request.cacheMode;
    model_.elevations = nullptr;
    model_.azimuths = nullptr;
    model_.lineOfSight = nullptr;
    LxSet96 indices;
    for (int i = 0; i < n; ++i) {
        indices.Add(static_cast<uint32_t>(i));
    }
    if (zrh_->computeZRH(in, model_, rr, indices, 0) != LxPeZrhCalc::kDone) {
        Log(kZoneNav, "<SKFNAV> ComputeZRHFailure @ rr2vel.\n");
        return 0;
    }
    n = model_.z.count;
    double prior[12] = {};
    for (int i = 0; i < n; ++i) {
        prior[i] = model_.z.values[i] - model_.predicted.values[i];
    }

    // When there are more rows than maxRr, those with the smallest absolute prior residual are
    // kept. A maxRr of 0 or less turns the selection off.
    if (request.maxRr > 0 && request.maxRr < n) {
        struct Row {
            int32_t key;
            int32_t index;
        };
        Row rows[12];
        for (int i = 0; i < n; ++i) {
            // The key counts steps of 0.0001 m/s, so 0.01234 becomes 123, and residuals within the
            // same step keep their order.
            rows[i] = {static_cast<int32_t>(static_cast<uint32_t>(std::fabs(prior[i]) * 10000.0)),
                       i};
        }
        for (int pass = 0; pass + 1 < n; ++pass) {
            for (int i = 0; i + 1 < n - pass; ++i) {
                if (CompareFirstI32(&rows[i], &rows[i + 1]) > 0) {
                    const Row swap = rows[i];
                    rows[i] = rows[i + 1];
                    rows[i + 1] = swap;
                }
            }
        }
        // Selection writes rows in place, so it must read from copies. If row 2 ranks first, row 0
        // is overwritten before its own turn to be moved.
        const LxPeZrhOutput old = model_;
        const double oldPrior[12] = {prior[0], prior[1], prior[2], prior[3], prior[4],  prior[5],
                                     prior[6], prior[7], prior[8], prior[9], prior[10], prior[11]};
        LxPeZrhMeas oldMeas[12];
        for (int i = 0; i < n; ++i) {
            oldMeas[i] = rr[i];
        }
        n = request.maxRr;
        model_.H.ResizeZero(n, old.H.Cols());
        for (int i = 0; i < n; ++i) {
            const int from = rows[i].index;
            model_.z.values[i] = old.z.values[from];
            model_.predicted.values[i] = old.predicted.values[from];
            model_.R.values[i] = old.R.values[from];
            prior[i] = oldPrior[from];
            // The measurements move along with their model rows, because the second model run
            // below reads the first n of them.
            rr[i] = oldMeas[from];
            for (int c = 0; c < old.H.Cols(); ++c) {
                model_.H.Set(i, c, old.H.Get(from, c));
            }
        }
        model_.z.count = model_.predicted.count = model_.R.count = static_cast<int16_t>(n);
        *count = static_cast<int8_t>(n);
    }

    if (!fixedDrift) {
        // Four or fewer range rates give little or no redundancy for four unknowns, so the
        // vertical row is added. Three range rates plus the vertical and drift rows make five
        // equations.
        if (n <= 4 || request.keepVertical != 0) {
            AddVerticalRow();
        }
        // The matrices hold 12 rows, so 12 range rates, or 11 and a vertical row, leave no room to
        // constrain the drift.
        if (model_.H.Rows() < 12) {
            AddDriftRow(request.driftVariance);
        } else {
            LxUtils::Assert(LxUtils::Instance(), kModule, 1408);
        }
    }

    const int rows = model_.H.Rows();
    const int cols = model_.H.Cols();
    // Holds H with each row multiplied by its weight, so the two products below form the weighted
    // normal equations without a separate weight matrix.
    LxPeMatrix12 WH(rows, cols);
    LxPeMatrix12 y(rows, 1);
    for (int r = 0; r < rows; ++r) {
        // A variance of 0 (a drift held exactly, a range rate without sigma)
        // gets a large finite weight: its inverse would be infinite.
        const double R = model_.R.values[r] > kMinVariance ? model_.R.values[r] : kMinVariance;
        const double w = 1.0 / R;
        y.Set(r, 0, model_.z.values[r] - model_.predicted.values[r]);
        for (int c = 0; c < cols; ++c) {
            WH.Set(r, c, w * model_.H.Get(r, c));
        }
    }
    N_.TMul(WH, model_.H);
    b_.TMul(WH, y);
    // Copied before the solve so that the variances below come from the normal matrix as built,
    // whatever the solve leaves in N_.
    LxPeMatrix12 normal = N_;
    LxPeMatrix12 x(cols, 1);
    if (N_.CholeskySolve(b_, x) == 0) {
        return 0;
    }
    result->velNorth += x.Get(0, 0);
    result->velEast += x.Get(1, 0);
    result->velDown += x.Get(2, 0);
    if (!fixedDrift) {
        result->drift += x.Get(3, 0);
    }
    // Reports no more prior residuals than maxRr when it lies between 1 and 11, and otherwise up
    // to 12.
    const int priorCount = request.maxRr > 0 && request.maxRr < 12 ? request.maxRr : 12;
    for (int i = 0; i < n && i < priorCount; ++i) {
        result->prioriResiduals.values[i] = prior[i];
    }
    double v = 0.0;
    // If the unit solve fails, the variance falls back to 400, a sigma of 20 m/s.
    result->velNorthVariance = SolveUnit(normal, 0, &v) ? v : 400.0;
    result->velEastVariance = SolveUnit(normal, 1, &v) ? v : 400.0;
    result->driftVariance = SolveUnit(normal, 3, &v) ? v : 400.0;
    result->lms = rr[0].lms;

    // The model input still points at state, so loading the solved values here makes the next run
    // give the residuals that remain after the fit.
    state[0] = result->velNorth;
    state[1] = result->velEast;
    state[2] = result->velDown;
    state[3] = fixedDrift ? 0.0 : result->drift;
    LxSet96 again;
    for (int i = 0; i < n; ++i) {
        again.Add(static_cast<uint32_t>(i));
    }
    // This run rebuilds model_, and only the n real range rates are read from it. The solved
    // velocity is already in result at this point, so a caller has to check the return value
    // before using it.
    if (zrh_->computeZRH(in, model_, rr, again, 0) != LxPeZrhCalc::kDone) {
        Log(kZoneNav, "<SKFNAV> ComputeZRHFailure a-posteriori @ rr2vel.\n");
        return 0;
    }
    result->posterioriResiduals.count = static_cast<int16_t>(n);
    for (int i = 0; i < n; ++i) {
        // Scaled from m/s to cm/s, unlike the prior residuals: 0.03 m/s is stored as 3.
        result->posterioriResiduals.values[i] =
            (model_.z.values[i] - model_.predicted.values[i]) * 100.0;
    }
    return 1;
}
