#pragma once

#include <cstdint>

#include "location_service/library/LbsCellTypes.h"
#include "location_service/library/databases/LbsListDatabase.h"
#include "location_service/library/protocol/Lbs1Records.h"

// Cells the device learned by pairing the serving cell with GNSS fixes, kept
// in least-recently-used order and uploaded to the server.
//
// Record (36 bytes): links (i16, i16), time word (u32), latitude, longitude
// (i32), altitude (i16), uncertainty code, flags (bit 0 WCDMA, bits 1-2
// upload state), signal level, number of fixes averaged, two zero bytes, mcc,
// mnc, lac and ci or ucid, then GSM radio word (arfcn + bsic x 1024) or WCDMA
// uarfcn_DL, and WCDMA psc.
class LbsLearnedCellDb : public LbsListDatabase {
  public:
    static constexpr uint8_t kStateNew = 0;
    static constexpr uint8_t kStatePrepared = 1;
    static constexpr uint8_t kStateUploaded = 2;
    // Beyond this Manhattan distance a cell known only by its radio word is
    // taken for another cell with the same word.
    static constexpr int32_t kNearLimit = 10000;

    explicit LbsLearnedCellDb(const LbsDbKey& key);

    // Searches from the most recently used record.
    LbsRecordRef* FindByCell(const LbsRilCell& cell, LbsLearnedCellRef& ref);
    LbsRecordRef* FindNear(const LbsCellFix& cellFix, LbsLearnedCellRef& ref);
    // 1: new to prepared, 2: prepared to uploaded, 0: prepared back to new.
    void SetUploadState(uint8_t state);
    uint32_t UnsentCount();

    // Record conversions.
    static void FillFromEntry(LbsLearnedCellRef& ref, const lbs1::CellRecord& entry);
    static void FillFromCell(LbsLearnedCellRef& ref, const LbsRilCell& cell, bool keepIdentity);
    static void FillFromFix(LbsLearnedCellRef& ref, const LbsCellFix& cellFix);
    static void ToCellFix(const LbsLearnedCellRef& ref, LbsCellFix& out);
    static void ToCellMeas(const LbsLearnedCellRef& ref, LbsCellMeas& out);
    // False when the record names no cell at all.
    static bool HasContent(const LbsLearnedCellRef& ref);

    // Field access for the learning rule.
    static bool IsWcdma(const uint8_t* record);
    static uint8_t UploadState(const uint8_t* record);
    static void SetUploadStateOf(uint8_t* record, uint8_t state);
    static uint8_t FixCount(const uint8_t* record);
    static void SetFixCount(uint8_t* record, uint8_t count);
    static int32_t Latitude(const uint8_t* record);
    static int32_t Longitude(const uint8_t* record);
    static int16_t Altitude(const uint8_t* record);
    static void SetPosition(uint8_t* record, int32_t latitude, int32_t longitude);
    static void SetAltitude(uint8_t* record, int16_t altitude);
    static void SetTime(uint8_t* record, uint32_t timeWord);
    static uint16_t Mcc(const uint8_t* record);

    // Marks the image changed after an edit through a reference.
    void Touch() { m_modified = 1; }

  private:
    // Walks from the most recently used record; false when the use order
    // went on beyond the record count.
    template <typename Visit>
    bool WalkFromNewest(Visit visit);
};

// The uncertainty radius of a learned cell from its signal: the path loss of
// the observation through the cell's propagation model, 50 m at the least,
// 3000 m without a usable signal.
uint32_t LbsCellRadiusFromSignal(const LbsRilCell& cell);
