/*
 * Predicts code phase and Doppler for a list of SVs from the filter's state and hands them on
 * through the view. Each step first passes a gate that may also store the filter's clock drift as
 * the oscillator offset, then prepares the user's position, velocity and clock bias once for all
 * SVs. Every listed SV is then predicted, put out unless marked bad, compared with its measurement
 * and moved between unconfirmed, confirmed and bad. The output is filled before the comparison, so
 * a verdict affects the next step. The SV set and the record array describe the same list and must
 * change together.
 */
#include "engine/navigation/LxPeKfAid.h"

#include <cmath>
#include <cstdint>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneAid = 175;
constexpr uint8_t kZoneList = 11;
constexpr uint8_t kZoneErr = 107;
constexpr double kRadToDeg = 57.29577951308232;
// Nanoseconds of light travel per metre, which also turns m/s into ppb: 3 m/s is about 10 ppb.
constexpr double kNsPerM = 3.33564095198152;
constexpr double kCoastSpeed = 13.8;
constexpr uint32_t kCoastAgeMs = 119999;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

char StateLetter(uint32_t state) {
    switch (state) {
        case LxPeKfAidRecord::kUnconfirmed:
            return 'U';
        case LxPeKfAidRecord::kConfirmed:
            return 'V';
        case LxPeKfAidRecord::kBad:
            return 'B';
        case LxPeKfAidRecord::kFree:
            return 'F';
        default:
            return 'X';
    }
}

// Puts the record back to the free state with unknown ephemeris ids and no times, so nothing of
// the former SV leaks into the next one using the slot.
void ResetRecord(LxPeKfAidRecord& r, uint32_t lastSource) {
    r = LxPeKfAidRecord();
    r.lastSource = lastSource;
}

double Dot(const LxPeEcef& a, const LxPeEcef& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

LxPeKfAid::LxPeKfAid(LxPeKfAidView* view) : view_(view) {}

// The pointer is good only until the next removal, which may move another SV's record into the
// slot.
LxPeKfAidRecord* LxPeKfAid::Find(uint8_t svId) {
    for (int i = 0; i < recordCount_; ++i) {
        if (records_[i].entry.svId == svId) {
            return &records_[i];
        }
    }
    return nullptr;
}

bool LxPeKfAid::AddToList(uint8_t svId) {
    if (listedSvs_.IsNotMember(svId) == 0) {
        return false;
    }
    if (recordCount_ >= kRecords) {
        Log(kZoneList, "LxPeKfAid::AddToList(%hu) no room %u > %d\n",
            static_cast<unsigned short>(svId), static_cast<unsigned>(recordCount_), kRecords);
        return false;
    }
    // The set is changed only after the room check, and the record is filled only once the set
    // accepts the SV, so a refusal leaves both as they were.
    if (listedSvs_.Add(svId) == 0) {
        return false;
    }
    LxPeKfAidRecord& r = records_[recordCount_];
    ResetRecord(r, 4);
    r.state = LxPeKfAidRecord::kUnconfirmed;
    r.entry.svId = svId;
    ++recordCount_;
    return true;
}

// Keeps the records packed by moving the last one into the gap: removing index 1 of 5 copies index
// 4 to index 1 and resets index 4. Record order therefore carries no meaning.
void LxPeKfAid::RemoveFromList(uint8_t svId) {
    if (listedSvs_.IsNotMember(svId) != 0) {
        return;
    }
    int at = -1;
    for (int i = 0; i < recordCount_; ++i) {
        if (records_[i].entry.svId == svId) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        return;
    }
    listedSvs_.Remove(svId);
    --recordCount_;
    if (at != recordCount_) {
        records_[at] = records_[recordCount_];
    }
    ResetRecord(records_[recordCount_], 4);
}

void LxPeKfAid::RefreshList() {
    if (view_ == nullptr) {
        return;
    }
    const LxSet& candidates = view_->Candidates();
    for (int sv = 1; sv <= 70; ++sv) {
        if (candidates.IsNotMember(static_cast<uint32_t>(sv)) != 0) {
            continue;
        }
        const int aidable = view_->Aidable(static_cast<uint8_t>(sv));
        // A negative answer leaves the list alone. SVs that are no longer candidates are not
        // visited here, so they stay listed until the aiding step drops them.
        if (aidable > 0) {
            AddToList(static_cast<uint8_t>(sv));
        } else if (aidable == 0) {
            RemoveFromList(static_cast<uint8_t>(sv));
        }
    }
}

// okToAid_ carries over between calls and works with hysteresis: hUnc of 30 sets it, 200 then
// keeps it, 401 clears it unless coasting, and after that 200 is not enough until hUnc is back at
// 50 or less.
bool LxPeKfAid::Gate(const LxPeKfAidState& state, double drift, double driftUnc, bool coasting) {
    const double hUnc = state.hUnc;
    bool gateTest = true;
    // With two SVs or fewer, or with coarse position or drift, the stored offset is left
    // untouched, but the okToAid_ decision below still runs.
    if (!(state.svCount <= 2 || hUnc > 400.0 || state.driftUncMps > 599.0) && view_ != nullptr) {
        const int32_t age = view_->OscOffAgeMs();
        const bool moving = state.dynMode != 2;
        bool better = false;
        if (moving) {
            double stored = view_->OscOffUnc();
            if (age > 0) {
                // The stored uncertainty grows by 0.5 ppb per second of age, so after 60 s it has
                // gained 30 ppb and a moving receiver's own estimate can replace it more easily.
                stored += (age / 1000.0) * 5e-10;
            }
            better = driftUnc < stored;
        }
        // An older offset tolerates a coarser position: at 60 s hUnc may reach 50, at 200 s 100,
        // beyond 240 s 200.
        const int limit = (age >= -30000 && age <= 120000) ? 50 : (age <= 240000 ? 100 : 200);
        bool store = false;
        // An age more than 30 s negative means the stored time lies well ahead, so the offset is
        // replaced without testing hUnc or its uncertainty.
        if (age < -30000) {
            // The cast drops the fraction, so 50.9 still passes a limit of 50; the 400 bound above
            // keeps the value within int16_t.
            store = true;
        } else if (static_cast<int16_t>(hUnc) <= limit) {
            store = !moving || better;
        } else {
            if (coasting) {
                okToAid_ = 1;
            }
            gateTest = false;
        }
        if (store) {
            view_->SetOscOff(drift, driftUnc);
            const double uncPpb = driftUnc * 1e9;
            Log(kZone, "KfAiding SetOscOff %.0f +/- %.0f ppb %ld ms %.0f/%d %d %d\n", drift * 1e9,
                uncPpb < 1.0 ? 1.0 : uncPpb, static_cast<long>(age), hUnc, limit, moving ? 1 : 0,
                better ? 1 : 0);
        }
    }
    if (gateTest && (hUnc <= kOkHUncM || coasting)) {
        okToAid_ = 1;
    }
    if (hUnc > 400.0 && !coasting) {
        okToAid_ = 0;
    }
    if (okToAid_ == 0) {
        Log(kZone, "KfAiding NotOkToGenerateAiding!\n");
        return false;
    }
    // 10 ppb is about 3 m/s of drift uncertainty. Exceeding it stops this step only; okToAid_
    // stays set for the next.
    if (driftUnc > kOscUncThreshold) {
        Log(kZone, "KfAiding dCandOffUncPpb %f PeOscOffUnctnThreshold  %f\n", driftUnc * 1e9,
            kOscUncThreshold * 1e9);
        return false;
    }
    return true;
}

// Convenience form for a single SV: derives the sines and cosines itself and passes them on. A
// loop over SVs should build LxPeKfAidUser once instead.
void LxPeKfAid::ComputeEntry(const LxPeKfSatState& sat, const LxPeEcef& user,
                             const LxPeEcef& userVel, const LxPeLla& userLla, double dopUncPpb,
                             double hUnc, double vUnc, LxPeKfAidEntry* entry) {
    const double lat = userLla.latDeg / kRadToDeg;
    const double lon = userLla.lonDeg / kRadToDeg;
    LxPeKfAidUser u;
    u.position = user;
    u.velocity = userVel;
    u.sinLat = lxdebug_sin(lat);
    u.cosLat = lxdebug_cos(lat);
    u.sinLon = lxdebug_sin(lon);
    u.cosLon = lxdebug_cos(lon);
    ComputeEntry(sat, u, dopUncPpb, hUnc, vUnc, entry);
}

void LxPeKfAid::ComputeEntry(const LxPeKfSatState& sat, const LxPeKfAidUser& user, double dopUncPpb,
                             double hUnc, double vUnc, LxPeKfAidEntry* entry) {
    const LxPeEcef& p = user.position;
    LxPeEcef d{sat.position.x - p.x, sat.position.y - p.y, sat.position.z - p.z};
    const double range = std::sqrt(Dot(d, d));
    LxPeEcef los{0.0, 0.0, 0.0};
    // With both positions equal the direction stays zero, which avoids a division by zero.
    if (range > 0.0) {
        los = {d.x / range, d.y / range, d.z / range};
    }
    const double sLat = user.sinLat;
    const double cLat = user.cosLat;
    const double sLon = user.sinLon;
    const double cLon = user.cosLon;
    // Rotates the unit line of sight into east, north and up at the user's place; azimuth and
    // elevation follow from these three.
    const double e = -sLon * los.x + cLon * los.y;
    const double n = -sLat * cLon * los.x - sLat * sLon * los.y + cLat * los.z;
    const double u = cLat * cLon * los.x + cLat * sLon * los.y + sLat * los.z;
    double az = lxdebug_atan2(e, n) * kRadToDeg;
    // atan2 gives -180 to 180 degrees; due west comes out as -90 and is turned into 270.
    if (az < 0.0) {
        az += 360.0;
    }
    const double el = lxdebug_atan2(u, std::sqrt(e * e + n * n));
    // Positive when the range shrinks: closing at 600 m/s gives about 2.0e-6, or 2001 ppb, before
    // the satellite's clock drift is added. The receiver's drift is not included.
    entry->doppler =
        (Dot(los, user.velocity) - Dot(los, sat.velocity) + sat.clockDrift * kLight) / kLight;
    entry->dopplerUnc = dopUncPpb * 1e-9;
    entry->prTimeS = (range - sat.clockBiasS * kLight) / kLight;
    // Projects the horizontal and vertical uncertainty on the line of sight. At 30 degrees
    // elevation, 100 m and 50 m give 111.6 m, or 3.7e-7 s. Past roughly 200 m the value jumps to a
    // whole millisecond.
    double prUnc = (lxdebug_cos(el) * hUnc + lxdebug_sin(el) * vUnc) / kLight;
    if (prUnc > kFullCodeUncS) {
        prUnc = 0.001;
    }
    entry->prUncS = prUnc;
    entry->azimuthDeg = az;
    entry->elevationDeg = el * kRadToDeg;
    entry->source = sat.source;
}

int LxPeKfAid::KfAiding(const LxPeKfAidState& state) {
    // Emptied before the gate, so a refused step leaves an empty output rather than the previous
    // entries.
    aidOut_.count = 0;
    const double drift = state.driftMps / kLight;
    const double driftUnc = state.driftUncMps / kLight;
    // The unsigned difference survives a wrap of the counter; a fix stamped later than the
    // measurement yields a huge age and so does not count as coasting.
    const uint32_t fixAge = state.msmtLms - state.lastFixLms;
    const bool coasting = static_cast<int32_t>(fixAge) >= 0 && fixAge <= kCoastAgeMs &&
                          state.inTunnel != 0 && state.speed > kCoastSpeed;
    if (!Gate(state, drift, driftUnc, coasting) || view_ == nullptr) {
        return 0;
    }
    // Adds the two drift terms as squares: 5 (m/s)^2 and 2 m/s give 3 m/s, about 10.007 ppb, just
    // above the floor of 10. The floor keeps the Doppler window from closing too far.
    double dopUncPpb =
        std::sqrt(state.driftVarTerm + state.driftUncMps * state.driftUncMps) * kNsPerM;
    const double floorPpb = state.airborne != 0 ? 100.0 : 10.0;
    dopUncPpb = dopUncPpb < floorPpb ? floorPpb : dopUncPpb;
    double vUnc = std::sqrt(state.heightVar);
    double hUnc = state.hUnc;
    // With these caps the projected uncertainty is at most about 112 m, so a coasting step never
    // reaches the whole-millisecond fallback.
    if (coasting) {
        vUnc = vUnc > 50.0 ? 50.0 : vUnc;
        hUnc = hUnc > 100.0 ? 100.0 : hUnc;
    }
    const LxPeLla lla{state.latDeg, state.lonDeg, state.heightM};
    LxPeKfAidUser user;
    lxpe_LlaToEcef(&user.position, lla);
    const double lat = state.latDeg / kRadToDeg;
    const double lon = state.lonDeg / kRadToDeg;
    user.sinLat = lxdebug_sin(lat);
    user.cosLat = lxdebug_cos(lat);
    user.sinLon = lxdebug_sin(lon);
    user.cosLon = lxdebug_cos(lon);
    // East, north, up to ECEF.
    const double vE = state.speed * state.sinTrack;
    const double vN = state.speed * state.cosTrack;
    user.velocity = {-user.sinLon * vE - user.sinLat * user.cosLon * vN,
                     user.cosLon * vE - user.sinLat * user.sinLon * vN, user.cosLat * vN};
    // Carries the clock bias from the filter's time to the measurement's: 30 m/s over 200 ms adds
    // 6 m. The signed cast lets it run backwards when the filter time is the later one.
    const double biasM = state.clockBiasM + state.driftMps *
                                                static_cast<int32_t>(state.msmtLms - state.skfLms) /
                                                1000.0;
    const double biasMs = biasM / kLight * 1000.0;

    // The countdown starts at 0, so the first step past the gate fills the list and every 60th
    // such step after it refreshes it. Steps stopped by the gate do not count.
    if (--refreshCountdown_ <= 0) {
        refreshCountdown_ = kRefreshCalls;
        RefreshList();
    }
    // The listed SVs 1..70, lowest first, taken from the set's words before
    // the walk: a step only ever takes out the SV at hand.
    uint8_t listed[70];
    int listedCount = 0;
    listedSvs_.ForEachMember([&](uint32_t sv) {
        if (sv >= 1 && sv <= 70) {
            listed[listedCount++] = static_cast<uint8_t>(sv);
        }
    });
    for (int k = 0; k < listedCount; ++k) {
        const int sv = listed[k];
        const uint8_t id = listed[k];
        LxPeKfSatState sat;
        // Without a satellite state the SV loses its record and its confirmation history; a later
        // refresh can list it again as unconfirmed.
        if (!view_->SatState(id, state.msmtLms, biasMs, &sat)) {
            RemoveFromList(id);
            continue;
        }
        LxPeKfAidRecord* r = Find(id);
        // A listed SV without a live record means the set and the array have drifted apart; it is
        // reported and the SV dropped.
        if (r == nullptr || r->state == LxPeKfAidRecord::kFree) {
            LxUtils::Assert(LxUtils::Instance(), "lxpe_kfaid", __LINE__);
            RemoveFromList(id);
            continue;
        }
        // Stamped before the comparison, which accepts only a measurement record of this same
        // time.
        r->aidLms = state.msmtLms;
        ComputeEntry(sat, user, dopUncPpb, hUnc, vUnc, &r->entry);
        r->entry.svId = id;
        // Slightly below the horizon is tolerated; further down the SV is dropped before it can be
        // put out.
        if (r->entry.elevationDeg < -0.5) {
            RemoveFromList(id);
            continue;
        }
        // A bad SV is still predicted and compared, which is its way back to confirmed. When the
        // output is full, the higher ids lose out because the walk goes upwards.
        if (r->state != LxPeKfAidRecord::kBad && aidOut_.count < LxPeAidList::kMax) {
            const LxPeKfAidEntry& en = r->entry;
            LxPeAidList::Record& out = aidOut_.records[aidOut_.count++];
            out.doppler = en.doppler;
            out.dopplerUnc = en.dopplerUnc;
            out.timeOffsetS = en.prTimeS;
            out.timeUncS = en.prUncS;
            out.svId = en.svId;
            out.azimuthDeg = en.azimuthDeg;
            out.elevationDeg = en.elevationDeg;
            out.source = static_cast<int32_t>(en.source);
            Log(kZoneAid,
                "KfAiding SvId:%02d  PR_milliSec:%.6f (%.6f)  DoppPpb:%+.6f (%.6f)  Az:%.1f  "
                "El:%.1f\n",
                sv, r->entry.prTimeS * 1000.0, r->entry.prUncS * 1000.0, r->entry.doppler * 1e9,
                r->entry.dopplerUnc * 1e9, r->entry.azimuthDeg, r->entry.elevationDeg);
        }
        LxPeKfAidMeas meas;
        const bool hasMeas = view_->Measurement(id, &meas);
        // Without a measurement compareOk keeps its last value, so a confirmed SV is not demoted
        // by a gap alone.
        if (hasMeas) {
            CompareMsmtWithPrevAid(*r, meas, drift, state.clockBiasM / kLight * 1000.0);
        }
        int32_t e1 = -1;
        int32_t e2 = -1;
        view_->EphIds(id, &e1, &e2);
        UpdateSatAidState(*r, state.msmtLms, sat.source, hasMeas, e1, e2);
    }
    // Nothing is handed on for an empty list, and aidOutLms_ keeps the time of the last step that
    // had entries.
    if (aidOut_.count == 0) {
        Log(kZoneErr, "<SKFNAV> Err in kfAiding, kfAid not updt.\n");
        return 0;
    }
    const bool moving = state.speed > 13.34;
    Log(kZone,
        "<SKFNAVAID> KfAidingRrOsc: NbSats:%d  RrOscPpb:%+.0f (%.0f)ppb  Dyn:%s  Spd:%.0fkph\n",
        static_cast<int>(aidOut_.count), drift * 1e9, driftUnc * 1e9, moving ? "MOVING" : "STATIC",
        state.speedValid != 0 ? state.speed * 3.6 : 0.0);
    aidOutLms_ = state.msmtLms;
    view_->KfUpdate(aidOut_, state.msmtLms, state.svCount, drift, driftUnc, moving);
    return static_cast<int>(aidOut_.count);
}

void LxPeKfAid::CompareMsmtWithPrevAid(LxPeKfAidRecord& record, const LxPeKfAidMeas& meas,
                                       double drift, double clockBiasMs) {
    // Cleared first, so each early return counts as a failed comparison.
    record.compareOk = 0;
    if (record.aidLms == 0) {
        return;
    }
    // The record must belong to the epoch the aid was computed for.
    if (meas.recordLms != record.aidLms) {
        LxUtils::Assert(LxUtils::Instance(), "lxpe_kfaid", __LINE__);
        return;
    }
    // Adds back the receiver clock bias that the entry leaves out. Subtracting the floor keeps the
    // part below a millisecond in 0 to 1 even for a negative time: -0.25 becomes 0.75.
    const double predictedMs = clockBiasMs + record.entry.prTimeS * 1000.0;
    const double subMs = predictedMs - std::floor(predictedMs);
    const double dopErr = std::fabs((record.entry.doppler - drift) * 1e9 - meas.doppler * 1e9);
    const double codeErr = std::fabs(subMs - meas.subMs);
    // Both must hold: Doppler within 50 ppb once the receiver's drift is taken out, and code
    // within 0.0005 ms, about 150 m of range.
    record.compareOk = dopErr <= 50.0 && codeErr <= 0.0005 ? 1 : 0;
    const int sv = record.entry.svId;
    Log(kZoneAid,
        "CompareMsmtWithPrevAid:  SvId:%02d DopplerPpb: Aid %.4f (%.4f) Meas %.4f (%.4f) %f\n", sv,
        (record.entry.doppler - drift) * 1e9, record.entry.dopplerUnc * 1e9, meas.doppler * 1e9,
        meas.dopplerUnc * 1e9, drift * 1e9);
    Log(kZoneAid, "CompareMsmtWithPrevAid: SvId:%02d PRms: Aid %.9f Meas %.9f\n", sv, subMs,
        meas.subMs);
    Log(kZoneAid, "CompareMsmtWithPrevAid: SvId:%02d %f %f %s\n", sv, dopErr, codeErr,
        record.compareOk != 0 ? "OK" : "BAD");
}

void LxPeKfAid::UpdateSatAidState(LxPeKfAidRecord& record, uint32_t lms, uint32_t source,
                                  bool hasMeas, int32_t ephId1, int32_t ephId2) {
    const int sv = record.entry.svId;
    Log(kZoneAid, "KfSatAid:  SvId:%02d  State:%c", sv, StateLetter(record.state));
    if (record.listedLms == 0) {
        record.listedLms = lms;
    }
    bool changed = false;
    // Ids of -1 are unknown, so a first or missing ephemeris is not a change. For SVs 52 to 65 the
    // new first id alone decides, the value 1 meaning changed; ids outside the tested ranges never
    // report a change.
    if (ephId1 != -1 && record.ephId1 != -1) {
        if (sv >= 52 && sv <= 65) {
            changed = ephId1 == 1;
        } else if ((sv >= 1 && sv <= 32) || (sv >= 66 && sv <= 70)) {
            changed = record.ephId1 != ephId1 || record.ephId2 != ephId2;
        }
    }
    switch (record.state) {
        case LxPeKfAidRecord::kConfirmed:
            // One reason is enough to lose confirmation, but the SV becomes unconfirmed rather
            // than bad and so is still put out.
            if (source != record.lastSource || changed || record.compareOk == 0) {
                record.state = LxPeKfAidRecord::kUnconfirmed;
            }
            break;
        case LxPeKfAidRecord::kBad:
            if (hasMeas && record.compareOk != 0) {
                record.state = LxPeKfAidRecord::kConfirmed;
            }
            break;
        case LxPeKfAidRecord::kUnconfirmed:
            if (hasMeas && record.compareOk != 0) {
                record.state = LxPeKfAidRecord::kConfirmed;
            } else {
                // Counts from the last measurement, or from listing if there was none. Listed at
                // 10000 and never measured, an SV is still unconfirmed at 130000 and turns bad at
                // 130001.
                const uint32_t since =
                    lms - (record.lastMsmtLms == 0 ? record.listedLms : record.lastMsmtLms);
                Log(kZoneAid, " m_ulLastMsmtLms %lu ulTimeStampLms %lu ulTimeSinceLastMsmtLms %lu ",
                    static_cast<unsigned long>(record.lastMsmtLms), static_cast<unsigned long>(lms),
                    static_cast<unsigned long>(since));
                if (since > kBadAfterMs) {
                    record.state = LxPeKfAidRecord::kBad;
                }
            }
            break;
        default:
            break;
    }
    // Updated after the switch, because the wait above must be measured from the previous
    // measurement. Measurements that keep failing the comparison thus leave the SV unconfirmed as
    // long as no gap exceeds the limit.
    if (hasMeas) {
        record.lastMsmtLms = lms;
    }
    // Source and ids are stored last, since the tests above need the previous step's values.
    record.lastSource = source;
    record.ephId1 = ephId1;
    record.ephId2 = ephId2;
    Log(kZoneAid, " %c\n", StateLetter(record.state));
}
