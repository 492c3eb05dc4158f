/*
 * Keeps the starting state of the Kalman filter: the initial position, the altitude assistance,
 * the flags derived from them and a short list of recent positions. A new position goes through
 * SetInitPos, which bounds its uncertainties, picks a start mode, saves a snapshot and passes the
 * result to the first fix as its reference. ClearInitPos undoes this and, on request, clears the
 * linked stores as well. Most linked objects are optional and are tested for null before use. The
 * remaining functions store request parameters in log records, answer ephemeris queries per SV and
 * do small calculations.
 */
#include "engine/navigation/LxPeKF.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/assistance/LxNvMem.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeFirstFix.h"

namespace {

constexpr const char* kModuleKf = "lxposeng/poscomp/lxpe_kf";
constexpr const char* kModulePosMgr = "lxposeng/poscomp/lxpe_kfposmgr";
constexpr uint8_t kZoneInfo = 14;
constexpr uint8_t kZoneAlt = 175;
constexpr uint32_t kClearInitPosType = 54;
constexpr uint32_t kNavFlagRomAlmDecided = 1u << 16;
constexpr uint32_t kNvIgnoreRomAlm = 0x40;

// The zone is tested before the text is formatted, but the arguments are evaluated at the call
// either way, so they must have no side effects.
template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// The set is three 32-bit words. Id 70 is bit 6 of word 2; the range test comes first so that an
// id of 96 or more never indexes past the words.
bool InWords(const uint32_t* words, uint8_t id) {
    return id < 96 && (words[id / 32] & (1u << (id % 32))) != 0;
}

}  // namespace

// Version 0 asks for the current layout and any other foreign version asserts. The return is 1
// only when a record was handed to the sink. The order of the puts is the record layout that
// FromSlog reads back.
int LxPeCommonReqParms::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kCurrentVersion;
    }
    if (version != kCurrentVersion) {
        LxUtils::Assert(LxUtils::Instance(), kModuleKf, 55);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU16(accuracyMaskM);
    entry.PutU16(responseTimeS);
    entry.PutU16(rareFixMode);
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

int LxPeCommonReqParms::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || (entry.GetVersion() != 1 && entry.GetVersion() != 2)) {
        return 0;
    }
    accuracyMaskM = entry.GetU16();
    responseTimeS = entry.GetU16();
    // Version 1 records end after two fields, so the version test must come before the third read;
    // for them the mode becomes 0.
    rareFixMode = entry.GetVersion() == 2 && entry.GetU16() != 0 ? 1 : 0;
    // A stored record that does not read whole is refused, never applied.
    if (entry.CheckFullyRead(102) == 0) {
        return 0;
    }
    return 1;
}

// The output falls back to this object's own route output, so later code has a target even when
// the caller links none.
LxPeKF::LxPeKF(const LxPeKfLinks& links) : links_(links) {
    if (links_.output == nullptr) {
        links_.output = &routeOutput_;
    }
    // Defaults come with the members; the debug parameters override them.
    ParseDbgParams();
}

void LxPeKF::ParseDbgParams() {
    if (links_.settings != nullptr) {
        config_.params.ParseFrom(*links_.settings);
    }
    // The route option: matching to the road table runs while it is on.
    route_.enabled = config_.params.xtcEnable != 0 ? 1 : 0;
}

// Sorts the caller's array in place, so its order is lost. Each backward sweep carries the
// smallest remaining value to the front, and a sweep without a swap ends the loop. {4, 1, 3, 2}
// becomes {1, 2, 3, 4}, and the even count gives (2 + 3) / 2 = 2.5. An empty or null input asserts
// and gives 0.
float LxPeKF::Median(float* values, int count) {
    if (values == nullptr || count <= 0) {
        LxUtils::Assert(LxUtils::Instance(), kModulePosMgr, 7470);
        return 0.0f;
    }
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int i = count - 1; i > 0; --i) {
            if (values[i] < values[i - 1]) {
                const float t = values[i];
                values[i] = values[i - 1];
                values[i - 1] = t;
                swapped = true;
            }
        }
    }
    if (count % 2 != 0) {
        return values[count / 2];
    }
    return (values[count / 2 - 1] + values[count / 2]) / 2.0f;
}

void LxPeKF::SetRequestParams(const LxPeCommonReqParms& params) {
    rareFixMode_ = params.rareFixMode != 0 ? 1 : 0;
    Log(kZoneInfo, "SetRequestParams: RareFixMode %s\n", rareFixMode_ != 0 ? "true" : "false");
}

void LxPeKF::UpdateIgnoreRomAlm() {
    // The store's ignore word carries the request to ignore the built-in
    // almanac; its state (idle, reading, writing) never has that bit.
    const uint32_t ignoreWord = links_.nv != nullptr ? links_.nv->GetIgnoreMask() : 0u;
    if ((ignoreWord & kNvIgnoreRomAlm) != 0) {
        ignoreRomAlm_ = 1;
        LxPeKfAltAsst& a = config_.altAsst;
        // SetInitPos has just raised the sigma to at least 100 m, so for AGPS altitude this brings
        // it down to 50 m; a smaller sigma stays as it is.
        if (a.source == LxPeAsstPosMgr::FROM_AGPS && a.sigmaM >= 50.0f) {
            Log(kZoneAlt, "Updating the altitude assistance sigma to 50. It was %.1f, source %i\n",
                static_cast<double>(a.sigmaM), static_cast<int>(a.source));
            a.sigmaM = 50.0f;
        }
        Log(kZoneInfo, "KF set to IGNORE_ROM_ALM\n");
    } else {
        ignoreRomAlm_ = 0;
        Log(kZoneInfo, "KF set to NOT IGNORE_ROM_ALM\n");
    }
    // Set in both branches: the flag says that the choice has been made, while ignoreRomAlm_ holds
    // the choice.
    navFlags_ |= kNavFlagRomAlmDecided;
}

void LxPeKF::SetInitPos(const LxPeKfRefPos* position, uint32_t ageS, uint32_t source) {
    if (position == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModuleKf, 566);
        return;
    }
    const bool recent = ageS < kRecentAgeS;
    if (recent && source == LxPeAsstPosMgr::FROM_NVRAM) {
        firstFixPending_ = 0;
    }
    if (recent && source == LxPeAsstPosMgr::FROM_AGPS) {
        recentAgps_ = 1;
    }
    LxPeKfInitPos& ip = config_.initPos;
    ip.latDeg = position->latDeg;
    ip.lonDeg = position->lonDeg;
    ip.altM = position->altM;
    // An uncertainty of 50 m is stored as 3000 m, while 5000 m stays 5000 m.
    ip.horizontalUncM =
        static_cast<float>(position->horizontalUncM > 3000.0 ? position->horizontalUncM : 3000.0);
    // Tests the caller's uncertainty, not the raised one. At 100 km or more the mode keeps the
    // value it had before this call.
    if (position->horizontalUncM < 100000.0) {
        ip.mode = recent ? SKF_EST : SKF_NVRAM;
    }
    // Altitude assistance from the unit test source stays in place; a new position does not
    // replace it.
    if (config_.altAsst.source != LxPeAsstPosMgr::UNITTEST) {
        LxPeKfAltAsst& a = config_.altAsst;
        a.latDeg = position->latDeg;
        a.lonDeg = position->lonDeg;
        a.altM = position->altM;
        a.source = source;
        a.sigmaM = static_cast<float>(position->altSigmaM > 100.0 ? position->altSigmaM : 100.0);
    }
    // Must follow the altitude block, whose source and sigma it reads, and precede the snapshot,
    // which copies the adjusted sigma.
    if (source == LxPeAsstPosMgr::FROM_AGPS) {
        UpdateIgnoreRomAlm();
    }
    // Follows the mode rather than the age, so a position too uncertain to set the mode leaves the
    // outcome to the earlier one.
    config_.notRecent = ip.mode != SKF_EST ? 1 : 0;
    const uint32_t dyn = links_.asstPos != nullptr ? links_.asstPos->GetUserDyn() : 0u;
    config_.highSpeedConfirmed = dyn == LxPeAsstPosMgr::HIGH_SPEED ? 1 : 0;
    config_.flyingConfirmed = dyn == LxPeAsstPosMgr::FLYING ? 1 : 0;
    // Keeps the first entries: once the history is full, later positions are not recorded until
    // ClearInitPos resets the count.
    if (config_.historyCount < LxPeKfConfig::kHistory) {
        LxPeKfConfig::HistoryEntry& h = config_.history[config_.historyCount++];
        h.position = *position;
        h.ageS = ageS;
        h.source = source;
    }
    config_.workingInitPos = ip;
    LxPeKfConfig::RefSnapshot& snap = config_.refSnapshot;
    snap.initPos = ip;
    snap.ageS = ageS;
    snap.altAsst = config_.altAsst;
    snap.notRecent = config_.notRecent;
    snap.highSpeedConfirmed = config_.highSpeedConfirmed;
    snap.flyingConfirmed = config_.flyingConfirmed;
    RecordFirstFixRefPos(ageS);
}

// First fix checks its all-in-view solution against the reference position
// and blends with it; it clears the record's valid flag when its fix
// contradicts it.
void LxPeKF::RecordFirstFixRefPos(uint32_t ageS) {
    if (links_.firstFixRefPos == nullptr) {
        return;
    }
    const LxPeKfInitPos& ip = config_.initPos;
    LxPeFirstFixRefPos& ref = *links_.firstFixRefPos;
    ref.latDeg = ip.latDeg;
    ref.lonDeg = ip.lonDeg;
    ref.heightM = ip.altM;
    ref.horizontalUncM = ip.horizontalUncM;
    // The age is capped before it turns signed: 3000000000 s would otherwise come out negative,
    // and is stored as 2147483647.
    ref.ageS = ageS > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(ageS);
    // Written on every call, so a new initial position can make valid again a reference that the
    // first fix had cleared.
    ref.valid = ip.mode != SKF_AUTO ? 1 : 0;
}

void LxPeKF::SetInitPos(const Position& position, uint32_t ageS, uint32_t source) {
    LxPeKfRefPos ref;
    ref.latDeg = position.latDeg;
    ref.lonDeg = position.lonDeg;
    ref.altM = position.altM;
    ref.horizontalUncM = position.horizontalUncM;
    ref.altSigmaM = position.verticalUncM;
    SetInitPos(&ref, ageS, source);
}

// Without notify only the filter's own state and the first fix reference are reset. With it the
// assistance position and range aid are cleared too, and a record is logged.
void LxPeKF::ClearInitPos(bool notify) {
    config_.initPos = LxPeKfInitPos();
    config_.altAsst = LxPeKfAltAsst();
    config_.notRecent = 0;
    config_.highSpeedConfirmed = 0;
    config_.flyingConfirmed = 0;
    config_.historyCount = 0;
    config_.refSnapshot = LxPeKfConfig::RefSnapshot();
    config_.workingInitPos = config_.initPos;
    if (links_.firstFixRefPos != nullptr) {
        *links_.firstFixRefPos = LxPeFirstFixRefPos();
    }
    if (!notify) {
        return;
    }
    clearInitPosRequest_ = 1;
    if (links_.asstPos != nullptr) {
        links_.asstPos->Clear(false);
    }
    if (links_.rangeAid != nullptr) {
        links_.rangeAid->Reset(true);
    }
    if (!lxslog_SkipWrite(links_.slog)) {
        // The record has no fields; its type alone marks the event.
        SysLogEntry entry;
        entry.Open(kClearInitPosType, 1);
        entry.Write(links_.slog, SysLogEntry::kDefaultPriority);
    }
}

// Needs at least five bytes, as byte 4 is the one tested. The flag is only ever set here, so a
// later configuration with a zero byte does not take it back.
void LxPeKF::OnSensorConfig(const uint8_t* config, uint32_t length) {
    if (config != nullptr && length > 4 && config[4] != 0) {
        sensorAidingPresent_ = 1;
    }
}

bool LxPeKF::GetRecentPos(uint32_t index, Position* position, uint32_t* gpsWeek,
                          uint32_t* gpsMs) const {
    if (recentCount_ == 0) {
        return false;
    }
    // Entries are appended at the end, so slot 0 is the oldest one; an index beyond the array
    // falls back to it.
    const Recent& r = recent_[index > kRecent - 1 ? 0 : index];
    if (position != nullptr) {
        *position = r.position;
    }
    if (gpsWeek != nullptr) {
        *gpsWeek = r.gpsWeek;
    }
    if (gpsMs != nullptr) {
        *gpsMs = r.gpsMs;
    }
    return true;
}

void LxPeKF::AddRecentPos(const Position& position, uint32_t gpsWeek, uint32_t gpsMs) {
    // Week and milliseconds identify an entry. A second position for the same time is dropped and
    // the first one stays.
    for (uint32_t i = 0; i < recentCount_; ++i) {
        if (recent_[i].gpsWeek == gpsWeek && recent_[i].gpsMs == gpsMs) {
            return;
        }
    }
    if (recentCount_ == kRecent) {
        std::memmove(&recent_[0], &recent_[1], sizeof(Recent) * (kRecent - 1));
        --recentCount_;
    }
    recent_[recentCount_++] = {position, gpsWeek, gpsMs};
}

bool LxPeKF::UsesXeo(uint8_t svId) const {
    return InWords(xeoSvs_, svId);
}
bool LxPeKF::UsesExtendedEph(uint8_t svId) const {
    return InWords(extEphSvs_, svId);
}
void LxPeKF::DropXeo(uint8_t svId) {
    // The model asks which SVs use extended ephemeris.
    ForgetQaEvals();
    if (svId < 96) {
        xeoSvs_[svId / 32] &= ~(1u << (svId % 32));
    }
}

// Both outputs are -1 when no ephemeris is found, and stay untouched if either pointer is null.
// GPS and QZSS give the IODE and IODC; GLONASS has no such pair, so 1 and 1 only report a valid
// ephemeris at the current time.
void LxPeKF::GetEphIds(int svId, int32_t* first, int32_t* second) const {
    if (first == nullptr || second == nullptr) {
        return;
    }
    *first = -1;
    *second = -1;
    if (links_.hub == nullptr) {
        return;
    }
    LxPeAsstMgr& hub = *links_.hub;
    LxPeGnssSvId id{LX_GNSS_NONE, 0};
    if (!hub.SvIdToGnss(static_cast<uint32_t>(svId), &id)) {
        return;
    }
    if (IsGps(svId) || IsQzss(svId)) {
        LxPeEphMgr* mgr = hub.GetEphMgr(id.constellation);
        LxPeEph eph;
        if (mgr != nullptr && mgr->GetEphRecord(id.number, &eph, false, nullptr) != 0) {
            *first = eph.iode;
            *second = static_cast<int32_t>(eph.iodc);
        }
        return;
    }
    LxPeGlnEphMgr* glonass = hub.Links().glnEph;
    const uint8_t channel = static_cast<uint8_t>(svId);
    if (IsGlonass(svId) && glonass != nullptr && glonass->HasEph(channel, lmsNow_) &&
        glonass->IsEphValid(channel)) {
        *first = 1;
        *second = 1;
    }
}

bool LxPeKF::HasDrSensorData() const {
    return links_.dr != nullptr && links_.dr->HasSensorData();
}

// Gives B minus A in seconds, cut toward zero. Weeks more than one apart give 0x7FFFFFFF,
// whichever time is later.
int32_t LxPeKF::GpsTimeDiffSec(uint16_t weekA, uint32_t msA, uint16_t weekB, uint32_t msB) {
    const int32_t weeks = static_cast<int32_t>(weekB) - static_cast<int32_t>(weekA);
    if (weeks > 1 || weeks < -1) {
        return 0x7FFFFFFF;
    }
    // The 64-bit casts keep the subtraction signed. From week 2000 at 604799000 ms to week 2001 at
    // 1000 ms it is 604800000 + 1000 - 604799000 = 2000 ms, hence 2 s.
    const int64_t ms = static_cast<int64_t>(weeks) * 604800000 + static_cast<int64_t>(msB) -
                       static_cast<int64_t>(msA);
    return static_cast<int32_t>(ms / 1000);
}
