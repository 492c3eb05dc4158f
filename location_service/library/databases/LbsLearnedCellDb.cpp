/*
 * Translates learned cells between their packed 36-byte records and the structures used by the
 * radio layer, the fixes and the server protocol, and looks them up or steps their upload state. A
 * search packs the wanted cell into a scratch record with the same routine that fills stored ones,
 * so key and record agree field by field. Fields that do not apply or were not reported are mostly
 * left zero, and the readers turn zeros and out-of-range values back into absent flags. Upload
 * passes follow the use-order links from the newest record and set the shared modified mark only
 * when a record changes.
 */
#include "location_service/library/databases/LbsLearnedCellDb.h"

#include <cmath>
#include <cstring>

#include "location_service/library/LbsOs.h"
#include "location_service/library/databases/LbsGeo.h"
#include "location_service/library/databases/LbsRecordBytes.h"

using namespace lbs_bytes;

namespace {

// Byte offsets into a record. The first four bytes hold the use-order links, so this length is
// also where the cell's own data begins.
constexpr size_t kLinks = 4;
constexpr size_t kTime = 4;
constexpr size_t kLatitude = 8;
constexpr size_t kLongitude = 12;
constexpr size_t kAltitude = 16;
constexpr size_t kUncertainty = 18;
constexpr size_t kFlags = 19;
constexpr size_t kSignal = 20;
constexpr size_t kFixCount = 21;
constexpr size_t kMcc = 24;
constexpr size_t kMnc = 26;
constexpr size_t kLac = 28;
constexpr size_t kCi = 30;
// Shares bytes 28 to 31 with lac and ci; the WCDMA flag decides which reading applies.
constexpr size_t kUcid = 28;
constexpr size_t kRadioWord = 32;  // GSM arfcn + bsic x 1024; WCDMA uarfcn_DL
constexpr size_t kPsc = 34;

constexpr uint8_t kWcdmaFlag = 0x01;
constexpr uint8_t kStateMask = 0x06;
constexpr int kStateShift = 1;

// The low ten bits hold the arfcn and the bits above them the bsic: arfcn 62 with bsic 5 is 5 x
// 1024 + 62 = 5182, and 5182 / 1024 gives 5 again.
constexpr uint32_t kBsicFactor = 1024;
constexpr uint16_t kArfcnMask = 0x3FF;

constexpr uint32_t kMinRadiusM = 50;
constexpr uint32_t kNoSignalRadiusM = 3000;
constexpr int32_t kShortPathLossDb = 44;
// The path loss at which the model yields 1000 m; each further 26 dB multiplies the distance by
// ten.
constexpr double kReferencePathLossDb = 101.7248501888;
constexpr double kPathLossSlopeDb = 26.0;

void SetRadioType(uint8_t* r, int32_t type) {
    // Changes bit 0 alone, so the upload state in the same byte survives a refill of the record.
    r[kFlags] = static_cast<uint8_t>((r[kFlags] & ~kWcdmaFlag) | (type == kLbsRadioWcdma ? 1 : 0));
}

void FillFix(const uint8_t* r, LbsFix& fix) {
    const uint32_t time = U32(r + kTime);
    // The week comes back modulo 1024, as it was packed; the full week number cannot be recovered
    // from the record.
    fix.gpsWeek = static_cast<uint16_t>(LbsTimeWeek(time));
    fix.msOfWeek = LbsTimeMsOfWeek(time);
    fix.latitude = LbsIntToLatitude(I32(r + kLatitude));
    fix.longitude = LbsIntToLongitude(I32(r + kLongitude));
    fix.altitude = I16(r + kAltitude);
    // Altitude is flagged valid every time because the record has no mark for a missing one.
    fix.flags = LbsFix::kAltitudeValid;
    if (const auto radius = LbsUncertaintyCodeToRadius(r[kUncertainty])) {
        // Codes from 93 up stand for more than 65535 m and would wrap in the 16-bit field, so they
        // are capped.
        fix.uncertainty = static_cast<uint16_t>(*radius > 0xFFFF ? 0xFFFF : *radius);
        fix.flags |= LbsFix::kUncertaintyValid;
    }
}

void FillLocation(uint8_t* r, const lbs1::Location& location) {
    // The entry already carries the database's integer units, so coordinates are copied without
    // conversion or rounding.
    PutI32(r + kLatitude, location.latitude);
    PutI32(r + kLongitude, location.longitude);
    PutU16(r + kAltitude, static_cast<uint16_t>(location.altitude));
    r[kUncertainty] = (location.present & lbs1::Location::kUncertaintyPresent)
                          ? location.uncertainty
                          : kLbsNoUncertainty;
}

}  // namespace

// Estimates the distance as 10^((loss - reference) / slope + 3) metres. For GSM, level 40 gives a
// loss of 155 - 40 = 115 dB, an exponent of about 3.51 and a radius near 3240 m. The result is
// kept between 50 and 65535 m.
uint32_t LbsCellRadiusFromSignal(const LbsRilCell& cell) {
    int32_t pathLossDb = 0;
    if (cell.type == kLbsRadioWcdma) {
        const bool fdd = cell.measurementMode == LbsRilCell::kModeFdd;
        const bool tdd = cell.measurementMode == LbsRilCell::kModeTdd;
        // The level is used only when the measurement mode is known; otherwise the fixed radius
        // stands in.
        if (!fdd && !tdd)
            return kNoSignalRadiusM;
        pathLossDb = cell.rscp + 45;
    } else {
        // A report without a level says nothing of the distance.
        if (!(cell.gsmPresent & LbsRilCell::kRxLevPresent))
            return kNoSignalRadiusM;
        pathLossDb = 155 - cell.rxLev;
        // Levels of 155 and more leave no positive path loss and count as unusable.
        if (pathLossDb <= 0)
            return kNoSignalRadiusM;
    }
    // Losses this small skip the formula, which would stay under the 50 m floor anyway: 45 dB
    // works out at about 7 m.
    if (pathLossDb <= kShortPathLossDb)
        return kMinRadiusM;
    const double metres =
        std::pow(10.0, (pathLossDb - kReferencePathLossDb) / kPathLossSlopeDb + 3.0);
    // Very weak cells would pass the 16 bits the radius is kept in: they
    // saturate rather than wrap to a small radius.
    const uint32_t radius = metres >= 65535.0 ? 65535u : static_cast<uint32_t>(metres);
    return radius < kMinRadiusM ? kMinRadiusM : radius;
}

LbsLearnedCellDb::LbsLearnedCellDb(const LbsDbKey& key)
    : LbsListDatabase("VLMRLBS", 2, kLbsFileIdLearnedCells, kLbsLearnedCellRecordSize, key) {}

bool LbsLearnedCellDb::IsWcdma(const uint8_t* record) {
    return (record[kFlags] & kWcdmaFlag) != 0;
}

uint8_t LbsLearnedCellDb::UploadState(const uint8_t* record) {
    return static_cast<uint8_t>((record[kFlags] & kStateMask) >> kStateShift);
}

void LbsLearnedCellDb::SetUploadStateOf(uint8_t* record, uint8_t state) {
    // The shift puts the state in bits 1 and 2: state 2 is stored as 0x04. The mask drops higher
    // bits of the argument so they cannot spill into the rest of the flags.
    record[kFlags] = static_cast<uint8_t>((record[kFlags] & ~kStateMask) |
                                          ((state << kStateShift) & kStateMask));
}

uint8_t LbsLearnedCellDb::FixCount(const uint8_t* record) {
    return record[kFixCount];
}

void LbsLearnedCellDb::SetFixCount(uint8_t* record, uint8_t count) {
    record[kFixCount] = count;
}

int32_t LbsLearnedCellDb::Latitude(const uint8_t* record) {
    return I32(record + kLatitude);
}

int32_t LbsLearnedCellDb::Longitude(const uint8_t* record) {
    return I32(record + kLongitude);
}

int16_t LbsLearnedCellDb::Altitude(const uint8_t* record) {
    return I16(record + kAltitude);
}

void LbsLearnedCellDb::SetPosition(uint8_t* record, int32_t latitude, int32_t longitude) {
    PutI32(record + kLatitude, latitude);
    PutI32(record + kLongitude, longitude);
}

void LbsLearnedCellDb::SetAltitude(uint8_t* record, int16_t altitude) {
    PutU16(record + kAltitude, static_cast<uint16_t>(altitude));
}

void LbsLearnedCellDb::SetTime(uint8_t* record, uint32_t timeWord) {
    PutU32(record + kTime, timeWord);
}

uint16_t LbsLearnedCellDb::Mcc(const uint8_t* record) {
    return U16(record + kMcc);
}

// Turns a protocol entry into a record. Parts the entry does not carry stay zero after the wipe,
// and so do the time word, the fix count and the upload state, which makes the record a new one.
// Only the links survive.
void LbsLearnedCellDb::FillFromEntry(LbsLearnedCellRef& ref, const lbs1::CellRecord& entry) {
    uint8_t* r = ref.Record();
    if (!r)
        return;
    // The use-order links belong to the list, not to the entry.
    std::memset(r + kLinks, 0, kLbsLearnedCellRecordSize - kLinks);
    // Every other entry type is read as GSM.
    if (entry.t == lbs1::CellRecord::kWcdmaCellRecord) {
        const lbs1::WcdmaCellRecord& w = entry.wcdmaCellRecord;
        SetRadioType(r, kLbsRadioWcdma);
        // Without a global identity mcc stays 0, the value the readers take as an unidentified
        // cell.
        if (w.cellId.present & lbs1::WcdmaCellId::kGlobalIdPresent) {
            PutU16(r + kMcc, w.cellId.wcdmaGlobalId.mcc);
            PutU16(r + kMnc, w.cellId.wcdmaGlobalId.mnc);
            PutU32(r + kUcid, w.cellId.wcdmaGlobalId.refUC);
        }
        if (w.cellId.present & lbs1::WcdmaCellId::kPscPresent)
            PutU16(r + kPsc, w.cellId.primaryScramblingCode);
        if (w.present & lbs1::WcdmaCellRecord::kParamsPresent) {
            PutU16(r + kRadioWord, w.wcdmaCellParams.uarfcn_DL);
            r[kSignal] = w.wcdmaCellParams.rscp;
        }
        FillLocation(r, w.location);
        return;
    }
    const lbs1::GsmCellRecord& g = entry.gsmCellRecord;
    SetRadioType(r, kLbsRadioGsm);
    if (g.cellId.present & lbs1::GsmCellId::kGlobalIdPresent) {
        PutU16(r + kMcc, g.cellId.gsmGlobalId.mcc);
        PutU16(r + kMnc, g.cellId.gsmGlobalId.mnc);
        PutU16(r + kLac, g.cellId.gsmGlobalId.lac);
        PutU16(r + kCi, g.cellId.gsmGlobalId.ci);
    }
    if (g.cellId.present & lbs1::GsmCellId::kRadioPresent) {
        PutU16(r + kRadioWord, g.cellId.gsmRadio.aRFCN + g.cellId.gsmRadio.bSIC * kBsicFactor);
        // The level is taken only for an entry that also names its radio channel; otherwise the
        // signal byte stays 0.
        if ((g.present & lbs1::GsmCellRecord::kParamsPresent) &&
            (g.gsmCellParams.present & lbs1::GsmCellParams::kRxLevPresent)) {
            r[kSignal] = g.gsmCellParams.rxLev;
        }
    }
    FillLocation(r, g.location);
}

// Writes the type, identity and radio fields of an observed cell and leaves links, time, position,
// upload state and fix count as they were. With keepIdentity set, a cell reported without an mcc
// does not erase the identity the record already has; its radio fields are refreshed all the same.
void LbsLearnedCellDb::FillFromCell(LbsLearnedCellRef& ref, const LbsRilCell& cell,
                                    bool keepIdentity) {
    uint8_t* r = ref.Record();
    if (!r)
        return;
    SetRadioType(r, cell.type);
    const bool copyIdentity = !(keepIdentity && cell.mcc == 0);
    if (copyIdentity) {
        PutU16(r + kMcc, cell.mcc);
        PutU16(r + kMnc, cell.mnc);
        if (cell.type == kLbsRadioWcdma) {
            PutU32(r + kUcid, cell.ucid);
        } else {
            PutU16(r + kLac, cell.lac);
            PutU16(r + kCi, cell.ci);
        }
    }
    if (cell.type == kLbsRadioWcdma) {
        // The two mode fields are tested separately: the channel depends on the frequency mode,
        // the scrambling code and level on the measurement mode. Outside FDD, zeros replace
        // whatever the record held before.
        PutU16(r + kRadioWord, cell.frequencyMode == LbsRilCell::kModeFdd ? cell.uarfcnDl : 0);
        const bool fdd = cell.measurementMode == LbsRilCell::kModeFdd;
        PutU16(r + kPsc, fdd ? cell.psc : 0);
        r[kSignal] = fdd ? cell.rscp : 0;
        return;
    }
    r[kSignal] = (cell.gsmPresent & LbsRilCell::kRxLevPresent) ? cell.rxLev : 0;
    // Each half of the word is added only when reported, so a missing arfcn or bsic is stored as 0
    // and read back as absent.
    uint32_t word = 0;
    if (cell.gsmPresent & LbsRilCell::kArfcnPresent)
        word += cell.arfcn;
    if (cell.gsmPresent & LbsRilCell::kBsicPresent)
        word += cell.bsic * kBsicFactor;
    PutU16(r + kRadioWord, word);
}

void LbsLearnedCellDb::FillFromFix(LbsLearnedCellRef& ref, const LbsCellFix& cellFix) {
    uint8_t* r = ref.Record();
    if (!r)
        return;
    // Identity is kept because a fix may come with a serving cell whose mcc is unknown at that
    // moment.
    FillFromCell(ref, cellFix.cell, true);
    PutU32(r + kTime, LbsPackTime(cellFix.fix.gpsWeek, cellFix.fix.msOfWeek));
    PutI32(r + kLatitude, LbsLatitudeToInt(cellFix.fix.latitude));
    PutI32(r + kLongitude, LbsLongitudeToInt(cellFix.fix.longitude));
    PutU16(r + kAltitude, static_cast<uint16_t>(cellFix.fix.altitude));
    // The uncertainty is the estimated distance to the cell, not the accuracy of the GNSS fix,
    // since the record uses the device's position for the cell's.
    r[kUncertainty] = LbsRadiusToUncertaintyCode(LbsCellRadiusFromSignal(cellFix.cell));
}

void LbsLearnedCellDb::ToCellFix(const LbsLearnedCellRef& ref, LbsCellFix& out) {
    // Resetting first means a null reference yields an empty result rather than leftovers of an
    // earlier call.
    out = LbsCellFix{};
    const uint8_t* r = ref.Record();
    if (!r)
        return;
    LbsRilCell& cell = out.cell;
    cell.mcc = U16(r + kMcc);
    cell.mnc = U16(r + kMnc);
    if (IsWcdma(r)) {
        cell.type = kLbsRadioWcdma;
        cell.ucid = U32(r + kUcid);
        // Records keep no duplex mode, so a WCDMA cell always reads back as FDD.
        cell.frequencyMode = LbsRilCell::kModeFdd;
        cell.uarfcnDl = U16(r + kRadioWord);
        cell.measurementMode = LbsRilCell::kModeFdd;
        cell.psc = U16(r + kPsc);
        // Only levels 0 to 91 are reported as present; the GSM branch accepts 0 to 63 in the same
        // way.
        if (r[kSignal] < 92) {
            cell.rscp = r[kSignal];
            cell.fddPresent |= LbsRilCell::kRscpPresent;
        }
    } else {
        cell.type = kLbsRadioGsm;
        cell.lac = U16(r + kLac);
        cell.ci = U16(r + kCi);
        const uint16_t word = U16(r + kRadioWord);
        cell.arfcn = word & kArfcnMask;
        cell.bsic = static_cast<uint8_t>(word / kBsicFactor);
        if (cell.arfcn != 0)
            cell.gsmPresent |= LbsRilCell::kArfcnPresent;
        if (cell.bsic != 0)
            cell.gsmPresent |= LbsRilCell::kBsicPresent;
        if (r[kSignal] < 64) {
            cell.rxLev = r[kSignal];
            cell.gsmPresent |= LbsRilCell::kRxLevPresent;
        }
    }
    FillFix(r, out.fix);
}

// Builds a measurement in which each radio value is flagged only when it lies in its valid range.
// Unlike ToCellFix, it ties the identity to a nonzero mcc and drops mnc, ucid, lac and ci without
// one.
void LbsLearnedCellDb::ToCellMeas(const LbsLearnedCellRef& ref, LbsCellMeas& out) {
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
        const uint16_t psc = U16(r + kPsc);
        if (psc < 512) {
            out.psc = psc;
            out.present |= LbsCellMeas::kPscPresent;
        }
        const uint16_t uarfcn = U16(r + kRadioWord);
        if (uarfcn < 16384) {
            out.uarfcnDl = uarfcn;
            out.present |= LbsCellMeas::kUarfcnDlPresent;
        }
        if (r[kSignal] < 92) {
            out.rscp = r[kSignal];
            out.present |= LbsCellMeas::kRscpPresent;
        }
    } else {
        out.type = kLbsRadioGsm;
        if (out.mcc != 0) {
            out.lac = U16(r + kLac);
            out.ci = U16(r + kCi);
        }
        const uint16_t word = U16(r + kRadioWord);
        // The arfcn and bsic share one flag, so both must be nonzero; a word holding only one of
        // them is not reported.
        if ((word & kArfcnMask) != 0 && word / kBsicFactor != 0) {
            out.arfcn = word & kArfcnMask;
            out.bsic = static_cast<uint8_t>(word / kBsicFactor);
            out.present |= LbsCellMeas::kArfcnBsicPresent;
        }
        if (r[kSignal] < 64) {
            out.rxLev = r[kSignal];
            out.present |= LbsCellMeas::kRxLevPresent;
        }
    }
    LbsFix fix;
    FillFix(r, fix);
    out.positionFlags = fix.flags;
    out.latitude = fix.latitude;
    out.longitude = fix.longitude;
    out.altitude = fix.altitude;
    out.uncertainty = fix.uncertainty;
}

bool LbsLearnedCellDb::HasContent(const LbsLearnedCellRef& ref) {
    const uint8_t* r = ref.Record();
    if (!r)
        return false;
    // The 32-bit read covers ucid or, for GSM, lac and ci together, so one test serves both types.
    // Signal level and position do not count as content.
    const bool identity = U16(r + kMcc) != 0 || U16(r + kMnc) != 0 || U32(r + kUcid) != 0;
    if (IsWcdma(r))
        return identity || U16(r + kRadioWord) != 0 || U16(r + kPsc) != 0;
    return identity || U16(r + kRadioWord) != 0;
}

LbsRecordRef* LbsLearnedCellDb::FindByCell(const LbsRilCell& cell, LbsLearnedCellRef& ref) {
    // Starts zeroed so that fields the cell does not fill have a defined value when compared. The
    // key lives on the stack and is needed only during the search.
    uint8_t scratch[kLbsLearnedCellRecordSize] = {};
    LbsLearnedCellRef key(scratch);
    FillFromCell(key, cell, false);
    return Find(key, ref);
}

LbsRecordRef* LbsLearnedCellDb::FindNear(const LbsCellFix& cellFix, LbsLearnedCellRef& ref) {
    uint8_t scratch[kLbsLearnedCellRecordSize] = {};
    LbsLearnedCellRef key(scratch);
    FillFromFix(key, cellFix);
    if (!Find(key, ref))
        return nullptr;
    const uint8_t* stored = ref.Record();
    // When both sides carry an mcc the search result stands. Otherwise the match may rest on a
    // radio word that distant cells reuse, so the positions must agree as well.
    const bool bothIdentified = Mcc(stored) != 0 && Mcc(scratch) != 0;
    // The distance is in database units, not metres: 10000 units are about 0.107 degrees of
    // latitude, some 12 km, but twice as many degrees of longitude.
    if (!bothIdentified && LbsManhattan(Latitude(stored), Longitude(stored), Latitude(scratch),
                                        Longitude(scratch)) > kNearLimit) {
        // The reference already points at the rejected record here, so callers must go by the
        // returned pointer.
        return nullptr;
    }
    return &ref;
}

template <typename Visit>
bool LbsLearnedCellDb::WalkFromNewest(Visit visit) {
    int32_t current = Tail();
    // The bound makes a looping chain end after as many steps as there are records; a sound chain
    // ends by a negative index.
    for (uint32_t visited = 0; visited < m_count && current >= 0; ++visited) {
        uint8_t* record = RecordAt(current);
        if (!record)
            return false;
        // The link is read after the visit, so a visitor may edit the record but must leave its
        // use order alone.
        visit(record);
        current = PrevOf(current);
    }
    return current < 0;
}

void LbsLearnedCellDb::SetUploadState(uint8_t state) {
    const bool sound = WalkFromNewest([&](uint8_t* record) {
        const uint8_t now = UploadState(record);
        // Only records in the expected earlier state move. Marking uploads finished (2) or undoing
        // them (0) touches prepared records alone, so one that is still new when an upload ends is
        // not taken as sent.
        const uint8_t from = state == kStatePrepared ? kStateNew : kStatePrepared;
        if (now != from)
            return;
        SetUploadStateOf(record, state);
        m_modified = 1;
    });
    if (!sound)
        LbsDebugPrint(kLbsLevelError, "setStatus:linklist pointer error!\n");
}

// Prepared records count as unsent until they are marked uploaded. On a broken chain the count
// covers only the records reached.
uint32_t LbsLearnedCellDb::UnsentCount() {
    uint32_t unsent = 0;
    const bool sound = WalkFromNewest([&](uint8_t* record) {
        if (UploadState(record) != kStateUploaded)
            ++unsent;
    });
    if (!sound)
        LbsDebugPrint(kLbsLevelError, "unsentCount:linklist pointer error!\n");
    return unsent;
}
