/*
 * Tracks the serving cell, learns where cells are from position fixes, answers cell lookups and
 * moves cell records through the protocol codec. Fixes enter through AddLearnedCell, which adds a
 * record, refills it or averages into it. An upload runs in the order PrepareUpload,
 * EncodeLearnedCells, UploadDone, with the upload state in each learned record linking the three.
 * Downloaded records come in through DecodeDownloadedCells, and FirstCellMatch and NextCellMatch
 * search them ahead of the learned ones. Init must supply the buffers before either database can
 * hold anything.
 */
#include "location_service/library/managers/LbsRilMgr.h"

#include <cstring>

#include "location_service/library/LbsOs.h"
#include "location_service/library/databases/LbsGeo.h"

namespace {

constexpr const char* kSourceName = "LbsRilMgr";
constexpr uint16_t kMaxCode = 999;
// Exclusive bound: SetCellId accepts a WCDMA ucid up to 0x0FFFFFFF.
constexpr uint32_t kMaxUcid = 0x10000000u;
// Measured in the integer units of LbsLatitudeToInt and LbsLongitudeToInt, not in degrees or
// metres.
constexpr int32_t kAveragingSpread = 50;
constexpr int32_t kKindOnce = 0;
constexpr int32_t kKindStart = 3;
constexpr int32_t kKindStop = 4;

// Tells whether SignalOf has a value worth comparing. A TDD measurement counts without a presence
// flag, an FDD one needs its RSCP flag, and a WCDMA cell with no measurement mode has no signal.
bool HasSignal(const LbsRilCell& cell) {
    if (cell.type == kLbsRadioWcdma) {
        if (cell.measurementMode == LbsRilCell::kModeTdd)
            return true;
        return cell.measurementMode == LbsRilCell::kModeFdd &&
               (cell.fddPresent & LbsRilCell::kRscpPresent);
    }
    return (cell.gsmPresent & LbsRilCell::kRxLevPresent) != 0;
}

// The two radio types use different scales, so a comparison makes sense only between cells of one
// type, and after HasSignal has said yes for both.
int32_t SignalOf(const LbsRilCell& cell) {
    return cell.type == kLbsRadioWcdma ? cell.rscp : cell.rxLev;
}

// The formats must match the arguments passed below: six integers for GSM, four for WCDMA.
void LogCell(const char* gsmFormat, const char* wcdmaFormat, const LbsRilCell& cell) {
    if (cell.type == kLbsRadioWcdma) {
        LbsDebugPrint(kLbsLevelInfo, wcdmaFormat, cell.mcc, cell.mnc,
                      static_cast<int32_t>(cell.ucid), cell.psc);
        return;
    }
    // Absent values are printed as 0, so a 0 in the log may mean either zero or not reported.
    const int32_t arfcn = (cell.gsmPresent & LbsRilCell::kArfcnPresent) ? cell.arfcn : 0;
    const int32_t bsic = (cell.gsmPresent & LbsRilCell::kBsicPresent) ? cell.bsic : 0;
    LbsDebugPrint(kLbsLevelInfo, gsmFormat, cell.mcc, cell.mnc, cell.lac, cell.ci, arfcn, bsic);
}

// Any mode other than FDD is written as TDD, so the caller has to rule out cells with no frequency
// mode first.
void FillFrequencyInfo(const LbsRilCell& cell, lbs1::FrequencyInfo& info) {
    info = lbs1::FrequencyInfo{};
    if (cell.frequencyMode == LbsRilCell::kModeFdd) {
        info.t = lbs1::FrequencyInfo::kFdd;
        if (cell.uarfcnUlPresent) {
            info.fddPresent = lbs1::FrequencyInfo::kUarfcnUlPresent;
            info.uarfcn_UL = cell.uarfcnUl;
        }
        info.uarfcn_DL = cell.uarfcnDl;
    } else {
        info.t = lbs1::FrequencyInfo::kTdd;
        info.uarfcn_Nt = cell.uarfcnTdd;
    }
}

}  // namespace

void LbsRilCellToCellInfo(const LbsRilCell& cell, lbs1::CellInfo& out) {
    // Starting from an empty value matters because the presence bits below are added with |=, and
    // bits left from an earlier cell would announce fields that were not filled.
    out = lbs1::CellInfo{};
    // Every type but WCDMA is written as GSM; a caller that may hold an unknown type has to filter
    // it beforehand, as SetCellId does.
    if (cell.type != kLbsRadioWcdma) {
        out.t = lbs1::CellInfo::kGsmCell;
        out.gsmCell.refMCC = cell.mcc;
        out.gsmCell.refMNC = cell.mnc;
        out.gsmCell.refLAC = cell.lac;
        out.gsmCell.refCI = cell.ci;
        return;
    }
    out.t = lbs1::CellInfo::kWcdmaCell;
    lbs1::WcdmaCellInformation& w = out.wcdmaCell;
    w.refMCC = cell.mcc;
    w.refMNC = cell.mnc;
    w.refUC = cell.ucid;
    if (cell.frequencyMode == LbsRilCell::kModeFdd || cell.frequencyMode == LbsRilCell::kModeTdd) {
        w.present |= lbs1::WcdmaCellInformation::kFrequencyInfoPresent;
        FillFrequencyInfo(cell, w.frequencyInfo);
    }
}

// Builds the upload element with its one-item lists pointing at nmr, measured and measuredCell
// inside out. The element must stay alive and in place while value is in use, since a copy of it
// would still point into the original.
void LbsCellFixToLearnedCell(const LbsCellFix& cellFix, LbsLearnedCellElement& out) {
    out.value = lbs1::LearnedCell{};
    out.nmr = lbs1::NMRelement{};
    out.measured = lbs1::MeasuredResults{};
    out.measuredCell = lbs1::CellMeasuredResults{};
    const LbsRilCell& cell = cellFix.cell;
    LbsRilCellToCellInfo(cell, out.value.cell);
    if (cell.type != kLbsRadioWcdma) {
        // Either flag is enough to add the measurement, and then arfcn, bsic and rxLev are all
        // copied.
        if (cell.gsmPresent & (LbsRilCell::kArfcnPresent | LbsRilCell::kBsicPresent)) {
            out.nmr.aRFCN = cell.arfcn;
            out.nmr.bSIC = cell.bsic;
            out.nmr.rxLev = cell.rxLev;
            out.value.cell.gsmCell.nMR.count = 1;
            out.value.cell.gsmCell.nMR.first = &out.nmr;
            out.value.cell.gsmCell.present |= lbs1::GsmCellInformation::kNmrPresent;
        }
    } else if (cell.measurementMode != LbsRilCell::kModeNone) {
        lbs1::WcdmaCellInformation& w = out.value.cell.wcdmaCell;
        lbs1::CellMeasuredResults& m = out.measuredCell;
        if (cell.measurementMode == LbsRilCell::kModeFdd) {
            // The scrambling code goes into the cell identity as well as into the measurement,
            // while Ec/N0 and RSCP are sent only when their own flags say they were measured.
            w.present |= lbs1::WcdmaCellInformation::kPscPresent;
            w.primaryScramblingCode = cell.psc;
            m.mode = lbs1::CellMeasuredResults::kFdd;
            m.primaryScramblingCode = cell.psc;
            if (cell.fddPresent & LbsRilCell::kEcN0Present) {
                m.modePresent |= lbs1::CellMeasuredResults::kEcN0Present;
                m.cpich_Ec_N0 = cell.ecN0;
            }
            if (cell.fddPresent & LbsRilCell::kRscpPresent) {
                m.modePresent |= lbs1::CellMeasuredResults::kRscpPresent;
                m.cpich_RSCP = cell.rscp;
            }
        } else {
            // RSCP is marked present without a test, which agrees with HasSignal treating each TDD
            // measurement as having a signal.
            m.mode = lbs1::CellMeasuredResults::kTdd;
            m.modePresent |= lbs1::CellMeasuredResults::kTddRscpPresent;
            m.primaryCCPCH_RSCP = cell.rscp;
        }
        // Two nested lists of one item each: the cell points to measured, and measured points to
        // measuredCell.
        out.measured.present = lbs1::MeasuredResults::kCellListPresent;
        out.measured.cellMeasuredResultsList.count = 1;
        out.measured.cellMeasuredResultsList.first = &out.measuredCell;
        w.measuredResultsList.count = 1;
        w.measuredResultsList.first = &out.measured;
        w.present |= lbs1::WcdmaCellInformation::kMeasuredResultsPresent;
    }
    lbs1::PositionRecord& position = out.value.position;
    // The protocol field takes the week modulo 1024: week 2200 is sent as 152.
    position.time.gpsWeekNumber = static_cast<uint16_t>(cellFix.fix.gpsWeek % 1024u);
    position.time.gpsTimeOfWeekMs = cellFix.fix.msOfWeek;
    position.method = 0;
    position.location.latitude = LbsLatitudeToInt(cellFix.fix.latitude);
    position.location.longitude = LbsLongitudeToInt(cellFix.fix.longitude);
    if (cellFix.fix.flags & LbsFix::kAltitudeValid) {
        position.location.present |= lbs1::Location::kAltitudePresent;
        position.location.altitude = cellFix.fix.altitude;
    }
    if (cellFix.fix.flags & LbsFix::kUncertaintyValid) {
        position.location.present |= lbs1::Location::kUncertaintyPresent;
        position.location.uncertainty = LbsRadiusToUncertaintyCode(cellFix.fix.uncertainty);
    }
}

int32_t LbsEncodeLearnedCells(LbsRilMgr* mgr, Lbs1CodecContext& codec) {
    return mgr ? mgr->EncodeLearnedCells(codec) : kLbsNoManager;
}

int32_t LbsDecodeDownloadedCells(LbsRilMgr* mgr, Lbs1CodecContext& codec, uint32_t count) {
    return mgr ? mgr->DecodeDownloadedCells(codec, count) : kLbsNoManager;
}

LbsRilMgr::LbsRilMgr(const LbsDbKey& key) : m_downloaded(key), m_learned(key) {}

// Saves on destruction too, so records changed since the last explicit Save are not dropped.
LbsRilMgr::~LbsRilMgr() {
    Save();
}

// The databases are set up independently, so one can be disabled while the other works. A buffer
// has to be larger than the header; one of exactly the header length has no room for a record and
// counts as missing.
void LbsRilMgr::Init(const LbsRilCallbacks& callbacks, uint8_t* downloadedBuffer,
                     uint32_t downloadedSize, uint8_t* learnedBuffer, uint32_t learnedSize) {
    m_dataRequest = callbacks.cbLbsRilDataReq;
    if (!downloadedBuffer || downloadedSize <= m_downloaded.HeaderLength()) {
        LbsDebugPrint(kLbsLevelWarning, "neighborCells disabled\n");
    } else {
        // The buffer has to be attached before Load, which has nothing to work on otherwise.
        m_downloaded.SetBuffer(downloadedBuffer, downloadedSize);
        m_downloaded.Load();
    }
    if (!learnedBuffer || learnedSize <= m_learned.HeaderLength()) {
        LbsDebugPrint(kLbsLevelWarning, "learnedCells disabled\n");
    } else {
        m_learned.SetBuffer(learnedBuffer, learnedSize);
        m_learned.Load();
    }
}

// A capacity of zero marks a database that Init left without a buffer, and it is skipped.
void LbsRilMgr::Save() {
    if (m_learned.CapacityInRecords() != 0)
        m_learned.Save();
    if (m_downloaded.CapacityInRecords() != 0)
        m_downloaded.Save();
}

void LbsRilMgr::RequestData(int32_t kind) {
    if (!m_dataRequest) {
        LbsDebugPrint(kLbsLevelWarning, "cbLbsRilDataReq is NULL\n");
        return;
    }
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsRilDataReq(%d)", kind);
    m_dataRequest(kind);
}

void LbsRilMgr::Start() {
    if (m_requested)
        return;
    // Set before the callback runs, so a Start made from inside it returns at once. The flag
    // changes even when no callback is installed.
    m_requested = 1;
    RequestData(kKindStart);
}

void LbsRilMgr::Stop() {
    if (!m_requested)
        return;
    // Cleared before the callback for the same reason as in Start; a Stop without a preceding
    // Start sends nothing to the host.
    m_requested = 0;
    RequestData(kKindStop);
}

void LbsRilMgr::RequestOnce() {
    RequestData(kKindOnce);
}

// Returns 1 when the cell is taken. A rejected cell (mcc or mnc above 999, ucid out of range,
// unknown type) returns 0 and leaves the former serving cell and its time as they were.
int32_t LbsRilMgr::SetCellId(const LbsRilCell& cell) {
    if (cell.mcc > kMaxCode || cell.mnc > kMaxCode)
        return 0;
    if (cell.type == kLbsRadioGsm) {
        LbsDebugPrint(kLbsLevelInfo, "SetCellId GSM(%d, %d, %d, %d)\n", cell.mcc, cell.mnc,
                      cell.lac, cell.ci);
    } else if (cell.type == kLbsRadioWcdma && cell.ucid < kMaxUcid) {
        LbsDebugPrint(kLbsLevelInfo, "SetCellId WCDMA(%d, %d, %d)\n", cell.mcc, cell.mnc,
                      static_cast<int32_t>(cell.ucid));
    } else {
        return 0;
    }
    m_servingCellAtMs = LbsOsGetMsTime();
    LbsRilCellToCellInfo(cell, m_servingCell);
    return 1;
}

void LbsRilMgr::ClearCellId() {
    m_servingCell = lbs1::CellInfo{};
    m_servingCellAtMs = 0;
}

int32_t LbsRilMgr::IsCellFresh() const {
    uint16_t mcc = 0;
    if (m_servingCell.t == lbs1::CellInfo::kGsmCell) {
        mcc = m_servingCell.gsmCell.refMCC;
    } else if (m_servingCell.t == lbs1::CellInfo::kWcdmaCell) {
        mcc = m_servingCell.wcdmaCell.refMCC;
    } else {
        return 0;
    }
    // SetCellId lets an mcc of 0 through, but such a cell does not count as fresh here.
    if (mcc == 0)
        return 0;
    // Unsigned subtraction survives the wrap of the clock: stored at 0xFFFFFF00 and read at 0x100
    // gives an age of 512 ms. The limit itself, 9999, is still fresh.
    return LbsOsGetMsTime() - m_servingCellAtMs <= kCellFreshMs ? 1 : 0;
}

void LbsRilMgr::StoreRadioReport(const LbsRilRecord& report) {
    m_radioReport = report;
    m_radioReportAtMs = LbsOsGetMsTime();
}

// Looks up a learned record near the fix and copies it to out, which is left empty when nothing is
// found. A hit also changes the order of the database, so this is not a pure read.
int32_t LbsRilMgr::QueryLearned(const LbsCellFix& cellFix, LbsCellFix& out) {
    LogCell("Query Cell GSM(%d,%d,%d,%d)(arfcn:%d,bsic:%d)", "Query Cell WCDMA(%d,%d,%d)(psc:%d)",
            cellFix.cell);
    out = LbsCellFix{};
    LbsDebugPrint(kLbsLevelDebug, "Query Learned Cell count=%d",
                  static_cast<int32_t>(m_learned.Count()));
    LbsLearnedCellRef ref;
    if (!m_learned.FindNear(cellFix, ref))
        return 0;
    LbsLearnedCellDb::ToCellFix(ref, out);
    // AddLearnedCell depends on this move: it picks up the matched record again by asking for the
    // last one.
    m_learned.MoveToTail(ref);
    return 1;
}

// Takes one of three paths: a new record, a refill by a stronger observation, or averaging into
// the stored position. The result 0 does not prove that the cell was stored, since it is also
// returned when the database has no capacity or no record could be added. kUnknownCell means an
// unknown type or a candidate without content.
int32_t LbsRilMgr::AddLearnedCell(const LbsCellFix& cellFix) {
    if (m_learned.CapacityInRecords() == 0)
        return 0;
    const LbsRilCell& cell = cellFix.cell;
    if (cell.type != kLbsRadioGsm && cell.type != kLbsRadioWcdma) {
        LbsDebugPrint(kLbsLevelWarning, "Add Cell: unknown type\n");
        return kUnknownCell;
    }
    LogCell("Add GSM(%d,%d,%d,%d)(arfcn:%d,bsic:%d)", "Add WCDMA(%d,%d,%d)(psc:%d)", cell);
    LbsDebugPrint(kLbsLevelInfo, "Pos(%lf,%lf)", cellFix.fix.latitude, cellFix.fix.longitude);

    LbsCellFix stored;
    if (!QueryLearned(cellFix, stored)) {
        // The candidate is built in scratch memory first, so a fix without usable content does not
        // take a record in the database.
        uint8_t scratch[kLbsLearnedCellRecordSize] = {};
        LbsLearnedCellRef candidate(scratch);
        LbsLearnedCellDb::FillFromFix(candidate, cellFix);
        if (!LbsLearnedCellDb::HasContent(candidate))
            return kUnknownCell;
        LbsLearnedCellRef ref;
        if (!m_learned.Add(ref))
            return 0;
        LbsLearnedCellDb::FillFromFix(ref, cellFix);
        return 0;
    }
    // The found record is the most recently used one now.
    LbsLearnedCellRef ref;
    if (!m_learned.Last(ref))
        return 0;
    uint8_t* record = ref.Record();
    // Refills when the radio type differs, when only the new observation has a signal, or when the
    // new signal is strictly stronger. A stored rxLev of 20 is refilled by 35, whereas 20 or 15
    // goes on to averaging.
    const bool refill =
        stored.cell.type != cell.type || (HasSignal(cell) && !HasSignal(stored.cell)) ||
        (HasSignal(cell) && HasSignal(stored.cell) && SignalOf(stored.cell) < SignalOf(cell));
    if (refill) {
        // A stronger observation is nearer the cell: it replaces the
        // position; the count and the upload state stay.
        LbsLearnedCellDb::FillFromFix(ref, cellFix);
        m_learned.Touch();
        return 0;
    }
    LbsLearnedCellDb::SetTime(record, LbsPackTime(cellFix.fix.gpsWeek, cellFix.fix.msOfWeek));
    const uint8_t count = LbsLearnedCellDb::FixCount(record);
    // A stored count of 0 is treated as one fix, so the new one makes 2. The count stops at 255,
    // which means a new fix keeps a weight of at least 1/255 however long the cell has been known.
    const int32_t n = count == 0 ? 2 : (count < 255 ? count + 1 : 255);
    LbsLearnedCellDb::SetFixCount(record, static_cast<uint8_t>(n));
    const int32_t latitude = LbsLatitudeToInt(cellFix.fix.latitude);
    const int32_t longitude = LbsLongitudeToInt(cellFix.fix.longitude);
    const int64_t storedLatitude = LbsLearnedCellDb::Latitude(record);
    const int64_t storedLongitude = LbsLearnedCellDb::Longitude(record);
    // The stored values are held in 64 bits, so the difference of two 32-bit coordinates cannot
    // overflow.
    const int64_t dLat = latitude - storedLatitude;
    const int64_t dLon = longitude - storedLongitude;
    // A shift of at most 50 units on both axes leaves the position, altitude and upload state
    // alone; only the time and the count have changed by then.
    if (dLat > kAveragingSpread || dLat < -kAveragingSpread || dLon > kAveragingSpread ||
        dLon < -kAveragingSpread) {
        // Running mean in which n already includes the new fix: with n = 4, old 1000 and fresh
        // 1400 it gives (1400 + 3 * 1000) / 4 = 1100. The 64-bit product leaves room for 254 times
        // a 32-bit coordinate.
        const auto mean = [n](int64_t fresh, int64_t old) {
            return static_cast<int32_t>((fresh + (n - 1) * old) / n);
        };
        LbsLearnedCellDb::SetPosition(record, mean(latitude, storedLatitude),
                                      mean(longitude, storedLongitude));
        if (cellFix.fix.flags & LbsFix::kAltitudeValid) {
            LbsLearnedCellDb::SetAltitude(
                record, static_cast<int16_t>(
                            mean(cellFix.fix.altitude, LbsLearnedCellDb::Altitude(record))));
        }
        // The position has moved, so the record becomes new again and takes part in the next
        // upload even if it was sent before.
        LbsLearnedCellDb::SetUploadStateOf(record, LbsLearnedCellDb::kStateNew);
    }
    m_learned.Touch();
    return 0;
}

// Starts a search that NextCellMatch continues. The position is kept in the manager, so only one
// search can run at a time, and a second call here abandons the first.
int32_t LbsRilMgr::FirstCellMatch(const LbsRilCell& cell, LbsCellMeas& out) {
    m_downloadedIterator = LbsDownloadedCellRef();
    m_learnedIterator = LbsLearnedCellRef();
    m_learnedSearchDone = false;
    if (m_downloaded.FindByCell(cell, m_downloadedIterator)) {
        LbsDownloadedCellDb::ToCellMeas(m_downloadedIterator, out);
        return 1;
    }
    // A null downloaded iterator tells NextCellMatch that this database is finished;
    // m_learnedSearchDone then keeps it from starting the learned search a second time.
    m_downloadedIterator = LbsDownloadedCellRef();
    m_learnedSearchDone = true;
    if (m_learned.FindByCell(cell, m_learnedIterator)) {
        LbsLearnedCellDb::ToCellMeas(m_learnedIterator, out);
        return 1;
    }
    m_learnedIterator = LbsLearnedCellRef();
    return 0;
}

// Continues with the remaining downloaded records, then goes over to the learned ones. The caller
// should pass the same cell as to FirstCellMatch, because the comparison key is rebuilt from it on
// each call.
int32_t LbsRilMgr::NextCellMatch(const LbsRilCell& cell, LbsCellMeas& out) {
    if (!m_downloadedIterator.IsNull()) {
        uint8_t scratch[kLbsDownloadedCellRecordSize] = {};
        LbsDownloadedCellRef key(scratch);
        LbsDownloadedCellDb::FillKey(key, cell);
        // The record count bounds the walk, so it ends even if Next were to go round in a circle.
        for (uint32_t steps = 0; steps < m_downloaded.Count(); ++steps) {
            if (!m_downloaded.Next(m_downloadedIterator))
                break;
            if (key.Equals(&m_downloadedIterator)) {
                LbsDownloadedCellDb::ToCellMeas(m_downloadedIterator, out);
                return 1;
            }
        }
        m_downloadedIterator = LbsDownloadedCellRef();
    }
    // A null learned iterator has two meanings, told apart by the flag: the learned search has
    // already ended, or the downloaded matches have just run out and it has yet to begin.
    if (m_learnedIterator.IsNull()) {
        if (m_learnedSearchDone)
            return 0;
        m_learnedSearchDone = true;
        if (m_learned.FindByCell(cell, m_learnedIterator)) {
            LbsLearnedCellDb::ToCellMeas(m_learnedIterator, out);
            return 1;
        }
        m_learnedIterator = LbsLearnedCellRef();
        return 0;
    }
    uint8_t scratch[kLbsLearnedCellRecordSize] = {};
    LbsLearnedCellRef key(scratch);
    LbsLearnedCellDb::FillFromCell(key, cell, false);
    // Learned records are walked backward from the last match, again for at most Count() steps.
    for (uint32_t steps = 0; steps < m_learned.Count(); ++steps) {
        if (!m_learned.Prev(m_learnedIterator))
            break;
        if (key.Equals(&m_learnedIterator)) {
            LbsLearnedCellDb::ToCellMeas(m_learnedIterator, out);
            return 1;
        }
    }
    m_learnedIterator = LbsLearnedCellRef();
    return 0;
}

// Walks from the most recently used record to the oldest and sends those marked prepared, so
// without PrepareUpload beforehand nothing is encoded. The first codec error is recorded and ends
// the walk; records keep their state until UploadDone.
int32_t LbsRilMgr::EncodeLearnedCells(Lbs1CodecContext& codec) {
    int32_t current = m_learned.Tail();
    for (uint32_t visited = 0; visited < m_learned.Count() && current >= 0; ++visited) {
        uint8_t* record = m_learned.RecordAt(current);
        if (!record)
            break;
        const int32_t previous = m_learned.PrevOf(current);
        if (LbsLearnedCellDb::UploadState(record) == LbsLearnedCellDb::kStatePrepared) {
            LbsLearnedCellRef ref(record);
            LbsCellFix cellFix;
            LbsLearnedCellDb::ToCellFix(ref, cellFix);
            LbsLearnedCellElement element;
            LbsCellFixToLearnedCell(cellFix, element);
            const int32_t status = codec.EncodeLearnedCell(element.value);
            // Released before the status is looked at, so the early return on failure does not
            // skip it.
            codec.ReleaseLearnedCell(element.value);
            if (status != 0) {
                codec.RecordError(status, kSourceName, __LINE__);
                return status;
            }
        }
        current = previous;
    }
    return 0;
}

int32_t LbsRilMgr::DecodeDownloadedCells(Lbs1CodecContext& codec, uint32_t count) {
    // Old records stay usable until replacement data is being decoded. The clearing happens even
    // when count is 0.
    if (m_downloaded.IsReplacePending())
        m_downloaded.Clear();
    for (uint32_t i = 0; i < count; ++i) {
        lbs1::CellRecord entry;
        const int32_t status = codec.DecodeCellRecord(entry);
        if (status != 0) {
            codec.RecordError(status, kSourceName, __LINE__);
            return status;
        }
        // A kind of cell this client does not know arrives without content:
        // there is nothing to store.
        if (entry.t != lbs1::CellRecord::kGsmCellRecord &&
            entry.t != lbs1::CellRecord::kWcdmaCellRecord)
            continue;
        // Reached only after a successful decode of a known kind, so a failed entry takes no
        // record. Entries stored before an error remain in the database.
        LbsDownloadedCellRef ref;
        if (!m_downloaded.Add(ref)) {
            codec.RecordError(kLbs1StatusNoSpace, kSourceName, __LINE__);
            return kLbs1StatusNoSpace;
        }
        LbsDownloadedCellDb::FillFromEntry(ref, entry);
    }
    return 0;
}

uint32_t LbsRilMgr::PrepareUpload() {
    // Counted before the marking below, which changes the state of the records being counted.
    const uint32_t unsent = m_learned.UnsentCount();
    LbsDebugPrint(kLbsLevelInfo, "Upload cells %d / %d\n", static_cast<int32_t>(unsent),
                  static_cast<int32_t>(m_learned.Count()));
    // Saved ahead of the marking, so this save does not contain the prepared state set by the next
    // line.
    m_learned.Save();
    m_learned.SetUploadState(LbsLearnedCellDb::kStatePrepared);
    return unsent;
}

// After a failure the prepared cells go back to new, so the next PrepareUpload picks them up
// again.
void LbsRilMgr::UploadDone(bool ok) {
    m_learned.SetUploadState(ok ? LbsLearnedCellDb::kStateUploaded : LbsLearnedCellDb::kStateNew);
}
