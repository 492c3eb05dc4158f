// Ionosphere and GPS-UTC models of subframe 4 page 18.
#include <cmath>
#include <cstring>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeIonoMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeUtcMgr.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxpe_ionoutc";
// A word's 24 data bits sit at bits 6 to 29 above six parity bits, which leaves the top two bits
// free to mark a bad word.
constexpr uint32_t kErrorFlags = 0xC0000000u;
constexpr uint32_t kPage18SvId = 56;

// Broadcast scale factors of alpha0..3 and beta0..3 as powers of two.
constexpr int kAlphaExp[4] = {-30, -27, -24, -24};
constexpr int kBetaExp[4] = {11, 14, 16, 16};

// lowBit counts from the least significant bit: Field(w, 22, 8) yields the first eight data bits
// of a word. width must stay below 32.
uint32_t Field(uint32_t word, int lowBit, int width) {
    return (word >> lowBit) & ((1u << width) - 1);
}

int8_t Signed8(uint32_t value) {
    return static_cast<int8_t>(static_cast<uint8_t>(value));
}

// Bit 23 is the sign: 0xFFFFFF is 16777215 - 16777216 = -1.
int32_t Signed24(uint32_t value) {
    value &= 0xFFFFFFu;
    return (value & 0x800000u) != 0 ? static_cast<int32_t>(value) - 0x1000000
                                    : static_cast<int32_t>(value);
}

// Whether value x 2^-exponent is a finite number that fits a signed field of
// the given width, as a stored or handed-in broadcast parameter must.
bool FitsSignedField(double value, int exponent, int bits) {
    // Infinities and NaN have to go before the comparison and the later integer casts.
    if (!std::isfinite(value)) {
        return false;
    }
    // Truncates as the GetForHost methods do, so a value that passes also fits after their
    // conversion. With 8 bits the limit is 128: -128 passes and 128 fails.
    double scaled = std::trunc(std::ldexp(value, -exponent));
    double limit = std::ldexp(1.0, bits - 1);
    return scaled >= -limit && scaled < limit;
}

bool IsGpsOrQzss(uint16_t svId) {
    return (svId >= 1 && svId <= 32) || (svId >= 66 && svId <= 70);
}

enum class Route { kDone, kPage18 };

// The frame bookkeeping both models share: subframe 1 admits a healthy SV,
// subframe 5 closes the frame; page 18 counts only from SVs admitted in the
// current frame.
Route RouteSubframe(const LxMeSubFrame& sf, LxSet96& healthy) {
    if (!IsGpsOrQzss(sf.svId)) {
        lxpe_Assert(kModule, __LINE__);
    }
    // Ids from 96 up leave before the set is touched. Other unexpected ids are only asserted on
    // and carry on.
    if (sf.svId >= 96) {
        return Route::kDone;
    }
    if (sf.subframeId == 1) {
        uint32_t word3 = sf.words[2];
        // The six health bits must all be zero. A bad word does not admit the SV, but does not
        // remove one admitted earlier either.
        if ((word3 & kErrorFlags) == 0 && Field(word3, 8, 6) == 0) {
            healthy.Add(sf.svId);
        }
        return Route::kDone;
    }
    if (sf.subframeId == 5) {
        healthy.Clear();
        return Route::kDone;
    }
    if (healthy.IsNotMember(sf.svId) != 0) {
        return Route::kDone;
    }
    // Callers are expected to pass subframes 1, 4 and 5 only: 2 or 3 from an admitted SV ends in
    // this assert, while from any other SV it has already returned quietly.
    if (sf.subframeId != 4) {
        lxpe_Assert(kModule, __LINE__);
        return Route::kDone;
    }
    // The page is recognised by the six-bit SV id in word 3, which follows the two-bit data id.
    if ((sf.words[2] & kErrorFlags) != 0 || Field(sf.words[2], 22, 6) != kPage18SvId) {
        return Route::kDone;
    }
    return Route::kPage18;
}

}  // namespace

// ---- ionosphere

LxPeIonoMgr::LxPeIonoMgr() {
    // These are whole broadcast steps: alpha[0] is 5 x 2^-30, beta[0] is 39 x 2^11 and beta[3] is
    // -6 x 2^16.
    builtIn_.alpha[0] = 4.6566129e-9;
    builtIn_.alpha[1] = 1.4901161e-8;
    builtIn_.alpha[2] = -5.96046e-8;
    builtIn_.alpha[3] = -5.96046e-8;
    builtIn_.beta[0] = 79872;
    builtIn_.beta[1] = 65536;
    builtIn_.beta[2] = -65536;
    builtIn_.beta[3] = -393216;
    // valid_ stays 0, so Model() still picks the built-in set and GetForHost and PackWord refuse,
    // while Broadcast() already has defined numbers to return.
    broadcast_ = builtIn_;
}

// Shared by the broadcast and host paths, which both deliver raw signed bytes. The multiplication
// keeps negative betas well defined: -6 x 65536 = -393216. Even unchanged values set changed_.
void LxPeIonoMgr::Scale(const int8_t params[8]) {
    for (int i = 0; i < 4; ++i) {
        broadcast_.alpha[i] = std::ldexp(static_cast<double>(params[i]), kAlphaExp[i]);
        broadcast_.beta[i] = params[4 + i] * (1 << kBetaExp[i]);
    }
    valid_ = 1;
    changed_ = 1;
}

void LxPeIonoMgr::OnSubframe(const LxMeSubFrame* subframe) {
    if (subframe == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    if (RouteSubframe(*subframe, healthy_) != Route::kPage18) {
        return;
    }
    const uint32_t* w = subframe->words;
    // RouteSubframe has already checked word 3; words 4 and 5 carry the other six parameters.
    if (((w[3] | w[4]) & kErrorFlags) != 0) {
        return;
    }
    // Word 3 begins with the data id and page id, so it holds two parameters, and words 4 and 5
    // hold three each.
    const int8_t params[8] = {
        Signed8(Field(w[2], 14, 8)), Signed8(Field(w[2], 6, 8)), Signed8(Field(w[3], 22, 8)),
        Signed8(Field(w[3], 14, 8)), Signed8(Field(w[3], 6, 8)), Signed8(Field(w[4], 22, 8)),
        Signed8(Field(w[4], 14, 8)), Signed8(Field(w[4], 6, 8)),
    };
    Scale(params);
    lxpe_Log(15, "Iono.GPS[%lu]\n", kPage18SvId);
    // Version 0 asks ToSlog for the current layout.
    ToSlog(nullptr, 0);
}

void LxPeIonoMgr::SetFromHost(const int8_t params[8]) {
    if (params == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    Scale(params);
    ToSlog(nullptr, 0);
}

bool LxPeIonoMgr::GetForHost(int8_t params[8]) const {
    if (params == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return false;
    }
    if (valid_ == 0) {
        return false;
    }
    // All eight are checked before anything is written, so a false return leaves params untouched.
    for (int i = 0; i < 4; ++i) {
        if (!FitsSignedField(broadcast_.alpha[i], kAlphaExp[i], 8) ||
            !FitsSignedField(broadcast_.beta[i], kBetaExp[i], 8)) {
            return false;
        }
    }
    for (int i = 0; i < 4; ++i) {
        // Values made by Scale are exact multiples of a power of two, so truncation recovers the
        // original byte: 5 x 2^-30 gives 5 again.
        params[i] = static_cast<int8_t>(std::trunc(std::ldexp(broadcast_.alpha[i], -kAlphaExp[i])));
        params[4 + i] = static_cast<int8_t>(broadcast_.beta[i] / (1 << kBetaExp[i]));
    }
    return true;
}

// Rebuilds words 3 to 5 in the layout OnSubframe decodes, with the parity bits left at zero. Other
// word numbers return false and leave word untouched.
bool LxPeIonoMgr::PackWord(uint32_t wordNumber, uint32_t* word) const {
    if (word == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return false;
    }
    if (valid_ == 0) {
        return false;
    }
    uint32_t a[4];
    uint32_t b[4];
    for (int i = 0; i < 4; ++i) {
        // The mask drops the sign extension: -1 becomes 0xFF instead of spilling into the
        // neighbouring fields.
        a[i] = static_cast<uint32_t>(std::lround(std::ldexp(broadcast_.alpha[i], -kAlphaExp[i]))) &
               0xFFu;
        b[i] = static_cast<uint32_t>(
                   std::lround(broadcast_.beta[i] / static_cast<double>(1 << kBetaExp[i]))) &
               0xFFu;
    }
    switch (wordNumber) {
        // The constant is data id 1 followed by SV id 56: shifted right by 22 it is 120, which is
        // 64 + 56.
        case 3:
            *word = 0x1E000000u | a[0] << 14 | a[1] << 6;
            return true;
        case 4:
            *word = a[2] << 22 | a[3] << 14 | b[0] << 6;
            return true;
        case 5:
            *word = b[1] << 22 | b[2] << 14 | b[3] << 6;
            return true;
        default:
            return false;
    }
}

// The coefficients stay in broadcast_, but Model() switches to the built-in set, which is why
// changed_ is raised.
void LxPeIonoMgr::Invalidate() {
    valid_ = 0;
    changed_ = 1;
}

int LxPeIonoMgr::LogIfValid(LxSlogSink* destination) {
    return valid_ != 0 ? ToSlog(destination, 0) : 0;
}

int LxPeIonoMgr::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kVersion;
    }
    if (version != kVersion) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    for (double a : broadcast_.alpha) {
        entry.PutF64(a);
    }
    for (int32_t b : broadcast_.beta) {
        entry.PutS32(b);
    }
    return entry.Write(destination) > 0 ? 1 : 0;
}

int LxPeIonoMgr::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (entry.GetVersion() != kVersion) {
        lxpe_Log(11, "Iono record version %lu refused\n", entry.GetVersion());
        return 0;
    }
    // Read into a local so that a short or out-of-range record leaves the held model as it was.
    LxPeIonoModel model;
    for (double& a : model.alpha) {
        a = entry.GetF64();
    }
    for (int32_t& b : model.beta) {
        b = entry.GetS32();
    }
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        return 0;
    }
    // Keeps the later conversion to 8-bit broadcast fields within range.
    for (int i = 0; i < 4; ++i) {
        if (!FitsSignedField(model.alpha[i], kAlphaExp[i], 8) ||
            !FitsSignedField(model.beta[i], kBetaExp[i], 8)) {
            lxpe_Log(11, "Iono record refused: parameter %d out of range\n", i);
            return 0;
        }
    }
    broadcast_ = model;
    valid_ = 1;
    changed_ = 1;
    return 1;
}

int LxPeIonoMgr::ReadNv(SysLogEntry& entry) {
    return FromSlog(entry);
}

// ---- GPS-UTC

LxPeUtcMgr::LxPeUtcMgr(LxPeTimeManager* timeManager) : timeManager_(timeManager) {}

// Copies the model alone. Callers set week_, msOfWeek_ and valid_ themselves, as those depend on
// whether the time is known.
void LxPeUtcMgr::Assign(const Params& p) {
    A0 = p.A0;
    A1 = p.A1;
    deltaTls = p.deltaTls;
    tot = p.tot;
    WNt = p.WNt;
    WNlsf = p.WNlsf;
    DN = p.DN;
    deltaTlsf = p.deltaTlsf;
}

// Exact comparison of doubles works here because equal broadcast integers scale to identical
// values.
bool LxPeUtcMgr::Same(const Params& a, const Params& b) {
    return a.A0 == b.A0 && a.A1 == b.A1 && a.deltaTls == b.deltaTls && a.tot == b.tot &&
           a.WNt == b.WNt && a.WNlsf == b.WNlsf && a.DN == b.DN && a.deltaTlsf == b.deltaTlsf;
}

bool LxPeUtcMgr::TimeNow(LxPeGpsTimeMs* now) const {
    if (timeManager_ == nullptr || !timeManager_->IsTimeKnown()) {
        return false;
    }
    timeManager_->LmsToGps(timeManager_->GetCurrentLms(), now);
    return true;
}

// Called after the new model and its date are in place, since both the time manager and the log
// record depend on them.
void LxPeUtcMgr::Changed() {
    if (timeManager_ != nullptr) {
        timeManager_->UpdateLeapSecFromUtcModel();
    }
    ToSlog(nullptr, 0);
}

void LxPeUtcMgr::OnSubframe(const LxMeSubFrame* subframe) {
    if (subframe == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    LxPeGpsTimeMs now;
    bool haveTime = TimeNow(&now);
    // Done ahead of the routing so that any subframe, not just page 18, can date a model that
    // arrived before the time was known.
    DateHeldModel();
    if (RouteSubframe(*subframe, healthy_) != Route::kPage18) {
        return;
    }
    const uint32_t* w = subframe->words;
    if (((w[5] | w[6] | w[7] | w[8] | w[9]) & kErrorFlags) != 0) {
        return;
    }
    Params p{};
    p.A1 = std::ldexp(static_cast<double>(Signed24(Field(w[5], 6, 24))), -50);
    // A0 is split over two words, 24 high bits and then 8 low bits. 0xFFFFFF and 0xFE join to
    // 0xFFFFFFFE, which is -2, or -2 x 2^-30 s.
    uint32_t a0 = Field(w[6], 6, 24) << 8 | Field(w[7], 22, 8);
    p.A0 = std::ldexp(static_cast<double>(static_cast<int32_t>(a0)), -30);
    // One unit is 4096 s, so a broadcast 147 means 602112 s into the week.
    p.tot = static_cast<int32_t>(Field(w[7], 14, 8) * 4096);
    p.WNt = static_cast<uint8_t>(Field(w[7], 6, 8));
    p.deltaTls = Signed8(Field(w[8], 22, 8));
    p.WNlsf = static_cast<uint8_t>(Field(w[8], 14, 8));
    p.DN = static_cast<uint8_t>(Field(w[8], 6, 8) & 7);
    p.deltaTlsf = Signed8(Field(w[9], 22, 8));
    // With no time the model is parked: valid_ stays 0 and msOfWeek_ 0 marks it for DateHeldModel.
    // A model that is already valid is not replaced by one that cannot be dated.
    if (!haveTime) {
        if (valid_ == 0) {
            Assign(p);
            week_ = 0;
            msOfWeek_ = 0;
        }
        return;
    }
    // A repeat of the held model only renews its date, without another log record or leap second
    // update.
    if (valid_ != 0 && Same(p, Held())) {
        week_ = now.week;
        msOfWeek_ = now.msOfWeek;
        return;
    }
    Assign(p);
    week_ = now.week;
    msOfWeek_ = now.msOfWeek;
    valid_ = 1;
    Changed();
}

bool LxPeUtcMgr::DateHeldModel() {
    LxPeGpsTimeMs now;
    // msOfWeek_ of 0 is the mark of a model waiting for a date.
    if (msOfWeek_ != 0 || !TimeNow(&now)) {
        return false;
    }
    week_ = now.week;
    msOfWeek_ = now.msOfWeek;
    valid_ = 1;
    Changed();
    return true;
}

// Takes the model in broadcast integers. A time handed in has priority over the receiver's own,
// and with neither the model is parked as in OnSubframe.
void LxPeUtcMgr::SetAsstUtc(const LxUtcModelParams& params, const LxPeGpsTimeMs* time) {
    Params p{};
    p.A1 = std::ldexp(static_cast<double>(params.A1), -50);
    p.A0 = std::ldexp(static_cast<double>(params.A0), -30);
    p.tot = params.tot * 4096;
    p.WNt = params.WNt;
    p.deltaTls = static_cast<int8_t>(params.deltaTls);
    p.WNlsf = params.WNlsf;
    p.DN = static_cast<uint8_t>(params.DN & 7);
    p.deltaTlsf = params.deltaTlsf;
    LxPeGpsTimeMs t;
    bool haveTime = time != nullptr;
    if (haveTime) {
        t = *time;
    } else {
        haveTime = TimeNow(&t);
    }
    if (!haveTime) {
        if (valid_ == 0) {
            Assign(p);
            week_ = 0;
            msOfWeek_ = 0;
        }
        return;
    }
    // A dated model gives way only to a strictly later one; an equal date is refused too. kNoMs
    // means the held model has no date, so anything may replace it.
    if (valid_ != 0 && msOfWeek_ != kNoMs &&
        (t.week < week_ || (t.week == week_ && t.msOfWeek <= msOfWeek_))) {
        return;
    }
    // Has to be worked out before Assign, after which the held model would equal p.
    bool differ = valid_ == 0 || !Same(p, Held());
    Assign(p);
    week_ = t.week;
    msOfWeek_ = t.msOfWeek;
    valid_ = 1;
    if (differ) {
        Changed();
    }
}

bool LxPeUtcMgr::GetForHost(LxUtcModelParams* params) const {
    if (params == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return false;
    }
    if (valid_ == 0) {
        return false;
    }
    // Checked before the casts below, and before anything is written to params.
    if (!FitsSignedField(A0, -30, 32) || !FitsSignedField(A1, -50, 32)) {
        return false;
    }
    params->A0 = static_cast<int32_t>(std::trunc(std::ldexp(A0, 30)));
    params->A1 = static_cast<int32_t>(std::trunc(std::ldexp(A1, 50)));
    params->tot = static_cast<uint8_t>(tot / 4096);
    params->WNt = WNt;
    params->deltaTls = static_cast<uint8_t>(deltaTls);
    params->WNlsf = WNlsf;
    params->DN = DN;
    params->deltaTlsf = deltaTlsf;
    return true;
}

bool LxPeUtcMgr::PackWord(uint32_t wordNumber, uint32_t* word) const {
    if (word == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return false;
    }
    if (valid_ == 0) {
        return false;
    }
    // Goes back to the broadcast integers. Word 7 takes the upper 24 bits of a0 and word 8 the
    // lower 8, the split that OnSubframe joins.
    auto a0 = static_cast<uint32_t>(static_cast<int32_t>(std::llround(std::ldexp(A0, 30))));
    auto a1 = static_cast<uint32_t>(static_cast<int32_t>(std::llround(std::ldexp(A1, 50))));
    auto totUnits = static_cast<uint32_t>(std::lround(tot / 4096.0)) & 0xFFu;
    switch (wordNumber) {
        case 6:
            *word = (a1 & 0xFFFFFFu) << 6;
            return true;
        case 7:
            *word = ((a0 >> 8) & 0xFFFFFFu) << 6;
            return true;
        case 8:
            *word = (a0 & 0xFFu) << 22 | totUnits << 14 | static_cast<uint32_t>(WNt) << 6;
            return true;
        // The cast through uint8_t stops a negative deltaTls from filling the bits above its
        // field.
        case 9:
            *word = (static_cast<uint32_t>(static_cast<uint8_t>(deltaTls)) << 22) |
                    static_cast<uint32_t>(WNlsf) << 14 | static_cast<uint32_t>(DN) << 6;
            return true;
        default:
            return false;
    }
}

// A model without a date counts as stale. A time earlier than the model's date gives a negative
// age and does not.
bool LxPeUtcMgr::IsStale(const LxPeGpsTimeMs& time) const {
    if (msOfWeek_ == kNoMs) {
        return true;
    }
    // The week term is widened before multiplying. From 604799000 ms in one week to 0 ms in the
    // next it gives 604800 - 604799 = 1 s.
    int64_t delta = (static_cast<int64_t>(time.week) - week_) * 604800 +
                    (static_cast<int64_t>(time.msOfWeek) - msOfWeek_) / 1000;
    return delta > kStaleAfterS;
}

namespace {

// An 8-bit week difference folded into -127..127; half the range counts as 0.
int32_t WeekDiff8(uint32_t week, uint8_t reference) {
    // The broadcast week is known modulo 256: week 2049 is 1, and against reference 255 the
    // difference -254 folds to 2.
    int32_t d = static_cast<int32_t>(week % 256) - reference;
    if (d > 128) {
        d -= 256;
    } else if (d < -128) {
        d += 256;
    }
    return (d == 128 || d == -128) ? 0 : d;
}

double PositiveMod(double x, double m) {
    // fmod keeps the sign of x, so -5 with m 86400 has to be lifted to 86395.
    double r = std::fmod(x, m);
    return r < 0.0 ? r + m : r;
}

}  // namespace

bool LxPeUtcMgr::GetUtcTimeOfDay(const LxPeGpsTimeMs& time, double* seconds) const {
    if (seconds == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return false;
    }
    // Past this point the model is valid and dated, and seconds is written on each path.
    if (valid_ == 0 || IsStale(time)) {
        return false;
    }
    double tE = time.msOfWeek * 1e-3 + time.usOfMs * 1e-6;
    int32_t dLS = WeekDiff8(time.week, WNlsf);
    int32_t dT = WeekDiff8(time.week, WNt);
    // The leap second falls at the end of day DN, so DN 7 gives 604800, the end of the week.
    double E = 86400.0 * DN;
    // Leap seconds plus the linear clock term, with dT carrying the distance from tot across week
    // boundaries.
    auto deltaUtc = [&](int8_t leap) { return leap + A0 + A1 * (tE - tot + 604800.0 * dT); };
    // Three cases: more than six hours before the change the old leap count applies, within six
    // hours either side the day length is adjusted, and afterwards the new count applies. The dLS
    // == 1 test covers the window's second half when the change falls at the week's end.
    if (dLS < 0 || (dLS == 0 && tE <= E - 21600.0)) {
        *seconds = PositiveMod(tE - deltaUtc(deltaTls), 86400.0);
    } else if ((dLS == 0 && std::fabs(tE - E) < 21600.0) || (dLS == 1 && DN == 7 && tE < 21600.0)) {
        // Puts w between 43200 and 129600, so midnight lies inside the range. With leap counts 17
        // and 18 the day has 86401 s: 86400.5 is kept as a moment inside the inserted second, and
        // 86401 wraps to 0.
        double w = PositiveMod(tE - deltaUtc(deltaTls) - 43200.0, 86400.0) + 43200.0;
        *seconds = std::fmod(w, 86400.0 + deltaTlsf - deltaTls);
    } else {
        *seconds = PositiveMod(tE - deltaUtc(deltaTlsf), 86400.0);
    }
    return true;
}

bool LxPeUtcMgr::GetGpsUtcOffset(const LxPeGpsTimeMs& time, int32_t* seconds) const {
    if (seconds == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return false;
    }
    double utc = 0.0;
    if (!GetUtcTimeOfDay(time, &utc)) {
        return false;
    }
    // Derives the offset by subtracting the two times of day, so it follows the leap second
    // handling of GetUtcTimeOfDay.
    double gps = PositiveMod(time.usOfMs * 1e-6 + time.msOfWeek * 1e-3, 86400.0);
    double d = gps - utc;
    if (!std::isfinite(d)) {
        return false;
    }
    // Rounds to the nearest second, halves away from zero, which removes the small A0 and A1 part.
    int32_t offset = static_cast<int32_t>(d < 0.0 ? std::ceil(d - 0.5) : std::floor(d + 0.5));
    // The two times may lie on different sides of midnight: GPS 5 and UTC 86387 differ by -86382,
    // which folds to 18.
    if (offset > 43200) {
        offset -= 86400;
    } else if (offset < -43200) {
        offset += 86400;
    }
    *seconds = offset;
    return true;
}

int LxPeUtcMgr::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kVersion;
    }
    if (version < 1 || version > kVersion) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutF64(A0);
    entry.PutF64(A1);
    entry.PutS8(deltaTls);
    entry.PutS32(tot);
    entry.PutU8(WNt);
    entry.PutU8(WNlsf);
    entry.PutU8(DN);
    entry.PutS8(deltaTlsf);
    // Version 2 appends the date; version 1 ends with the model itself.
    if (version >= 2) {
        entry.PutU16(week_);
        entry.PutU32(msOfWeek_);
    }
    return entry.Write(destination) > 0 ? 1 : 0;
}

int LxPeUtcMgr::FromSlog(SysLogEntry& entry) {
    uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (version < 1 || version > kVersion) {
        lxpe_Log(11, "UTC record version %lu refused\n", version);
        return 0;
    }
    Params p{};
    p.A0 = entry.GetF64();
    p.A1 = entry.GetF64();
    p.deltaTls = entry.GetS8();
    p.tot = entry.GetS32();
    p.WNt = entry.GetU8();
    p.WNlsf = entry.GetU8();
    p.DN = entry.GetU8();
    p.deltaTlsf = entry.GetS8();
    uint16_t week = 0;
    // A version 1 record has no date and keeps this mark.
    uint32_t ms = kNoMs;
    if (version >= 2) {
        week = entry.GetU16();
        ms = entry.GetU32();
    }
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        return 0;
    }
    // The broadcast fields: A0 and A1 as the host hands them (32 bits at 2^-30 and 2^-50), tot
    // 8 bits at 2^12 s.
    if (!FitsSignedField(p.A0, -30, 32) || !FitsSignedField(p.A1, -50, 32) || p.tot < 0 ||
        p.tot > 255 * 4096 || (ms != kNoMs && ms >= 604800000u)) {
        lxpe_Log(11, "UTC record refused: parameters out of range\n");
        return 0;
    }
    // An undated record counts as read but does not touch the held model, as its age cannot be
    // compared.
    if (ms == kNoMs) {
        return 1;
    }
    // A record no newer than the held dated model is also reported as read and then dropped.
    if (valid_ != 0 && msOfWeek_ != kNoMs && !(week > week_ || (week == week_ && ms > msOfWeek_))) {
        return 1;
    }
    bool differ = valid_ == 0 || !Same(p, Held());
    Assign(p);
    week_ = week;
    msOfWeek_ = ms;
    valid_ = 1;
    // Calls the time manager directly instead of Changed(), which would log the record just read
    // once more.
    if (differ && timeManager_ != nullptr) {
        timeManager_->UpdateLeapSecFromUtcModel();
    }
    return 1;
}

int LxPeUtcMgr::ReadNv(SysLogEntry& entry) {
    return FromSlog(entry);
}

LxUtcRecord ToHostUtc(const LxUtcModelParams& p) {
    // Zero-initialised so that the spare bytes at the end are defined.
    LxUtcRecord out{};
    // The copies use the machine's own byte order, which must be little-endian to match the
    // record.
    std::memcpy(out.bytes, &p.A1, 4);
    std::memcpy(out.bytes + 4, &p.A0, 4);
    out.bytes[8] = p.tot;
    out.bytes[9] = p.WNt;
    out.bytes[10] = p.deltaTls;
    out.bytes[11] = p.WNlsf;
    out.bytes[12] = p.DN;
    out.bytes[13] = static_cast<uint8_t>(p.deltaTlsf);
    return out;
}

LxUtcModelParams FromHostUtc(const LxUtcRecord& record) {
    const uint8_t* b = record.bytes;
    LxUtcModelParams p;
    std::memcpy(&p.A1, b, 4);
    std::memcpy(&p.A0, b + 4, 4);
    p.tot = b[8];
    p.WNt = b[9];
    // Stays unsigned here; SetAsstUtc restores the sign, so 0xEE becomes -18.
    p.deltaTls = b[10];
    p.WNlsf = b[11];
    p.DN = b[12];
    p.deltaTlsf = static_cast<int8_t>(b[13]);
    return p;
}
