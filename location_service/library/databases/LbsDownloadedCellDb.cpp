/*
 * Translates cells between server answers, search keys and measurements, packing each into one
 * fixed record whose later bytes change meaning with the radio type. FillFromEntry writes a record
 * from a decoded answer, FindByCell builds a key with FillKey and lets the base class search for
 * it, and ToCellMeas unpacks a record. OutOfRange judges the downloaded area from the first and
 * last records alone, so the records have to stay in download order.
 */
#include "location_service/library/databases/LbsDownloadedCellDb.h"

#include <cstring>

#include "location_service/library/LbsOs.h"
#include "location_service/library/databases/LbsGeo.h"
#include "location_service/library/databases/LbsRecordBytes.h"

using namespace lbs_bytes;

namespace {

constexpr size_t kLatitude = 0;
constexpr size_t kLongitude = 4;
constexpr size_t kAltitude = 8;
constexpr size_t kUncertainty = 10;
constexpr size_t kFlags = 11;
constexpr size_t kMcc = 16;
constexpr size_t kMnc = 18;
constexpr size_t kLac = 20;
constexpr size_t kCi = 22;
// Shares bytes 20 to 23 with lac and ci, and the bytes from 26 on are shared too, so the WCDMA
// flag decides how they are read.
constexpr size_t kUcid = 20;
constexpr size_t kRadioWord = 24;  // GSM arfcn + bsic x 1024; WCDMA psc
constexpr size_t kGsmRxLev = 26;
constexpr size_t kGsmTxPower = 27;
constexpr size_t kWcdmaUarfcnDl = 26;
constexpr size_t kWcdmaRscp = 28;
constexpr size_t kWcdmaTxPower = 29;

constexpr uint32_t kBsicFactor = 1024;
constexpr uint16_t kArfcnMask = 0x3FF;

bool IsWcdma(const uint8_t* r) {
    return (r[kFlags] & 1) != 0;
}

// The signed altitude is stored as its 16-bit pattern and read back as signed: -5 becomes 0xFFFB
// and returns as -5. The record has no presence bit for the uncertainty, so a missing one gets a
// marker code.
void FillLocation(uint8_t* r, const lbs1::Location& location) {
    PutI32(r + kLatitude, location.latitude);
    PutI32(r + kLongitude, location.longitude);
    PutU16(r + kAltitude, static_cast<uint16_t>(location.altitude));
    r[kUncertainty] = (location.present & lbs1::Location::kUncertaintyPresent)
                          ? location.uncertainty
                          : kLbsNoUncertainty;
}

}  // namespace

LbsDownloadedCellDb::LbsDownloadedCellDb(const LbsDbKey& key)
    : LbsDatabase("VLMRNMR", 2, kLbsFileIdDownloadedCells, kLbsDownloadedCellRecordSize, key) {}

// Needs a reference over a whole writable record, since all its bytes are cleared first. Any type
// other than WCDMA is keyed by lac and ci.
void LbsDownloadedCellDb::FillKey(LbsDownloadedCellRef& ref, const LbsRilCell& cell) {
    uint8_t* r = ref.Record();
    if (!r)
        return;
    std::memset(r, 0, kLbsDownloadedCellRecordSize);
    r[kFlags] = cell.type == kLbsRadioWcdma ? 1 : 0;
    PutU16(r + kMcc, cell.mcc);
    PutU16(r + kMnc, cell.mnc);
    if (cell.type == kLbsRadioWcdma) {
        PutU32(r + kUcid, cell.ucid);
    } else {
        PutU16(r + kLac, cell.lac);
        PutU16(r + kCi, cell.ci);
    }
}

LbsRecordRef* LbsDownloadedCellDb::FindByCell(const LbsRilCell& cell, LbsDownloadedCellRef& ref) {
    uint8_t scratch[kLbsDownloadedCellRecordSize] = {};
    LbsDownloadedCellRef key(scratch);
    FillKey(key, cell);
    return Find(key, ref);
}

bool LbsDownloadedCellDb::OutOfRange(double latitudeDeg, double longitudeDeg) {
    // A position of exactly 0, 0 is taken as none known.
    if (m_count == 0 || (latitudeDeg == 0.0 && longitudeDeg == 0.0))
        return true;
    const uint8_t* first = RecordAt(0);
    const uint8_t* last = RecordAt(static_cast<int32_t>(m_count - 1));
    const int32_t d1 = LbsGeoDistanceInt(I32(first + kLongitude), I32(first + kLatitude),
                                         I32(last + kLongitude), I32(last + kLatitude));
    const int32_t d2 =
        LbsGeoDistanceInt(I32(first + kLongitude), I32(first + kLatitude),
                          LbsLongitudeToInt(longitudeDeg), LbsLatitudeToInt(latitudeDeg));
    // d1 is the area's radius, d2 the position's distance from its centre. Up to 3000 m from the
    // centre a position counts as inside; beyond that it needs 3000 m left to the edge: with d1 =
    // 10000, d2 = 6000 leaves 4000 and is inside, d2 = 8000 leaves 2000 and is out.
    const bool out =
        d2 > kRangeMarginM && static_cast<int64_t>(d1) - d2 < static_cast<int64_t>(kRangeMarginM);
    LbsDebugPrint(kLbsLevelDebug, "CELL out of range(%s) d1=%d d2=%d\n", out ? "true" : "false", d1,
                  d2);
    return out;
}

void LbsDownloadedCellDb::FillFromEntry(LbsDownloadedCellRef& ref, const lbs1::CellRecord& entry) {
    uint8_t* r = ref.Record();
    if (!r)
        return;
    std::memset(r, 0, kLbsDownloadedCellRecordSize);
    if (entry.t == lbs1::CellRecord::kWcdmaCellRecord) {
        const lbs1::WcdmaCellRecord& w = entry.wcdmaCellRecord;
        r[kFlags] = 1;
        // Without a global id mcc stays 0, which ToCellMeas reads as no identity.
        if (w.cellId.present & lbs1::WcdmaCellId::kGlobalIdPresent) {
            PutU16(r + kMcc, w.cellId.wcdmaGlobalId.mcc);
            PutU16(r + kMnc, w.cellId.wcdmaGlobalId.mnc);
            PutU32(r + kUcid, w.cellId.wcdmaGlobalId.refUC);
        }
        if (w.cellId.present & lbs1::WcdmaCellId::kPscPresent)
            PutU16(r + kRadioWord, w.cellId.primaryScramblingCode);
        if (w.present & lbs1::WcdmaCellRecord::kParamsPresent) {
            PutU16(r + kWcdmaUarfcnDl, w.wcdmaCellParams.uarfcn_DL);
            r[kWcdmaRscp] = w.wcdmaCellParams.rscp;
            r[kWcdmaTxPower] = static_cast<uint8_t>(w.wcdmaCellParams.txPower);
        }
        FillLocation(r, w.location);
        return;
    }
    const lbs1::GsmCellRecord& g = entry.gsmCellRecord;
    if (g.cellId.present & lbs1::GsmCellId::kGlobalIdPresent) {
        PutU16(r + kMcc, g.cellId.gsmGlobalId.mcc);
        PutU16(r + kMnc, g.cellId.gsmGlobalId.mnc);
        PutU16(r + kLac, g.cellId.gsmGlobalId.lac);
        PutU16(r + kCi, g.cellId.gsmGlobalId.ci);
    }
    if (g.cellId.present & lbs1::GsmCellId::kRadioPresent) {
        // Packs two values into 16 bits: arfcn 62 with bsic 21 gives 62 + 21 x 1024 = 21566, which
        // ToCellMeas splits again. This holds for arfcn up to 1023 and bsic up to 63, together
        // 65535.
        PutU16(r + kRadioWord, g.cellId.gsmRadio.aRFCN + g.cellId.gsmRadio.bSIC * kBsicFactor);
        if (g.present & lbs1::GsmCellRecord::kParamsPresent) {
            const lbs1::GsmCellParams& params = g.gsmCellParams;
            if (params.present & lbs1::GsmCellParams::kRxLevPresent)
                r[kGsmRxLev] = params.rxLev;
            if (params.present & lbs1::GsmCellParams::kTxPowerPresent)
                r[kGsmTxPower] = static_cast<uint8_t>(params.txPower);
        }
    }
    FillLocation(r, g.location);
}

void LbsDownloadedCellDb::ToCellMeas(const LbsDownloadedCellRef& ref, LbsCellMeas& out) {
    out = LbsCellMeas{};
    const uint8_t* r = ref.Record();
    if (!r)
        return;
    out.mcc = U16(r + kMcc);
    if (out.mcc != 0) {
        out.present |= LbsCellMeas::kIdentityPresent;
        out.mnc = U16(r + kMnc);
    }
    if (IsWcdma(r)) {
        out.type = kLbsRadioWcdma;
        if (out.mcc != 0)
            out.ucid = U32(r + kUcid);
        const uint16_t psc = U16(r + kRadioWord);
        // Primary scrambling codes run from 0 to 511; here as in the range tests below, a value
        // outside the range leaves the field and its present bit unset.
        if (psc < 512) {
            out.psc = psc;
            out.present |= LbsCellMeas::kPscPresent;
        }
        const uint16_t uarfcn = U16(r + kWcdmaUarfcnDl);
        if (uarfcn < 16384) {
            out.uarfcnDl = uarfcn;
            out.present |= LbsCellMeas::kUarfcnDlPresent;
        }
        if (r[kWcdmaRscp] < 92) {
            out.rscp = r[kWcdmaRscp];
            out.present |= LbsCellMeas::kRscpPresent;
        }
    } else {
        out.type = kLbsRadioGsm;
        if (out.mcc != 0) {
            out.lac = U16(r + kLac);
            out.ci = U16(r + kCi);
        }
        const uint16_t word = U16(r + kRadioWord);
        // The word is zero when the entry had no radio part, and then neither value is reported.
        if ((word & kArfcnMask) != 0 && word / kBsicFactor != 0) {
            out.arfcn = word & kArfcnMask;
            out.bsic = static_cast<uint8_t>(word / kBsicFactor);
            out.present |= LbsCellMeas::kArfcnBsicPresent;
        }
        if (r[kGsmRxLev] < 64) {
            out.rxLev = r[kGsmRxLev];
            out.present |= LbsCellMeas::kRxLevPresent;
        }
    }
    out.latitude = LbsIntToLatitude(I32(r + kLatitude));
    out.longitude = LbsIntToLongitude(I32(r + kLongitude));
    out.altitude = I16(r + kAltitude);
    out.positionFlags = LbsFix::kAltitudeValid;
    // An uncertainty code without a radius leaves the valid flag unset; a radius too large for the
    // 16-bit field is capped, 70000 becoming 65535.
    if (const auto radius = LbsUncertaintyCodeToRadius(r[kUncertainty])) {
        out.uncertainty = static_cast<uint16_t>(*radius > 0xFFFF ? 0xFFFF : *radius);
        out.positionFlags |= LbsFix::kUncertaintyValid;
    }
}
