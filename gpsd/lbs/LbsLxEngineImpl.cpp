/*
 * Translates between the library's record layouts and the engine's, in both directions. Going
 * down, calls that need the engine are dropped while none is bound; otherwise aiding data is
 * rebuilt in a local record and passed on by pointer. Coming up, fixes take two separate paths
 * that share ToFixStatus: OnFixReport serves the callback set for all fixes, and the static
 * OnRequestResponse serves the callback given with a periodic request. A periodic request can be
 * made without an engine, but starting it needs one.
 */
#include "gpsd/lbs/LbsLxEngineImpl.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "engine/frame/LxRequest.h"
#include "engine/navigation/LxExtSensSlog.h"
#include "engine/requests/LxPeFixReport.h"

namespace velmora {

namespace {

// Where the fields of an external position sit in the engine's sensor
// sample: the positions it reads its horizontal uncertainties from, the
// further two uncertainty words and the confidence code.
constexpr uint32_t kLatitudeOffset = 8;
constexpr uint32_t kLongitudeOffset = 16;
constexpr uint32_t kAltitudeOffset = 24;
// Each value is an eight-byte double, so these three fill bytes 40 to 63 and the vertical one ends
// at 71, just before the closing word at 72. No position or uncertainty is written at 32 to 39.
constexpr uint32_t kHorizontalOffsets[3] = {40, 48, 56};
constexpr uint32_t kVerticalOffset = 64;
constexpr uint32_t kClosingOffset = 72;

constexpr uint32_t kGpsSatellites = 32;
// The words of an engine ephemeris record before the broadcast fields: the
// zero-based SV index and two words the host leaves 0.
constexpr uint32_t kEphHeaderWords = 3;
// The library carries one reserved word of subframe 1; the engine keeps four.
constexpr uint32_t kEphReservedFields = 5;
constexpr uint32_t kEngineReservedWords = 4;

// The pointer a periodic request carries back to its host.
LbsLxEngineImpl* HostOf(LxRequest* request) {
    // The user data is an integer holding the address stored by MakePosReqPeriodic, so this host
    // must outlive the requests it made.
    return reinterpret_cast<LbsLxEngineImpl*>(request->GetUserData());
}

}  // namespace

LbsLxFixStatus LbsLxEngineImpl::ToFixStatus(const LxPeFixReport& report) {
    LbsLxFixStatus s;
    s.time.first = report.gpsTime.week;
    // The copy below goes by position, so the order of these eight values is part of the layout.
    const uint16_t date[8] = {report.utc.year,        report.utc.month,      report.utc.day,
                              report.utc.hour,        report.utc.minute,     report.utc.second,
                              report.utc.millisecond, report.utc.microsecond};
    std::copy(std::begin(date), std::end(date), s.time.dateTime);
    s.time.second = report.gpsTime.msOfWeek;
    s.time.third = report.gpsTime.usOfMs;
    s.time.fourth = report.gpsTime.uncUs;
    s.valid = report.fixValid != 0 ? 1 : 0;
    s.latitude = report.latitudeDeg;
    s.longitude = report.longitudeDeg;
    s.altitude = report.altitudeM;
    s.horizontalUncertainty = report.estimatedAccuracyM;
    s.verticalUncertainty = report.altitudeAccuracyM;
    s.quality = report.hdop;
    s.speedKnots = report.speedKnots;
    s.speedValid = report.speedValid != 0 ? 1 : 0;
    s.heading = report.courseDeg;
    s.headingValid = report.courseValid != 0 ? 1 : 0;
    // A count outside the report's list is cut to the list.
    const int count = std::clamp<int>(report.svCount, 0, LxPeFixReport::kMaxSvs);
    s.satelliteCount = static_cast<uint32_t>(count);
    for (int i = 0; i < count; ++i) {
        const LxPeFixSv& from = report.svs[i];
        LbsLxFixStatus::Satellite& to = s.satellites[i];
        to.signal = from.tracked;
        to.constellation = from.constellation;
        to.number = from.svNumber;
        const int16_t values[7] = {from.elevationDeg,   from.azimuthDeg,      from.snrDbHz,
                                   from.signalLevelDbm, from.currentLevelDbm, from.currentCn0x10,
                                   from.currentLevelx10};
        // The cast keeps the 16 bits of a negative value: an elevation of -5 is stored as 65531,
        // and a reader must convert it back to a signed type.
        for (int v = 0; v < 7; ++v) to.values[v] = static_cast<uint16_t>(values[v]);
    }
    // The copy takes its length from the report alone, so the two constellation counts have to
    // agree.
    static_assert(LbsLxFixStatus::kConstellations == LxPeFixReport::kConstellations);
    std::copy(std::begin(report.usedMasks), std::end(report.usedMasks), s.usedInFix);
    return s;
}

LxAsstTimeRecord LbsLxEngineImpl::ToTimeRecord(const LbsLxGpsTime& time) {
    LxAsstTimeRecord r;
    // Fields other than the week and the millisecond of the week reach the engine as 0.
    std::memset(&r, 0, sizeof(r));
    r.week = time.week;
    r.msOfWeek = time.msOfWeek;
    return r;
}

LxAsstPosRecord LbsLxEngineImpl::ToPosRecord(const LbsLxPosition& position) {
    LxAsstPosRecord r;
    r.latitudeDeg = position.latitude;
    r.longitudeDeg = position.longitude;
    r.altitudeM = position.altitude;
    r.horizontalAccuracyM = position.horizontalUncertainty;
    r.verticalAccuracyM = position.verticalUncertainty;
    return r;
}

bool LbsLxEngineImpl::ToEphRecord(const LbsLxEphemeris& ephemeris, LxAsstEphRecord* record) {
    // The range is checked before anything is written, so a refused id leaves the caller's record
    // untouched. Without the check an id of 0 would wrap to 4294967295 in the unsigned index word
    // below.
    if (ephemeris.satelliteId == 0 || ephemeris.satelliteId > kGpsSatellites)
        return false;
    std::memset(record, 0, sizeof(*record));
    record->words[0] = ephemeris.satelliteId - 1;
    uint32_t* out = record->words + kEphHeaderWords;
    // Fields 0 to 5 land in words 3 to 8. The extra step of 3 after field 5 leaves words 9 to 11
    // at the 0 set by the memset, and field 6 continues at word 12.
    for (uint32_t i = 0; i < LbsLxEphemeris::kFields; ++i) {
        *out++ = ephemeris.fields[i];
        if (i == kEphReservedFields)
            out += kEngineReservedWords - 1;
    }
    // Three header words, the library's fields and the three skipped words must fill the record
    // exactly; a field added on one side alone stops the build here.
    static_assert(kEphHeaderWords + LbsLxEphemeris::kFields + kEngineReservedWords - 1 ==
                  sizeof(LxAsstEphRecord::words) / sizeof(uint32_t));
    return true;
}

void LbsLxEngineImpl::ToExtSensRecord(const LbsLxExtSensEntry& entry, LxExtSensData* record) {
    // The setters below fill only part of the sample, so the rest must start at 0. All values go
    // into sample 0.
    std::memset(record, 0, sizeof(*record));
    lxsens::SetType(*record, entry.source);
    lxsens::SetHeaderKind(*record, entry.kind);
    lxsens::SetCount(*record, static_cast<int16_t>(entry.one));
    lxsens::SetF64(*record, 0, kLatitudeOffset, entry.latitude);
    lxsens::SetF64(*record, 0, kLongitudeOffset, entry.longitude);
    lxsens::SetF64(*record, 0, kAltitudeOffset, entry.altitude);
    for (uint32_t i = 0; i < 3; ++i)
        lxsens::SetF64(*record, 0, kHorizontalOffsets[i], entry.horizontalUncertainty[i]);
    lxsens::SetF64(*record, 0, kVerticalOffset, entry.verticalUncertainty);
    lxsens::SetU32(*record, 0, kClosingOffset, entry.closing);
}

void LbsLxEngineImpl::OnFixReport(const LxPeFixReport& report) const {
    if (m_onFix == nullptr)
        return;
    // The converted status lives on this stack frame, so the callback must copy whatever it wants
    // to keep.
    const LbsLxFixStatus status = ToFixStatus(report);
    m_onFix(&status);
}

void LbsLxEngineImpl::SetAsstTime(const LbsLxGpsTime& time, uint32_t uncertaintyMs) {
    if (m_engine == nullptr)
        return;
    const LxAsstTimeRecord record = ToTimeRecord(time);
    m_engine->SetAsstTime(&record, uncertaintyMs);
}

void LbsLxEngineImpl::SetAsstPos(const LbsLxPosition& position, int32_t zero) {
    if (m_engine == nullptr)
        return;
    const LxAsstPosRecord record = ToPosRecord(position);
    m_engine->SetAsstPos(&record, zero);
}

void LbsLxEngineImpl::SetAsstEph(const LbsLxEphemeris& ephemeris) {
    LxAsstEphRecord record;
    // The null test comes first, so nothing is converted without an engine. An ephemeris whose id
    // is refused is dropped without notice to the caller, and the record is then never read.
    if (m_engine == nullptr || !ToEphRecord(ephemeris, &record))
        return;
    m_engine->SetAsstEph(&record);
}

void LbsLxEngineImpl::SetExtSensInfo(const LbsLxExtSensList& list) {
    // The library's list holds one entry; a larger count is not believed.
    const uint32_t count = std::min<uint32_t>(list.count, 1);
    // A count of 5 has become 1 by now, while 0 stays 0 and ends here, before the first entry is
    // read.
    if (m_engine == nullptr || count == 0)
        return;
    LxExtSensData record;
    ToExtSensRecord(list.entries[0], &record);
    const LxExtSensList out{count, &record};
    m_engine->SetExtSensInfo(&out);
}

LxRequest* LbsLxEngineImpl::MakePosReqPeriodic(uint32_t periodMs, int32_t accuracyM, int32_t limit,
                                               LbsLxFixStatusFn onFix) {
    // The library's first figure (-1) is the engine's "no time-out", its
    // limit the accuracy the fixes must reach.
    const int16_t timeoutSec = static_cast<int16_t>(std::clamp<int32_t>(
        accuracyM, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
    LxRequest* request =
        LxRequest::MakePosReqPeriodic(periodMs, timeoutSec, limit, nullptr, nullptr, 0);
    if (request == nullptr)
        return nullptr;
    // The callback is stored only once the request exists, so a failed call leaves the earlier one
    // in place. There is one slot for each host, so a new request also redirects the fixes of an
    // older one.
    m_onPeriodicFix = onFix;
    request->SetUserData(reinterpret_cast<uintptr_t>(this));
    // The engine calls a plain function without an object, which is why the user data set above
    // has to carry the host.
    request->SetOnResponse(&OnRequestResponse);
    return request;
}

void LbsLxEngineImpl::OnRequestResponse(LxRequest* request, const LxPeFixReport* report) {
    LbsLxEngineImpl* host = request != nullptr ? HostOf(request) : nullptr;
    // A request without user data gives a null host, and a null callback means nobody asked for
    // these fixes; both end here.
    if (host == nullptr || report == nullptr || host->m_onPeriodicFix == nullptr)
        return;
    const LbsLxFixStatus status = ToFixStatus(*report);
    host->m_onPeriodicFix(&status);
}

void LbsLxEngineImpl::StartRequest(LxRequest* request) {
    if (m_engine != nullptr && request != nullptr)
        m_engine->StartRequest(request);
}

void LbsLxEngineImpl::StopAllRequests(int32_t zero) {
    if (m_engine != nullptr)
        m_engine->StopAllRequests(static_cast<uint8_t>(zero));
}

void LbsLxEngineImpl::Tick() {
    if (m_engine != nullptr)
        m_engine->Tick();
}

void LbsLxEngineImpl::Shutdown(int32_t zero) {
    // The binding stays as it is after a shutdown; only Bind with null makes later calls drop.
    if (m_engine != nullptr)
        m_engine->Shutdown(static_cast<uint32_t>(zero));
}

}  // namespace velmora
