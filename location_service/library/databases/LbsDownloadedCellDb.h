#pragma once

#include <cstdint>

#include "location_service/library/LbsCellTypes.h"
#include "location_service/library/databases/LbsDatabase.h"
#include "location_service/library/protocol/Lbs1Records.h"

// Cells around the device from the server's neighbour answers. The first
// record of a download is the centre of the downloaded area, the last the
// farthest from it.
//
// Record (32 bytes): latitude, longitude (i32), altitude (i16), uncertainty
// code, flags (bit 0 WCDMA), four zero bytes, mcc, mnc, lac and ci or ucid,
// radio word (GSM arfcn + bsic x 1024, WCDMA psc), then GSM rxLev and
// txPower, or WCDMA uarfcn_DL, rscp and txPower.
class LbsDownloadedCellDb : public LbsDatabase {
  public:
    // A position farther than this from the area's edge needs new data.
    static constexpr int32_t kRangeMarginM = 3000;

    explicit LbsDownloadedCellDb(const LbsDbKey& key);

    // Searched from the first record.
    LbsRecordRef* FindByCell(const LbsRilCell& cell, LbsDownloadedCellRef& ref);
    // Whether a position (degrees) lies outside the downloaded area.
    bool OutOfRange(double latitudeDeg, double longitudeDeg);

    // The search key of a cell: radio type and identity, no radio word.
    static void FillKey(LbsDownloadedCellRef& ref, const LbsRilCell& cell);
    static void FillFromEntry(LbsDownloadedCellRef& ref, const lbs1::CellRecord& entry);
    static void ToCellMeas(const LbsDownloadedCellRef& ref, LbsCellMeas& out);
};
