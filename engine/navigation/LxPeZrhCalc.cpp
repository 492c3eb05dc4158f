/*
 * Turns measurements into the rows a filter update needs: measured value, predicted value,
 * variance and the partial derivatives by state element. Each call first unpacks the caller's
 * state vector, whose layout depends on the calling function, into one common record, then clears
 * the outputs and fills one row per measurement. Pseudorange and range-rate rows get the
 * satellite's position at the time of transmission, through a cache where possible; the other
 * kinds compare directly with the state. The state record, the borrowed input and output pointers
 * and the reference row are shared between the steps, so the row methods work only after the
 * common start of a call.
 */
#include "engine/navigation/LxPeZrhCalc.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeEph.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/frame/LxNumeric.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr uint8_t kZoneTrace = 71;
constexpr uint8_t kZoneAssert = 107;
constexpr const char* kModule = "lxposeng/poscomp/lxpe_computezrh";
constexpr double kGpsL1Mhz = 1575.42;

template <typename... Args>
void Log(uint8_t zone, const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// The number ranges used throughout: 1 to 32 GPS, 33 to 51 SBAS, 52 to 65 GLONASS and 66 to 70
// QZSS. Tables for GLONASS are indexed by the number minus 52.
bool IsGlonass(uint32_t sv) {
    return sv >= 52 && sv <= 65;
}
bool IsSbas(uint32_t sv) {
    return sv >= 33 && sv <= 51;
}
bool IsGpsOrQzss(uint32_t sv) {
    return (sv >= 1 && sv <= 32) || (sv >= 66 && sv <= 70);
}

// Spacing in milliseconds of the candidates for the whole-millisecond count. With a step of 20 the
// known count is trusted modulo 20 and only the multiple is searched; a number outside the ranges
// gets 1, which means plain rounding.
int32_t MsStepOf(uint32_t sv) {
    if (IsGpsOrQzss(sv)) {
        return 20;
    }
    if (IsGlonass(sv)) {
        return 10;
    }
    if (IsSbas(sv)) {
        return 2;
    }
    return 1;
}

// Bit for bit, as a cached result must follow even a change of sign of zero.
bool SameBits3(const double a[3], const double b[3]) {
    // XOR leaves a set bit wherever two values differ, and OR gathers them. Unlike ==, this lets a
    // NaN match itself and tells -0.0 from +0.0.
    uint64_t diff = 0;
    for (int i = 0; i < 3; ++i) {
        diff |= std::bit_cast<uint64_t>(a[i]) ^ std::bit_cast<uint64_t>(b[i]);
    }
    return diff == 0;
}

// The same bits in the first N elements of each, as a byte comparison finds
// them; with N known the comparison costs no call.
template <int N>
bool SameBits(const double* a, const double* b) {
    uint64_t diff = 0;
    for (int i = 0; i < N; ++i) {
        diff |= std::bit_cast<uint64_t>(a[i]) ^ std::bit_cast<uint64_t>(b[i]);
    }
    return diff == 0;
}

double Dot3(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

// Both hub and msmt may be null: each use tests them first, and what they would supply is then
// left out or replaced by a default.
LxPeZrhCalc::LxPeZrhCalc(LxPeNavMsmtView* msmt, LxPeSatPosMgr* satPos, LxPeAsstMgr* hub,
                         const LxPeZrhLinks& links)
    : satPos_(satPos), hub_(hub), msmt_(msmt), links_(links) {}

// The measurement stands at index 0 and has no partner, so a whole-millisecond count is resolved
// from its own prediction and depends on the receiver clock bias being known.
uint32_t LxPeZrhCalc::computeZRHSingle(const LxPeZrhInput& in, LxPeZrhOutput& out,
                                       LxPeZrhMeas* meas, uint8_t resolveMs) {
    return computeZRHAt(in, out, meas, 0, resolveMs);
}

// Runs predictions over the pseudoranges for their side effects: satellite positions enter the
// cache and unresolved counts are written back to the measurements. Each inner call clears the
// outputs, so afterwards they hold the rows of the last call alone. Other kinds are passed over,
// and pseudoranges after the thirteenth are ignored.
uint32_t LxPeZrhCalc::computeZRHBatch(const LxPeZrhInput& in, LxPeZrhOutput& out, LxPeZrhMeas* meas,
                                      int count, uint8_t option) {
    constexpr int kMostPr = 13;
    if (meas == nullptr) {
        return kDone;
    }
    LxPeZrhInput batch = in;
    // Set on a copy, so the caller's input stays as it was. It ends every pseudorange row after
    // the prediction, before atmosphere, variance or derivatives are worked out.
    batch.predictOnly = 1;
    LxSet96 known;
    LxSet96 unknown;
    int taken = 0;
    for (int i = 0; i < count && taken < kMostPr; ++i) {
        if (meas[i].kind != ZRH_MEAS_PR) {
            continue;
        }
        ++taken;
        if (option != 0 && meas[i].intMs == -1) {
            unknown.Add(static_cast<uint32_t>(i));
        } else {
            known.Add(static_cast<uint32_t>(i));
        }
    }
    // One call holds at most 12 rows; each unresolved pseudorange goes alone
    // so that none takes another's whole milliseconds for its reference.
    uint32_t first = kDone;
    // Remembers the first status other than kDone; later calls still run, so one satellite without
    // a position does not stop the rest.
    auto keep = [&first](uint32_t status) {
        if (first == kDone) {
            first = status;
        }
    };
    LxSet96 chunk;
    LxSetIter it(known);
    for (uint16_t i = it.First(); !it.IsEnd(); i = it.Next()) {
        chunk.Add(i);
        if (chunk.Count() == 12) {
            keep(computeZRH(batch, out, meas, chunk, 0));
            chunk.Clear();
        }
    }
    // Handles the remainder. Thirteen known pseudoranges make a call of twelve and this one of a
    // single row; an empty set returns kDone at once.
    keep(computeZRH(batch, out, meas, chunk, 0));
    LxSetIter un(unknown);
    for (uint16_t i = un.First(); !un.IsEnd(); i = un.Next()) {
        LxSet96 one;
        one.Add(i);
        keep(computeZRH(batch, out, meas, one, 1));
    }
    return first;
}

// Fills the common state record and returns the number of state elements, which becomes the column
// count of H. Zero means that the state or the position was missing, and the caller turns that
// into a failure.
uint32_t LxPeZrhCalc::SetUpState(const LxPeZrhInput& in) {
    const double* x = in.state;
    const double* p = in.position;
    if (x == nullptr || p == nullptr) {
        return 0;
    }
    const double base = in.biasBase != nullptr ? *in.biasBase : 0.0;
    const int32_t shiftMs = in.timeMs != nullptr ? *in.timeMs : 0;
    // The residual checks evaluate every satellite at one state: the state
    // of the last call is kept while its inputs are the same bits.
    int used = 0;
    bool same = memo_.valid && memo_.calling == in.callingFunction && memo_.shiftMs == shiftMs &&
                SameBits<1>(&memo_.base, &base) && SameBits<3>(memo_.position, p);
    // Each layout compares just the elements it has, 8, 7 or 4, because a shorter state vector
    // must not be read past its end.
    switch (in.callingFunction) {
        case CALLING_FROMKF:
            used = 8;
            same = same && SameBits<8>(memo_.x, x);
            break;
        case CALLING_FROMDN:
            used = 7;
            same = same && SameBits<7>(memo_.x, x);
            break;
        case CALLING_FROMTS:
            used = 4;
            same = same && SameBits<4>(memo_.x, x);
            break;
        default:
            same = false;
            break;
    }
    if (same) {
        return stateCount_;
    }
    const double shiftS = shiftMs * 0.001;
    // Cleared before the record is rewritten and set again only after the ECEF position is done,
    // so a record left half way is never taken for a match.
    memo_.valid = false;
    switch (in.callingFunction) {
        // Here the state holds offsets: elements 0, 2 and 6 move the given position north, east
        // and down, and element 4 is added to the base clock bias. Elements 1 and 3 are the
        // horizontal velocity, 5 the clock drift and 7 a time offset in seconds.
        case CALLING_FROMKF: {
            LxPeLla moved;
            lxpe_LlaAddOffset(&moved, LxPeLla{p[0], p[1], p[2]}, LxPeNed{x[0], x[2], x[6]});
            state_.lla[0] = moved.latDeg;
            state_.lla[1] = moved.lonDeg;
            state_.lla[2] = moved.heightM;
            state_.bc = base + x[4];
            state_.vel[0] = x[1];
            state_.vel[1] = x[3];
            state_.vel[2] = 0.0;
            state_.bcDot = x[5];
            state_.dts = x[7] + shiftS;
            stateCount_ = 8;
            break;
        }
        // The position is taken as given, though this layout has columns for it in H. The clock
        // bias in element 3 is absolute, so the base is not added, and no time offset is estimated
        // beyond the shift.
        case CALLING_FROMDN:
            state_.lla[0] = p[0];
            state_.lla[1] = p[1];
            state_.lla[2] = p[2];
            state_.bc = x[3];
            state_.vel[0] = x[4];
            state_.vel[1] = x[5];
            state_.vel[2] = 0.0;
            state_.bcDot = x[6];
            state_.dts = shiftS;
            stateCount_ = 7;
            break;
        // Only velocity and clock drift are states here, so position and clock bias come from the
        // input. It is the one layout with a vertical velocity.
        case CALLING_FROMTS:
            state_.lla[0] = p[0];
            state_.lla[1] = p[1];
            state_.lla[2] = p[2];
            state_.bc = base;
            state_.vel[0] = x[0];
            state_.vel[1] = x[1];
            state_.vel[2] = x[2];
            state_.bcDot = x[3];
            state_.dts = shiftS;
            stateCount_ = 4;
            break;
        default:
            return stateCount_;
    }
    if (hub_ != nullptr) {
        hub_->LlaToEcefCached(state_.lla, state_.ecef);
    } else {
        LxPeEcef e;
        lxpe_LlaToEcef(&e, LxPeLla{state_.lla[0], state_.lla[1], state_.lla[2]});
        state_.ecef[0] = e.x;
        state_.ecef[1] = e.y;
        state_.ecef[2] = e.z;
    }
    memo_.valid = true;
    memo_.calling = in.callingFunction;
    memo_.shiftMs = shiftMs;
    memo_.base = base;
    std::memcpy(memo_.position, p, sizeof(memo_.position));
    if (used == 8) {
        std::memcpy(memo_.x, x, 8 * sizeof(double));
    } else {
        std::memcpy(memo_.x, x, used * sizeof(double));
    }
    return stateCount_;
}

// Needs the state record and the member count set, and the log zone already tested by the caller.
// A lone measurement without a satellite number from 1 to 70, such as a height, is not traced.
void LxPeZrhCalc::TraceCall(const LxPeZrhMeas* meas, const LxSet* indices, int index) const {
    const int firstIndex = indices != nullptr ? indices->First() : index;
    const int16_t firstSv = meas[firstIndex].svId;
    if (indexCount_ != 1 || (firstSv >= 1 && firstSv <= 70)) {
        LxUtils* u = LxUtils::Instance();
        const LxPeTimeManager* time = hub_ != nullptr ? hub_->GetTimeManager() : nullptr;
        LxUtils::Log(u, kZoneTrace, "ZRH: Meas: Lms:%lu NumMeas:%d SvIds:",
                     static_cast<unsigned long>(time != nullptr ? time->GetCurrentLms() : 0),
                     static_cast<int>(indexCount_));
        if (indices != nullptr) {
            LxSetIter it(*indices);
            for (uint16_t i = it.First(); !it.IsEnd(); i = it.Next()) {
                LxUtils::Log(u, kZoneTrace, "%2d ", static_cast<int>(meas[i].svId));
            }
        } else {
            LxUtils::Log(u, kZoneTrace, "%2d ", static_cast<int>(meas[index].svId));
        }
        LxUtils::Log(u, kZoneTrace, "\n");
        LxUtils::Log(u, kZoneTrace,
                     "ZRH: MeasState: xyz:%+.9f %+.9f %+.9f lla:%+.13f %+.13f %.10f bc:%.16g "
                     "dts:%.4f v:%.2f %.2f %.2f bcDot:%.6f\n",
                     state_.ecef[0], state_.ecef[1], state_.ecef[2], state_.lla[0], state_.lla[1],
                     state_.lla[2], state_.bc, state_.dts, state_.vel[0], state_.vel[1],
                     state_.vel[2], state_.bcDot);
    }
}

// The common start of a call. The order matters: the state must be set up before H is sized, since
// the layout decides its columns, and the trace prints the state just built.
uint32_t LxPeZrhCalc::BeginCall(const LxPeZrhInput& in, LxPeZrhOutput& out, LxPeZrhMeas* meas,
                                const LxSet* indices, int index, int members) {
    if (meas == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 150);
        return kFailed;
    }
    // Borrowed for the duration of the call; the row methods read the caller's objects through
    // these pointers.
    in_ = &in;
    out_ = &out;
    if (SetUpState(in) == 0) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 163);
        return kFailed;
    }
    indexCount_ = static_cast<uint8_t>(members);
    const int count = indexCount_ < 12 ? indexCount_ : 12;

    if (LxUtils::IsLogEnabled(kZoneTrace)) {
        TraceCall(meas, indices, index);
    }

    for (LxPeVector12* v : {&out.z, &out.predicted, &out.R}) {
        // Element by element: assigning a fresh vector copies its padding
        // as well, which costs a string store per vector.
        for (double& value : v->values) {
            value = 0.0;
        }
        v->count = static_cast<int16_t>(count);
    }
    // Zeroed in full, so the row methods set only the derivatives that are not zero.
    out.H.ResizeZero(count, stateCount_);

    referenceIndex_ = -1;
    referenceRow_ = 0;
    return kDone;
}

// Rows count from 1 here, while the output vectors and H count from 0. In a prediction-only call
// the listed kinds return kDone but keep their place, so their rows stay zero and later rows do
// not move up.
inline uint32_t LxPeZrhCalc::EvaluateRow(LxPeZrhMeas* meas, LxPeZrhMeas& m, int row,
                                         uint8_t resolveMs) {
    row_ = static_cast<uint8_t>(row);
    const bool skipped =
        in_->predictOnly != 0 &&
        (m.kind == ZRH_MEAS_DTS || m.kind == ZRH_MEAS_RR || m.kind == ZRH_MEAS_ALT ||
         m.kind == ZRH_MEAS_LAT || m.kind == ZRH_MEAS_LON);
    if (skipped) {
        return kDone;
    }
    if (m.kind == ZRH_MEAS_PR) {
        return Pseudorange(meas, m, row, resolveMs);
    }
    if (m.kind == ZRH_MEAS_RR) {
        return RangeRate(m, row);
    }
    return Simple(m, row);
}

// Fills at most twelve rows in the order of the set. The first failing row ends the call with its
// status; rows before it stay filled and those after it stay zero.
uint32_t LxPeZrhCalc::computeZRH(const LxPeZrhInput& in, LxPeZrhOutput& out, LxPeZrhMeas* meas,
                                 const LxSet& indices, uint8_t resolveMs) {
    if (indices.IsEmpty()) {
        return kDone;
    }
    if (const uint32_t begun = BeginCall(in, out, meas, &indices, -1, indices.Count());
        begun != kDone) {
        return begun;
    }
    // The first pseudorange of the set becomes the reference for whole milliseconds. The loop
    // below visits the set in the same order, so its prediction and count are ready before any
    // other pseudorange needs them. A set of one has no reference.
    if (indexCount_ > 1) {
        int row = 0;
        LxSetIter it(indices);
        for (uint16_t i = it.First(); !it.IsEnd() && row < 12; i = it.Next()) {
            ++row;
            if (meas[i].kind == ZRH_MEAS_PR) {
                referenceIndex_ = i;
                referenceRow_ = row;
                break;
            }
        }
    }

    uint32_t status = kDone;
    int row = 0;
    LxSetIter it(indices);
    for (uint16_t i = it.First(); !it.IsEnd(); i = it.Next()) {
        if (row >= 12) {
            break;
        }
        ++row;
        status = EvaluateRow(meas, meas[i], row, resolveMs);
        if (status != kDone) {
            return status;
        }
    }
    return status;
}

// The same as a set with one member, without building the set. A negative index returns kDone and
// touches nothing.
uint32_t LxPeZrhCalc::computeZRHAt(const LxPeZrhInput& in, LxPeZrhOutput& out, LxPeZrhMeas* meas,
                                   int index, uint8_t resolveMs) {
    if (index < 0) {
        return kDone;
    }
    if (const uint32_t begun = BeginCall(in, out, meas, nullptr, index, 1); begun != kDone) {
        return begun;
    }
    return EvaluateRow(meas, meas[index], 1, resolveMs);
}

uint32_t LxPeZrhCalc::Simple(LxPeZrhMeas& m, int row) {
    LxPeZrhOutput& out = *out_;
    const int r = row - 1;
    const uint32_t layout = in_->callingFunction;
    const bool kf = layout == CALLING_FROMKF;
    const bool dn = layout == CALLING_FROMDN;
    const bool ts = layout == CALLING_FROMTS;
    const char* velocityWord = "Vx";
    const char* positionWord = "latitude";
    // Fails a kind that the layout has no state for. Just the two named layouts are logged; any
    // other fails silently.
    auto refuse = [&](const char* word) -> uint32_t {
        if (dn || ts) {
            Log(kZoneAssert,
                "Assert: computeZRH was called with %s measurement and "
                "callingFunction == %s\n",
                word, dn ? "CALLING_FROMDN" : "CALLING_FROMTS");
        }
        return kFailed;
    };
    switch (m.kind) {
        case ZRH_MEAS_DTS:
            out.z.values[r] = m.value;
            out.predicted.values[r] = state_.dts;
            if (kf) {
                out.H.Set(r, 7, 1.0);
            }
            break;
        case ZRH_MEAS_ALT:
            if (!kf && !dn) {
                return kFailed;
            }
            // Height is turned into a down residual, state minus measured, to match a state that
            // counts down. With the state at 120 m and 100 m measured, z is +20: the receiver
            // should move 20 m down.
            out.z.values[r] = state_.lla[2] - m.value;
            out.predicted.values[r] = 0.0;
            if (kf) {
                out.H.Set(r, 6, 1.0);
            } else {
                // This layout has Earth-fixed position states, so the down direction is spread
                // over three columns, taken from the third row of the rotation.
                LxPeMatrix4 rotation;
                lxpe_NedRotation(&rotation, state_.lla[0], state_.lla[1]);
                for (int c = 0; c < 3; ++c) {
                    out.H.Set(r, c, rotation.Get(2, c));
                }
            }
            break;
        case ZRH_MEAS_VX:
        case ZRH_MEAS_VY:
            if (!kf) {
                return refuse(velocityWord);
            }
            out.z.values[r] = m.value;
            out.predicted.values[r] = m.kind == ZRH_MEAS_VX ? state_.vel[0] : state_.vel[1];
            out.H.Set(r, m.kind == ZRH_MEAS_VX ? 1 : 3, 1.0);
            break;
        case ZRH_MEAS_LAT:
        case ZRH_MEAS_LON: {
            if (!kf) {
                return refuse(positionWord);
            }
            // Only the measured coordinate is replaced, so the difference from the state is a pure
            // north or east offset in metres. The prediction is therefore 0, and sigma must be in
            // metres, not degrees.
            LxPeLla measured{state_.lla[0], state_.lla[1], state_.lla[2]};
            if (m.kind == ZRH_MEAS_LAT) {
                measured.latDeg = m.value;
            } else {
                measured.lonDeg = m.value;
            }
            LxPeNed d;
            lxpe_LlaDiffLocal(&d, measured, LxPeLla{state_.lla[0], state_.lla[1], state_.lla[2]},
                              0);
            out.z.values[r] = m.kind == ZRH_MEAS_LAT ? d.north : d.east;
            out.predicted.values[r] = 0.0;
            out.H.Set(r, m.kind == ZRH_MEAS_LAT ? 0 : 2, 1.0);
            break;
        }
        default:
            return kDone;
    }
    out.R.values[r] = m.sigma * m.sigma;
    return kDone;
}

// Builds the row in stages that depend on each other: satellite position, geometry, prediction,
// whole-millisecond count, then atmosphere, derivatives and variance. A prediction-only call stops
// after the count, so its prediction holds no atmospheric delay and its z stays zero.
uint32_t LxPeZrhCalc::Pseudorange(LxPeZrhMeas* meas, LxPeZrhMeas& m, int row, uint8_t resolveMs) {
    const LxPeZrhInput& in = *in_;
    LxPeZrhOutput& out = *out_;
    const int r = row - 1;
    const uint32_t sv = static_cast<uint32_t>(m.svId);
    // Receive time corrected by the state's time offset. A negative offset works through unsigned
    // wrap: -0.002 s subtracts the unsigned form of -2, which adds 2 ms.
    const uint32_t t = m.lms - static_cast<uint32_t>(lxutl_RoundToInt(state_.dts * 1000.0));
    // The word count bounds the number first, so a satellite beyond the set's capacity counts as
    // not a member.
    const bool extEph = in.extEphSvs != nullptr && sv < 32u * in.extEphSvs->WordCount() &&
                        in.extEphSvs->IsNotMember(sv) == 0;
    LxPeSatState sat;
    const uint32_t status =
        GetSatPos(sv, t, in.cacheRefLms, in.cacheMode, state_, &sat, extEph ? 1 : 0, 0);
    if (status != kDone) {
        return status;
    }

    const double satVel[3] = {sat.vx, sat.vy, sat.vz};
    double local[3] = {};
    double range = 0.0;
    double azimuth = 0.0;
    double elevation = 0.0;
    double u[3] = {};
    double w = 0.0;
    // Resolving milliseconds needs the range alone. The direction and angles stay zero, which does
    // no harm because a prediction-only call returns before they are read.
    if (resolveMs != 0 && in.predictOnly != 0) {
        range = LxPeSatPosMgr::GetRangeAndLos(sat, state_.ecef, nullptr);
    } else {
        range = Geometry(sv, sat, u, local, &azimuth, &elevation);
        // The derivative of the range by the time offset: a larger offset places the satellite
        // earlier on its orbit, so the range changes by minus its speed along the line of sight.
        w = -Dot3(satVel, u);
    }

    double isb = 0.0;
    double icb = 0.0;
    double icbVariance = 0.0;
    const int k = static_cast<int>(sv) - 52;
    if (IsGlonass(sv)) {
        isb = in.isb;
        if (in.glnsBias != nullptr) {
            icb = in.glnsBias->biasM[k];
            icbVariance = in.glnsBias->varianceM2[k];
        }
    }
    Log(kZoneTrace, "ZRH: PR: SatXyz:%+.8f %+.8f %+.8f Range:%.8f SatBc:%.6f ISB:%.6f ICB:%.6f\n",
        sat.x, sat.y, sat.z, range, sat.clockBiasS * kLightMps, isb, icb);
    out.predicted.values[r] = range + state_.bc - sat.clockBiasS * kLightMps + isb + icb;

    // Done before the atmosphere is added: delays of some metres are tiny against the 299792 m of
    // a millisecond and cannot matter to the rounding unless it is nearly a tie.
    if (resolveMs != 0) {
        ResolveIntegerMs(meas, m, row, in.msStep != 0 ? MsStepOf(sv) : 1);
    }
    if (in.predictOnly != 0) {
        return kDone;
    }

    const bool dn = in.callingFunction == CALLING_FROMDN;
    if (!dn) {
        const LxPeIonoModel* iono = nullptr;
        if (hub_ != nullptr) {
            iono = &hub_->GetIonoMgr().Model();
        }
        LxPeAtmosSources sources;
        sources.time = hub_ != nullptr ? hub_->GetTimeManager() : nullptr;
        // The SBAS manager's grid is the hub's; without one only the
        // broadcast model is used.
        sources.sbas = hub_ != nullptr ? hub_->Links().waas : nullptr;
        FollowSbasGrid(atmos_, sources.sbas, &sbasGridSeen_);
        LxPeAtmosDelays delays;
        GetAtmosDelays(atmos_, sources, t, LxPeLla{state_.lla[0], state_.lla[1], state_.lla[2]},
                       azimuth, elevation, &delays, iono);
        double ionoM = 0.0;
        // The SBAS grid is preferred and the broadcast model is the fallback; with neither, the
        // ionospheric delay is 0.
        if (delays.Has(LxPeAtmosDelays::kSbas)) {
            ionoM = delays.sbas;
        } else if (delays.Has(LxPeAtmosDelays::kBroadcast)) {
            ionoM = delays.broadcast;
        }
        if (IsGlonass(sv)) {
            // Ionospheric delay falls with the square of the frequency, so the L1 figure is scaled
            // to the GLONASS channel. Number 52 gives k = 0, channel -7 and 1598.0625 MHz: a delay
            // of 10 m becomes about 9.72 m. The tropospheric delay does not depend on frequency
            // here and is not scaled.
            const double ratio = kGpsL1Mhz / (1602.0 + (k - 7) * 0.5625);
            ionoM *= ratio * ratio;
        }
        const double tropoM = delays.Has(LxPeAtmosDelays::kTropo) ? delays.tropo : 0.0;
        out.predicted.values[r] += ionoM + tropoM;
    }

    // The value holds the part below a millisecond; the count, perhaps resolved just above,
    // completes it to a full range.
    out.z.values[r] = m.value + m.intMs * kMsRangeM;

    // The derivative by position is minus the unit vector towards the satellite, since moving
    // towards it shortens the range. It is in local axes for the first layout and Earth-fixed for
    // the second. The third has neither position nor clock bias among its states, so its row stays
    // zero.
    switch (in.callingFunction) {
        case CALLING_FROMKF:
            out.H.Set(r, 0, -local[0]);
            out.H.Set(r, 2, -local[1]);
            out.H.Set(r, 4, 1.0);
            out.H.Set(r, 6, -local[2]);
            out.H.Set(r, 7, w);
            break;
        case CALLING_FROMDN:
            out.H.Set(r, 0, -u[0]);
            out.H.Set(r, 1, -u[1]);
            out.H.Set(r, 2, -u[2]);
            out.H.Set(r, 3, 1.0);
            break;
        default:
            break;
    }

    const double sigma2 = m.sigma * m.sigma;
    if (dn) {
        out.R.values[r] = sigma2;
    } else {
        double e = 0.0;
        // Adds up to 50 m of sigma for low satellites, falling linearly from 5 to 10 degrees: at 7
        // degrees f is 50 - 20 = 30 m, which adds 900 to the variance.
        if (in.elevWeight != 0) {
            if (elevation >= 10.0) {
                e = 0.0;
            } else if (elevation < 5.0) {
                e = 2500.0;
            } else {
                const double f = 50.0 - (elevation - 5.0) * 10.0;
                e = f * f;
            }
        }
        double ura = 0.0;
        if (IsGpsOrQzss(sv)) {
            ura = UraIndexToMeters(GetUraIndex(sv, t, extEph));
        }
        // Holds a variance in square metres, not a time: 3600 stands for a sigma of 60 m and 900
        // for 30 m, by tracking state. It applies only once epochMs has passed 60000.
        double age = 0.0;
        if (in.epochMs > 60000 && msmt_ != nullptr) {
            if (const LxMeSigMeas* cur = msmt_->GetCurrMeas(static_cast<uint16_t>(sv));
                cur != nullptr) {
                const int32_t word = cur->trackingState;
                age = (word == 0 || word == 3) ? 3600.0 : word == 2 ? 900.0 : 0.0;
            }
        }
        double variance = e + sigma2 + ura * ura + age;
        if (IsSbas(sv)) {
            variance += SbasVariance(sv);
        }
        // The accuracy counts only when the ephemeris manager supplies one; the variance of the
        // inter-channel bias used in the prediction is added either way.
        if (IsGlonass(sv)) {
            double accuracy = 0.0;
            if (links_.glnsEph != nullptr &&
                links_.glnsEph->GetAccuracy(static_cast<uint32_t>(sv), t, &accuracy)) {
                variance += accuracy * accuracy;
            }
            variance += icbVariance;
        }
        out.R.values[r] = variance;
    }

    // Indexed by the row counted from 1, unlike z and R, so these arrays need 13 entries for a
    // call of twelve rows and entry 0 is not written.
    if (out.elevations != nullptr) {
        out.elevations[row] = elevation;
    }
    if (out.azimuths != nullptr) {
        out.azimuths[row] = azimuth;
    }
    if (out.lineOfSight != nullptr) {
        out.lineOfSight[row] = LxPeMatrix4::LxPeMatrix4Vec3(local[0], local[1], local[2]);
    }
    return kDone;
}

// Returns range, direction and angles, reusing the last result for the satellite while its
// position, the receiver's position and the rotation stamp are unchanged. Numbers beyond the table
// are worked out afresh each time.
double LxPeZrhCalc::Geometry(uint32_t svId, const LxPeSatState& sat, double u[3], double local[3],
                             double* azimuth, double* elevation) {
    if (svId >= kGeometrySvs) {
        return satPos_->GetRangeAzElVec(sat, state_.ecef, state_.lla, u, local, azimuth, elevation);
    }
    SvGeometry& g = geometry_[svId];
    const double at[3] = {sat.x, sat.y, sat.z};
    // Bit-equal inputs and an unchanged rotation give bit-equal outputs; the
    // receiver's ECEF position follows its latitude, longitude and height.
    if (!g.valid || g.rotation != satPos_->RotationStamp() || !SameBits3(g.sat, at) ||
        !SameBits3(g.lla, state_.lla)) {
        g.range = satPos_->GetRangeAzElVec(sat, state_.ecef, state_.lla, g.u, g.local, &g.azimuth,
                                           &g.elevation);
        g.rotation = satPos_->RotationStamp();
        g.sat[0] = at[0];
        g.sat[1] = at[1];
        g.sat[2] = at[2];
        g.lla[0] = state_.lla[0];
        g.lla[1] = state_.lla[1];
        g.lla[2] = state_.lla[2];
        g.valid = true;
    }
    u[0] = g.u[0];
    u[1] = g.u[1];
    u[2] = g.u[2];
    local[0] = g.local[0];
    local[1] = g.local[1];
    local[2] = g.local[2];
    *azimuth = g.azimuth;
    *elevation = g.elevation;
    return g.range;
}

// Extra variance by the age of the SBAS satellite's ephemeris. Whatever is missing or too old
// gives 1.0e6, a sigma of 1000 m: the row stays in place but carries almost no weight.
double LxPeZrhCalc::SbasVariance(uint32_t sv) const {
    constexpr double kUnusable = 1.0e6;
    const LxPeTimeManager* time = hub_ != nullptr ? hub_->GetTimeManager() : nullptr;
    LxPeWaasMgr* waas = hub_ != nullptr ? hub_->Links().waas : nullptr;
    if (time == nullptr || waas == nullptr || msmt_ == nullptr) {
        return kUnusable;
    }
    LxPeGpsTimeMs now;
    if (time->LmsToGps(msmt_->GetMsmtLms(), &now) == LxPeTimeManager::kNoTime) {
        return kUnusable;
    }
    LxPeGeoEph geo;
    if (!waas->CopyGeoEph(static_cast<uint8_t>(sv), &geo) || geo.week == 0) {
        return kUnusable;
    }
    // The week difference keeps the age right across a week's end: at 100 s into the next week,
    // with a reference time of 604000 s, it is 604800 + 100 - 604000 = 900 s, which gives 4.0. An
    // ephemeris ahead of now ages the same way.
    const double age = std::fabs((static_cast<double>(now.week) - geo.week) * 604800.0 +
                                 now.msOfWeek * 0.001 - geo.t0S);
    if (age < 720.0) {
        return 1.0;
    }
    if (age < 1440.0) {
        return 4.0;
    }
    if (age < 2160.0) {
        return 36.0;
    }
    return kUnusable;
}

// Returns 0 whenever no index can be had, so the caller cannot tell a missing ephemeris from a
// real index of 0.
uint32_t LxPeZrhCalc::GetUraIndex(uint32_t sv, uint32_t t, bool extEph) const {
    if (hub_ == nullptr) {
        return 0;
    }
    if (extEph) {
        // Extended ephemeris carries no accuracy figure here.
        (void)t;
        return 0;
    }
    uint32_t constellation = 0;
    uint8_t number = 0;
    if (!hub_->SvIdToGnss(sv, &constellation, &number)) {
        return 0;
    }
    LxPeEphMgr* mgr = hub_->GetEphMgr(constellation);
    if (mgr == nullptr) {
        return 0;
    }
    uint32_t ura = 0;
    if (mgr->GetEphUra(number, &ura) == 0) {
        return 0;
    }
    return ura;
}

// Predicts the rate from the satellite's speed along the line of sight, less the receiver's, plus
// the receiver's clock drift and minus the satellite's. The satellite part is formed in
// Earth-fixed axes and the receiver part in local ones, each with the matching unit vector.
uint32_t LxPeZrhCalc::RangeRate(LxPeZrhMeas& m, int row) {
    const LxPeZrhInput& in = *in_;
    LxPeZrhOutput& out = *out_;
    const int r = row - 1;
    const uint32_t sv = static_cast<uint32_t>(m.svId);
    const uint32_t epochLms = msmt_ != nullptr ? msmt_->GetMsmtLms() : m.lms;
    const uint32_t t = epochLms - static_cast<uint32_t>(lxutl_RoundToInt(state_.dts * 1000.0));
    const bool extEph = in.extEphSvs != nullptr && sv < 32u * in.extEphSvs->WordCount() &&
                        in.extEphSvs->IsNotMember(sv) == 0;
    LxPeSatState sat;
    const uint32_t status =
        GetSatPos(sv, t, in.cacheRefLms, in.cacheMode, state_, &sat, extEph ? 1 : 0, 0);
    if (status != kDone) {
        return status;
    }
    double elevation = -90.0;
    double azimuth = 0.0;
    const bool angles = out.elevations != nullptr || out.azimuths != nullptr;
    double u[3];
    double n[3];
    const double range =
        satPos_->GetRangeAzElVec(sat, state_.ecef, state_.lla, u, n, angles ? &azimuth : nullptr,
                                 angles ? &elevation : nullptr);
    const double vSat[3] = {sat.vx, sat.vy, sat.vz};
    const double vSatU = Dot3(vSat, u);

    out.z.values[r] = m.value;
    out.predicted.values[r] =
        vSatU - Dot3(state_.vel, n) + state_.bcDot - sat.clockDriftSps * kLightMps;
    // Screening needs only the residual, so z and the prediction are set while variance,
    // derivatives and angles are left alone.
    if (in.screening != 0) {
        return kDone;
    }
    double variance = m.sigma * m.sigma;
    // Keeps the variance from falling below 0.25 in this mode: a sigma of 0.3 gives 0.09, raised
    // to 0.34, while a sigma of 0.5 stays at 0.25.
    if (in.rrMode == 2 && variance < 0.25) {
        variance += 0.25;
    }
    out.R.values[r] = variance;
    switch (in.callingFunction) {
        case CALLING_FROMKF:
            out.H.Set(r, 1, -n[0]);
            out.H.Set(r, 3, -n[1]);
            out.H.Set(r, 5, 1.0);
            break;
        case CALLING_FROMDN:
            // Moving the receiver turns the line of sight, which changes the share of the
            // satellite's velocity along it. The effect is the velocity across the line divided by
            // the range; the loop condition guards the division, leaving zeros when the range is
            // 0.
            for (int c = 0; c < 3 && range > 0.0; ++c) {
                out.H.Set(r, c, (vSatU * u[c] - vSat[c]) / range);
            }
            out.H.Set(r, 4, -n[0]);
            out.H.Set(r, 5, -n[1]);
            out.H.Set(r, 6, 1.0);
            break;
        case CALLING_FROMTS:
            out.H.Set(r, 0, -n[0]);
            out.H.Set(r, 1, -n[1]);
            out.H.Set(r, 2, -n[2]);
            out.H.Set(r, 3, 1.0);
            break;
        default:
            break;
    }
    if (out.elevations != nullptr) {
        out.elevations[row] = elevation;
    }
    if (out.azimuths != nullptr) {
        out.azimuths[row] = azimuth;
    }
    return kDone;
}

// Finds the whole milliseconds that bring the measured value nearest to the prediction and writes
// them to the measurement and to msmt_. Needs the row's prediction to be set already.
void LxPeZrhCalc::ResolveIntegerMs(LxPeZrhMeas* meas, LxPeZrhMeas& m, int row, int32_t step) {
    const uint32_t sv = static_cast<uint32_t>(m.svId);
    if (m.kind != ZRH_MEAS_PR || sv < 1 || sv > 70) {
        return;
    }
    const double predicted = out_->predicted.values[row - 1];
    double N = 0.0;
    const LxPeZrhMeas* reference = referenceIndex_ >= 0 ? &meas[referenceIndex_] : nullptr;
    if (reference == nullptr || reference == &m) {
        N = (predicted - m.value) / kMsRangeM;
    } else {
        // Differencing against the reference cancels the receiver clock bias, so a poor bias does
        // not shift the count. With a reference at 70 ms, predictions 2.1 ms apart and values of
        // 0.5 and 0.6 ms, N is 70 + 2.1 + 0.5 - 0.6 = 72.
        N = reference->intMs +
            (predicted - out_->predicted.values[referenceRow_ - 1] + reference->value - m.value) /
                kMsRangeM;
    }
    if (step < 2) {
        m.intMs = lxutl_RoundToInt(N);
    } else {
        // Moves from the known count in whole steps only. With a known count of 13, a step of 20
        // and N = 74.2, 61.2 / 20 rounds to 3 and the result is 73, not 74.
        m.intMs = m.knownMs + step * lxutl_RoundToInt((N - m.knownMs) / step);
    }
    if (msmt_ != nullptr) {
        msmt_->SetSvIntMs(static_cast<uint16_t>(sv), m.intMs);
    }
}

// Tries the cache, then the flight time from a full pseudorange, which needs no iteration, and
// last an iterated estimate. Only the last one's failure is reported; a failure of the second just
// leads on to it. The time passed in must already be corrected by the state's time offset.
uint32_t LxPeZrhCalc::GetSatPos(uint32_t svId, uint32_t lms, uint32_t cacheRefLms,
                                int32_t cacheMode, const LxPeZrhState& record, LxPeSatState* out,
                                uint8_t extEph, uint8_t checkHorizon) {
    if (checkHorizon != 0) {
        double ecef[3] = {record.ecef[0], record.ecef[1], record.ecef[2]};
        if (hub_ == nullptr || !hub_->IsAboveHorizon(svId, lms, ecef)) {
            return kBelowHorizon;
        }
    }
    // The reference time of the cache is shifted by the same offset as the requested time, so the
    // two stay comparable.
    const uint32_t dtsMs = static_cast<uint32_t>(lxutl_RoundToInt(record.dts * 1000.0));
    const char* road = "{FromCache    }";
    uint32_t status = kDone;
    if (const LxPeSatState* hit =
            satCache_.Get(svId, lms, cacheRefLms - dtsMs, cacheMode, extEph != 0);
        hit != nullptr) {
        *out = *hit;
    } else {
        const uint32_t options = extEph != 0 ? LX_SATPOS_EXT : LX_SATPOS_EPH;
        if (GetSatPosWithFullPr(svId, lms, record, options, out) == kDone) {
            road = "{WithFullPr   }";
        } else {
            road = "{WithOutFullPr}";
            status = GetSatPosWithOutFullPr(svId, lms, record, options, out);
        }
    }
    if (status == kDone) {
        Log(kZoneTrace, "GetSatPos: Sv:%2d RxCorr:%lu %s SatXyz:%+.8f %+.8f %+.8f SatBc:%.6f\n",
            static_cast<int>(svId), static_cast<unsigned long>(lms), road, out->x, out->y, out->z,
            out->clockBiasS);
    }
    return status;
}

uint32_t LxPeZrhCalc::GetSatPosWithFullPr(uint32_t svId, uint32_t t, const LxPeZrhState& record,
                                          uint32_t options, LxPeSatState* out) {
    if (msmt_ == nullptr || satPos_ == nullptr) {
        return kFailed;
    }
    LxPeNavSvRange rec;
    if (!msmt_->GetSvRange(static_cast<uint16_t>(svId), &rec)) {
        return kFailed;
    }
    const uint32_t dtsMs = static_cast<uint32_t>(lxutl_RoundToInt(record.dts * 1000.0));
    // The stored range is usable only if its millisecond count is known, its corrected time is
    // exactly the requested one and it is flagged as complete; a range from another epoch would
    // give the wrong flight time.
    if (rec.intMs == -1 || rec.lms - dtsMs != t ||
        (rec.status & LxPeNavSvRange::kFullPrValid) == 0) {
        return kFailed;
    }
    const double pr = rec.subMsRangeM + rec.intMs * kMsRangeM;
    // The flight time excludes the receiver's clock bias, while the offset below keeps it, because
    // the receive time t is read from the same biased clock. A range of 22500000 m gives an offset
    // of 75 ms.
    double tau = (pr - record.bc) / kLightMps;
    const uint32_t offset = static_cast<uint32_t>(lxutl_RoundToInt(pr / kLightMps * 1000.0));
    LxSet32 set = LxSet32::LxSet32Word(options);
    if (!satPos_->GetSatPos(svId, t - offset, &tau, &set, out)) {
        Log(kZoneAssert, "<SKFNAV> GetSatPos(prn:%d) err at line %d. TimeLms(%lu)!\n",
            static_cast<int>(svId), 1100, static_cast<unsigned long>(t - offset));
        return kFailed;
    }
    satCache_.Put(svId, t, *out);
    satCache_.CountWithFullPr();
    return kDone;
}

// Estimates the flight time from the receiver's position, starting from a typical value for the
// satellite system, so it needs no measured range.
uint32_t LxPeZrhCalc::GetSatPosWithOutFullPr(uint32_t svId, uint32_t t, const LxPeZrhState& record,
                                             uint32_t options, LxPeSatState* out) {
    if (satPos_ == nullptr) {
        return kFailed;
    }
    double tau = 0.0;
    if (IsGpsOrQzss(svId)) {
        tau = svId >= 66 ? 0.129 : 0.077;
    } else if (IsGlonass(svId)) {
        tau = 0.073;
    } else if (IsSbas(svId)) {
        tau = 0.125;
    }
    LxSet32 set = LxSet32::LxSet32Word(options);
    // The first round turns the guess into a range, the second uses the flight time from that
    // range. Two suffice: a guess wrong by 10 ms misplaces a satellite moving at 4 km/s by 40 m,
    // which is only about 0.13 microseconds of flight.
    for (int round = 0; round < 2; ++round) {
        const uint32_t offset = static_cast<uint32_t>(lxutl_RoundToInt(tau * 1000.0));
        // A copy is handed over, so whatever the call does to it leaves tau as the loop set it.
        double flight = tau;
        if (!satPos_->GetSatPos(svId, t - offset, &flight, &set, out)) {
            return kFailed;
        }
        const double range = LxPeSatPosMgr::GetRangeAndLos(*out, record.ecef, nullptr);
        Log(kZoneTrace,
            "GetSatPosWithOutFullPr:  SatXyz:%+.8f %+.8f %+.8f SatBc:%.6f Range:%.8f TFlt:%.9f\n",
            out->x, out->y, out->z, out->clockBiasS, range, tau);
        tau = range / kLightMps;
    }
    satCache_.Put(svId, t, *out);
    satCache_.CountWithoutFullPr();
    return kDone;
}
