/*
 * Keeps the latest WLAN scan, looks up access points and learns their positions from scans paired
 * with position fixes. LbsWlanPosAlgApi gathers samples for each access point and hands a record
 * to the engine once it is due for computation; SaveAp puts a computed position into the learned
 * database if it beats the stored one. Downloaded access points live in a tile database, which is
 * loaded and saved through m_tiles. Uploads run in the order PrepareUpload, EncodeLearnedWlans,
 * UploadDone. The engine is held by reference and used in the destructor, so it must outlive the
 * manager.
 */
#include "location_service/library/managers/LbsWlanMgr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "location_service/library/LXLBSEngine.h"
#include "location_service/library/LbsOs.h"
#include "location_service/library/databases/LbsGeo.h"

namespace {

constexpr const char* kSourceName = "LbsWlanMgr";
constexpr int32_t kKindOnce = 0;
constexpr int32_t kKindStart = 3;
constexpr int32_t kKindStop = 4;
// The LBS mode in which StoreScan asks for a reference location when there is no tile database.
constexpr int32_t kServerSideMode = 2;
// A stored access point without uncertainty is as good as unknown.
constexpr uint32_t kNoRadius = UINT32_MAX;
// While averaging, readings of -10 or above are not taken as the strongest value of a sample.
constexpr int8_t kStrongestKeptRssi = -10;

// Expresses an offset from the base in whole units, cut toward zero: 12.7 units become 12. Offsets
// beyond 16 bits stick at the limit, so 40000 becomes 32767. NaN is caught first because
// converting it to an integer is undefined.
int16_t Difference(double value, double base) {
    const double units = std::trunc((value - base) / LbsWlanMeasRecord::kDifferenceUnitDeg);
    if (std::isnan(units))
        return 0;
    return static_cast<int16_t>(std::clamp(units, -32768.0, 32767.0));
}

// A negative count is taken as an empty list and an excessive one is cut to the array size.
// Entries past the new count keep their old contents, so readers have to go by count.
void CopyScan(const LbsWlanScanList& from, LbsWlanScanList& to) {
    to.count = std::clamp(from.count, 0, LbsWlanScanList::kMaxAccessPoints);
    std::copy(from.accessPoints, from.accessPoints + to.count, to.accessPoints);
}

}  // namespace

// Reverses Difference, apart from the fraction of a unit that was cut off there.
double LbsWlanMeasRecord::SampleLatitude(uint32_t i) const {
    return baseLatitude + samples[i].latitudeDiff * kDifferenceUnitDeg;
}

double LbsWlanMeasRecord::SampleLongitude(uint32_t i) const {
    return baseLongitude + samples[i].longitudeDiff * kDifferenceUnitDeg;
}

int32_t LbsWlanMeasRecord::SampleAltitude(uint32_t i) const {
    return baseAltitude + samples[i].altitudeDiff;
}

void LbsWlanPosAlgApi::Clear() {
    for (auto& record : m_records) record = LbsWlanMeasRecord{};
}

// Either appends a sample or merges the fix into the last one, depending on whether the record's
// time window is still open. A full record ignores the fix altogether, leaving its times and
// lastResult untouched.
void LbsWlanPosAlgApi::AddMeasInfoRecord(uint32_t index, const uint8_t mac[6], int8_t rssi,
                                         const LbsFix& fix, uint32_t now) {
    if (index >= kRecords)
        return;
    LbsWlanMeasRecord& r = m_records[index];
    if (r.sampleCount >= LbsWlanMeasRecord::kMaxSamples)
        return;
    const float latitude = static_cast<float>(fix.latitude);
    const float longitude = static_cast<float>(fix.longitude);
    // The window runs from the fix that opened it; merged fixes do not extend it. An empty record
    // takes this branch whatever its window says, so the merging branch can rely on there being a
    // last sample.
    if (now - r.windowStartMs >= kWindowMs || !r.windowOpen || r.sampleCount == 0) {
        LbsDebugPrint(kLbsLevelDebug,
                      "LbsWlanPosAlgApi::AddMeasInfoRecord: [%d. num %d]. "
                      "%02x.%02x.%02x.%02x.%02x.%02x. rssi %d. lat/lon %f, %f. Set AVG time %u \n",
                      static_cast<int32_t>(index), r.sampleCount, mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5], rssi, fix.latitude, fix.longitude, now);
        LbsWlanMeasRecord::Sample& s = r.samples[r.sampleCount];
        // The first sample becomes the base and has zero differences; later samples are stored
        // relative to it.
        if (r.sampleCount == 0) {
            r.baseLatitude = latitude;
            r.baseLongitude = longitude;
            r.baseAltitude = fix.altitude;
            s.latitudeDiff = s.longitudeDiff = 0;
            s.altitudeDiff = 0;
        } else {
            s.latitudeDiff = Difference(latitude, r.baseLatitude);
            s.longitudeDiff = Difference(longitude, r.baseLongitude);
            s.altitudeDiff = static_cast<int8_t>(fix.altitude - r.baseAltitude);
        }
        s.uncertainty = fix.uncertainty;
        s.rssi = rssi;
        r.windowStartMs = now;
        r.windowOpen = 1;
        ++r.sampleCount;
    } else {
        LbsDebugPrint(kLbsLevelDebug,
                      "LbsWlanPosAlgApi::AddMeasInfoRecord: [%d. num %d]. "
                      "%02x.%02x.%02x.%02x.%02x.%02x. rssi %d. lat/lon %f, %f. Do average %f "
                      "(ct %u sat %u) %d\n",
                      static_cast<int32_t>(index), r.sampleCount, mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5], rssi, fix.latitude, fix.longitude, r.windowOpen + 1.0, now,
                      r.windowStartMs, r.windowOpen);
        const uint32_t last = r.sampleCount - 1u;
        LbsWlanMeasRecord::Sample& s = r.samples[last];
        // Averages the stored value with the new one, so the latest fix weighs half: 10, 20, 30
        // gives 15 and then 22.5, not the plain mean of 20.
        const float meanLatitude = (static_cast<float>(r.SampleLatitude(last)) + latitude) / 2.0f;
        const float meanLongitude =
            (static_cast<float>(r.SampleLongitude(last)) + longitude) / 2.0f;
        const int32_t meanAltitude = (r.SampleAltitude(last) + fix.altitude) / 2;
        // With a single sample the base itself moves and the differences stay 0. Once there are
        // more, the base must stay fixed, since the other samples are measured from it, and only
        // the last sample's differences change.
        if (last == 0) {
            r.baseLatitude = meanLatitude;
            r.baseLongitude = meanLongitude;
            r.baseAltitude = static_cast<int16_t>(meanAltitude);
        } else {
            s.latitudeDiff = Difference(meanLatitude, r.baseLatitude);
            s.longitudeDiff = Difference(meanLongitude, r.baseLongitude);
            s.altitudeDiff = static_cast<int8_t>(meanAltitude - r.baseAltitude);
        }
        // Uncertainty is not averaged; the sample takes that of the latest fix.
        s.uncertainty = fix.uncertainty;
        // Keeps the strongest plausible reading in the window: -50 replaces -60, while -70 and -5
        // are both ignored.
        if (rssi < kStrongestKeptRssi && rssi > s.rssi)
            s.rssi = rssi;
    }
    r.lastSampleAtMs = now;
    // New data makes the record eligible for computation again; UpdateRecords skips it while
    // lastResult is set.
    r.lastResult = 0;
}

// Finds the record for this address in one pass, noting on the way a free record or the one
// sampled longest ago. A free record is preferred; with none, the oldest is taken over and its
// samples are lost.
void LbsWlanPosAlgApi::AddMeasurement(const uint8_t mac[6], int8_t rssi, const LbsFix& fix,
                                      uint32_t now) {
    int32_t firstFree = -1;
    int32_t oldest = -1;
    for (uint32_t i = 0; i < kRecords; ++i) {
        const LbsWlanMeasRecord& r = m_records[i];
        // The scan goes on past a free record, because the address may still turn up further along
        // and would otherwise get a second record.
        if (!r.inUse) {
            if (firstFree < 0)
                firstFree = static_cast<int32_t>(i);
            continue;
        }
        if (std::memcmp(r.mac, mac, 6) == 0) {
            AddMeasInfoRecord(i, mac, rssi, fix, now);
            return;
        }
        if (firstFree < 0 && (oldest < 0 || r.lastSampleAtMs < m_records[oldest].lastSampleAtMs))
            oldest = static_cast<int32_t>(i);
    }
    const int32_t taken = firstFree >= 0 ? firstFree : oldest;
    if (taken < 0)
        return;
    // A record taken over keeps the window of the access point it held.
    LbsWlanMeasRecord& r = m_records[taken];
    // Setting the count to 0 makes AddMeasInfoRecord begin with a new base, so the window left
    // over from the former access point has no effect on the first sample.
    r.sampleCount = 0;
    r.inUse = 1;
    r.lastSampleAtMs = 0;
    r.lastComputationAtMs = 0;
    std::memcpy(r.mac, mac, 6);
    AddMeasInfoRecord(static_cast<uint32_t>(taken), mac, rssi, fix, now);
}

// Adds the whole scan to the records first, then goes through all records in use, including those
// not seen in this scan, and computes the ones that are due.
void LbsWlanPosAlgApi::UpdateRecords(LXLBSEngineBase& engine, const LbsFix& fix,
                                     const LbsWlanScanList& scan) {
    // A fix without a valid uncertainty, or with one above the limit, adds no samples and also
    // triggers no computation.
    if (!(fix.flags & LbsFix::kUncertaintyValid) || fix.uncertainty > kMaxFixUncertaintyM) {
        LbsDebugPrint(kLbsLevelDebug,
                      "LbsWlanPosAlgApi::UpdateRecords: IGNORE pos with accuracy %d\n",
                      (fix.flags & LbsFix::kUncertaintyValid) ? fix.uncertainty : -1);
        return;
    }
    const uint32_t now = LbsOsGetMsTime();
    // Held at 0 during the first moments of the clock, where a plain subtraction would wrap to a
    // huge time and make every record look old.
    const uint32_t t15 = now > kForgetMs ? now - kForgetMs : 0;
    const uint32_t t1 = now > kCollectMs ? now - kCollectMs : 0;
    const int32_t scanned = std::clamp(scan.count, 0, LbsWlanScanList::kMaxAccessPoints);
    for (int32_t a = 0; a < scanned; ++a)
        AddMeasurement(scan.accessPoints[a].mac, scan.accessPoints[a].rssi, fix, now);

    int32_t inUse = 0;
    for (const auto& r : m_records) inUse += r.inUse;
    for (uint32_t i = 0; i < kRecords; ++i) {
        LbsWlanMeasRecord& r = m_records[i];
        if (!r.inUse)
            continue;
        const bool cond1 = r.lastSampleAtMs < t15;
        const bool cond2 = r.sampleCount >= LbsWlanMeasRecord::kMaxSamples;
        // A record is still collecting if it was sampled and computed recently and has room left.
        // A new record has a computation time of 0, so as soon as t1 is above 0 it does not count
        // as collecting and is computed straight away. While t1 is 0, records collect until they
        // are full.
        const bool collecting = r.lastSampleAtMs >= t1 && r.lastComputationAtMs >= t1 && !cond2;
        // A set lastResult means the present samples have already been computed, so the record
        // waits until a new sample clears it.
        if (r.lastResult || collecting) {
            LbsDebugPrint(kLbsLevelDebug,
                          "LbsWlanPosAlgApi::Do NOT UpdateRecords yet %d for idx %d. Records %d. "
                          "cond1 %d cond2 %d ct %u, chkt %u, cur %u, ut %u, nr %d\n",
                          r.lastResult, static_cast<int32_t>(i), inUse, cond1, cond2,
                          r.lastComputationAtMs, t1, now, r.lastSampleAtMs, r.sampleCount);
            continue;
        }
        const int32_t result = engine.ComputeAndSaveWlanAp(r);
        if (result) {
            // Set only on success; after a failure the record stays eligible and is tried again in
            // a later call, unless it is cleared below.
            r.lastResult = 1;
            r.lastComputationAtMs = now;
            ++m_computed;
        }
        LbsDebugPrint(kLbsLevelDebug,
                      "LbsWlanPosAlgApi::UpdateRecords: res %d Compute pos for idx %d. Records "
                      "%d. cond1 %d cond2 %d ct %u, chkt %u, ut %u, nr %d\n",
                      result, static_cast<int32_t>(i), inUse, cond1, cond2, r.lastComputationAtMs,
                      t1, r.lastSampleAtMs, r.sampleCount);
        // An old or full record is freed after its computation whether or not that succeeded. A
        // full one could take no more samples, and this lets its access point start afresh.
        if (cond1 || cond2)
            r = LbsWlanMeasRecord{};
    }
}

// Computes each record in use without testing its age, sample count or earlier result. Records are
// kept, and m_computed is not raised.
void LbsWlanPosAlgApi::ComputeAll(LXLBSEngineBase& engine) {
    const uint32_t now = LbsOsGetMsTime();
    for (auto& r : m_records) {
        if (!r.inUse)
            continue;
        if (engine.ComputeAndSaveWlanAp(r)) {
            r.lastResult = 1;
            r.lastComputationAtMs = now;
        }
    }
}

LbsWlanMgr::LbsWlanMgr(const LbsDbKey& key, LXLBSEngineBase& engine)
    : m_tile(key), m_learned(key), m_engine(engine) {}

LbsWlanMgr::~LbsWlanMgr() {
    // Computation comes first so that positions gained from the remaining samples can still be
    // part of the save that follows.
    m_posAlg.ComputeAll(m_engine);
    Save();
}

// Each database needs a buffer larger than its header and is otherwise left disabled without
// affecting the other. The tile buffer is attached before m_tiles receives the database to load
// the master into it.
void LbsWlanMgr::Init(const LbsWlanCallbacks& callbacks, uint8_t* downloadedBuffer,
                      uint32_t downloadedSize, uint8_t* learnedBuffer, uint32_t learnedSize) {
    m_dataRequest = callbacks.cbLbsWlanDataReq;
    if (!learnedBuffer || learnedSize <= m_learned.HeaderLength()) {
        LbsDebugPrint(kLbsLevelWarning, "learnedWlans disabled\n");
    } else {
        m_learned.SetBuffer(learnedBuffer, learnedSize);
        m_learned.Load();
    }
    if (!downloadedBuffer || downloadedSize <= m_tile.HeaderLength()) {
        LbsDebugPrint(kLbsLevelWarning, "neighborWlans disabled\n");
    } else {
        m_tile.SetBuffer(downloadedBuffer, downloadedSize);
        m_tiles.LoadMaster(&m_tile);
    }
}

// Databases without capacity are skipped. The tile database is saved through m_tiles, which also
// loaded it.
void LbsWlanMgr::Save() {
    if (m_learned.CapacityInRecords() != 0)
        m_learned.Save();
    if (m_tile.CapacityInRecords() != 0)
        m_tiles.SaveMaster();
}

void LbsWlanMgr::RequestData(int32_t kind) {
    // A missing callback is logged and ignored, so Start and Stop still change m_requested without
    // one.
    if (!m_dataRequest) {
        LbsDebugPrint(kLbsLevelWarning, "cbLbsWlanDataReq is NULL\n");
        return;
    }
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsWlanDataReq(%d)", kind);
    m_dataRequest(kind);
}

void LbsWlanMgr::Start() {
    if (m_requested)
        return;
    // Set before the host is called, so a Start from within the callback does not send the request
    // twice.
    m_requested = 1;
    RequestData(kKindStart);
}

void LbsWlanMgr::Stop() {
    if (!m_requested)
        return;
    m_requested = 0;
    RequestData(kKindStop);
}

void LbsWlanMgr::RequestOnce() {
    RequestData(kKindOnce);
}

int32_t LbsWlanMgr::IsScanFresh() const {
    if (m_lastScan.count <= 0)
        return 0;
    // A nonempty scan stamped with time 0 counts as fresh with no age test.
    if (m_scanAtMs == 0)
        return 1;
    const int32_t ttl = m_engine.GetConfig().m_MaxPositionTTL;
    // The age must be strictly below the configured TTL; unsigned subtraction keeps it right
    // across a wrap of the clock.
    return LbsOsGetMsTime() - m_scanAtMs < static_cast<uint32_t>(ttl) ? 1 : 0;
}

// Keeps two copies of the scan and, if there is no tile database, the scan is not empty and the
// mode is server-side, asks the connection engine for a reference location.
void LbsWlanMgr::StoreScan(const LbsWlanScanList& scan) {
    CopyScan(scan, m_lastScan);
    CopyScan(scan, m_currentScan);
    if (m_tile.CapacityInRecords() == 0 && m_lastScan.count > 0 &&
        m_engine.GetConfig().GetLbsMode() == kServerSideMode) {
        LbsDebugPrint(kLbsLevelInfo, "server side WLAN pos req size=%d\n", m_lastScan.count);
        m_engine.GetConEngine()->onRequestReferenceLocation();
    }
    // Stamped after the request, so during that call m_lastScan is already new while m_scanAtMs
    // still holds the previous time.
    m_scanAtMs = LbsOsGetMsTime();
}

// A downloaded access point takes precedence over a learned one, and out.downloaded tells the
// caller which was used. A result of 0 means that neither database knows the address.
int32_t LbsWlanMgr::FindAp(const uint8_t mac[6], LbsWlanApFix& out) {
    LbsDownloadedWlanRef downloaded;
    if (m_tile.FindSorted(mac, downloaded)) {
        LbsDownloadedWlanDb::ToApFix(downloaded, out);
        out.downloaded = 1;
        return 1;
    }
    LbsLearnedWlanRef learned;
    if (m_learned.Find(mac, learned)) {
        LbsLearnedWlanDb::ToApFix(learned, out);
        out.downloaded = 0;
        return 1;
    }
    return 0;
}

int32_t LbsWlanMgr::SelectTile(bool byPosition, double latitudeDeg, double longitudeDeg) {
    // While a replacement is pending no tile is loaded; DecodeDownloadedWlans will clear the
    // database when the new records arrive.
    if (m_tile.IsReplacePending())
        return 0;
    if (byPosition)
        return m_tiles.LoadTileByPosition(latitudeDeg, longitudeDeg);
    return m_tiles.LoadTileByScan(m_lastScan);
}

// Adds an unknown access point, or replaces a known one when the new uncertainty is strictly
// smaller. Stored 40 gives way to 25 but stays against 40 or 60.
void LbsWlanMgr::SaveAp(const LbsWlanApFix& apFix) {
    if (m_learned.CapacityInRecords() == 0)
        return;
    const uint8_t* m = apFix.mac;
    const bool hasUncertainty = (apFix.flags & LbsWlanApFix::kUncertaintyValid) != 0;
    const int32_t accuracy = hasUncertainty ? apFix.uncertainty : -1;
    LbsDebugPrint(kLbsLevelDebug, "Upd/Add MAC(%02X:%02X:%02X:%02X:%02X:%02X) ", m[0], m[1], m[2],
                  m[3], m[4], m[5]);
    LbsDebugPrint(kLbsLevelDebug, "Pos(%lf, %lf, acc = %2d), rssi = %d) -> ", apFix.latitude,
                  apFix.longitude, accuracy, apFix.rssi);
    LbsLearnedWlanRef found;
    if (m_learned.Find(m, found)) {
        LbsWlanApFix stored;
        LbsLearnedWlanDb::ToApFix(found, stored);
        // The stored uncertainty is a code and may have no radius, so it is converted before being
        // compared with the new radius.
        const auto storedRadius =
            LbsUncertaintyCodeToRadius(LbsLearnedWlanDb::UncertaintyCode(found.Record()));
        LbsDebugPrint(kLbsLevelDebug, "Found Pos(%lf, %lf, acc = %2d), rssi = %d)  -> ",
                      stored.latitude, stored.longitude,
                      storedRadius ? static_cast<int32_t>(*storedRadius) : -1, stored.rssi);
        const uint32_t radius = storedRadius ? *storedRadius : kNoRadius;
        // A new position without uncertainty does not replace a stored one. A stored one without a
        // radius counts as the largest possible and yields to a new position that has a smaller
        // value.
        if (hasUncertainty && radius > apFix.uncertainty) {
            LbsDebugPrint(kLbsLevelDebug, "Pos replace   (%lf, %lf, acc = %2d, rssi = %d) -> ",
                          apFix.latitude, apFix.longitude, accuracy, apFix.rssi);
            uint8_t scratch[kLbsLearnedWlanRecordSize] = {};
            LbsLearnedWlanRef record(scratch);
            LbsLearnedWlanDb::FillFromApFix(record, apFix);
            m_learned.Put(record);
            return;
        }
        LbsDebugPrint(kLbsLevelDebug,
                      "UpdateWlan::Do NOT Save MAC(%02X:%02X:%02X:%02X:%02X:%02X). DBUnc = %d < "
                      "CompUnc %d\n",
                      m[0], m[1], m[2], m[3], m[4], m[5],
                      storedRadius ? static_cast<int32_t>(*storedRadius) : -1, accuracy);
        return;
    }
    // An unknown address is added even when its position has no uncertainty.
    LbsDebugPrint(kLbsLevelDebug, "Pos add       (%lf, %lf, acc = %2d, rssi = %d) -> ",
                  apFix.latitude, apFix.longitude, accuracy, apFix.rssi);
    uint8_t scratch[kLbsLearnedWlanRecordSize] = {};
    LbsLearnedWlanRef record(scratch);
    LbsLearnedWlanDb::FillFromApFix(record, apFix);
    m_learned.Put(record);
}

// Walks backward from the last record, with ref holding the position and record turning null at
// the end; Count() bounds the loop as well. Only records marked prepared are sent, and the first
// codec error is recorded and returned.
int32_t LbsWlanMgr::EncodeLearnedWlans(Lbs1CodecContext& codec) {
    LbsLearnedWlanRef ref;
    const LbsRecordRef* record = m_learned.Last(ref);
    for (uint32_t visited = 0; record && visited < m_learned.Count(); ++visited) {
        if (LbsLearnedWlanDb::UploadState(ref.Record()) == LbsLearnedWlanDb::kStatePrepared) {
            lbs1::WlanRecord element;
            LbsLearnedWlanDb::ToWlanRecord(ref, element);
            const int32_t status = codec.EncodeWlanRecord(element);
            if (status != 0) {
                codec.RecordError(status, kSourceName, __LINE__);
                return status;
            }
        }
        record = m_learned.Prev(ref);
    }
    return 0;
}

int32_t LbsWlanMgr::DecodeDownloadedWlans(Lbs1CodecContext& codec, uint32_t count) {
    // The tile records and the note in m_tiles of what is loaded have to go together, or a later
    // tile selection could rely on records that were cleared.
    if (m_tile.IsReplacePending()) {
        m_tile.Clear();
        m_tiles.DropLoaded();
    }
    for (uint32_t i = 0; i < count; ++i) {
        lbs1::WlanRecord entry;
        // Decoding precedes Add, so a failed entry takes no record; those stored before it remain.
        const int32_t status = codec.DecodeWlanRecord(entry);
        if (status != 0) {
            codec.RecordError(status, kSourceName, __LINE__);
            return status;
        }
        LbsDownloadedWlanRef ref;
        if (!m_tile.Add(ref)) {
            codec.RecordError(kLbs1StatusNoSpace, kSourceName, __LINE__);
            return kLbs1StatusNoSpace;
        }
        LbsDownloadedWlanDb::FillFromEntry(ref, entry);
    }
    return 0;
}

// The limit applies to the marking, not to the result: with 120 unsent and a limit of 50 the
// return value is still 120. The count is read before marking, which changes the states it is
// based on.
uint32_t LbsWlanMgr::PrepareUpload(int32_t limit) {
    const uint32_t unsent = m_learned.UnsentCount();
    LbsDebugPrint(kLbsLevelInfo, "Upload wlans %d/%d(%d)\n", limit, static_cast<int32_t>(unsent),
                  static_cast<int32_t>(m_learned.Count()));
    m_learned.Save();
    m_learned.SetUploadState(LbsLearnedWlanDb::kStatePrepared, limit);
    return unsent;
}

// On failure the access points return to new, so that a later upload includes them again.
void LbsWlanMgr::UploadDone(bool ok) {
    m_learned.SetUploadState(ok ? LbsLearnedWlanDb::kStateUploaded : LbsLearnedWlanDb::kStateNew,
                             -1);
}

void LbsWlanMgr::UpdateRecords(const LbsFix& fix, const LbsWlanScanList& scan) {
    m_posAlg.UpdateRecords(m_engine, fix, scan);
}

// Lets the list coder run without a WLAN manager: it gets kLbsNoManager instead of a codec status.
int32_t LbsEncodeLearnedWlans(LbsWlanMgr* mgr, Lbs1CodecContext& codec) {
    return mgr ? mgr->EncodeLearnedWlans(codec) : kLbsNoManager;
}

int32_t LbsDecodeDownloadedWlans(LbsWlanMgr* mgr, Lbs1CodecContext& codec, uint32_t count) {
    return mgr ? mgr->DecodeDownloadedWlans(codec, count) : kLbsNoManager;
}
