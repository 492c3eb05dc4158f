#pragma once

#include <cstdint>

#include "location_service/library/LbsCellTypes.h"
#include "location_service/library/LbsRilRecord.h"
#include "location_service/library/databases/LbsDownloadedCellDb.h"
#include "location_service/library/databases/LbsLearnedCellDb.h"
#include "location_service/library/protocol/Lbs1CodecContext.h"
#include "location_service/library/protocol/Lbs1Records.h"

// What the host gives the library for cellular data.
struct LbsRilCallbacks {
    // kind: 0 once, 3 start periodic reports, 4 stop them.
    void (*cbLbsRilDataReq)(int32_t kind) = nullptr;
};

// The cellular half of the location library: the learned and downloaded
// cell databases, the serving cell and the last radio report, and the moves
// of cells to and from the server.
class LbsRilMgr {
  public:
    static constexpr int32_t kUnknownCell = -2;
    // A serving cell older than this is no longer the device's cell.
    static constexpr uint32_t kCellFreshMs = 9999;

    explicit LbsRilMgr(const LbsDbKey& key);
    ~LbsRilMgr();

    LbsRilMgr(const LbsRilMgr&) = delete;
    LbsRilMgr& operator=(const LbsRilMgr&) = delete;

    void Init(const LbsRilCallbacks& callbacks, uint8_t* downloadedBuffer, uint32_t downloadedSize,
              uint8_t* learnedBuffer, uint32_t learnedSize);
    void Save();

    void RequestData(int32_t kind);
    void Start();
    void Stop();
    void RequestOnce();

    int32_t SetCellId(const LbsRilCell& cell);
    void ClearCellId();
    int32_t IsCellFresh() const;
    void StoreRadioReport(const LbsRilRecord& report);

    int32_t QueryLearned(const LbsCellFix& cellFix, LbsCellFix& out);
    int32_t AddLearnedCell(const LbsCellFix& cellFix);

    int32_t FirstCellMatch(const LbsRilCell& cell, LbsCellMeas& out);
    int32_t NextCellMatch(const LbsRilCell& cell, LbsCellMeas& out);

    int32_t EncodeLearnedCells(Lbs1CodecContext& codec);
    int32_t DecodeDownloadedCells(Lbs1CodecContext& codec, uint32_t count);

    // Marks the unsent learned cells prepared; their number.
    uint32_t PrepareUpload();
    void UploadDone(bool ok);

    LbsLearnedCellDb& LearnedCells() { return m_learned; }
    LbsDownloadedCellDb& DownloadedCells() { return m_downloaded; }
    const lbs1::CellInfo& ServingCell() const { return m_servingCell; }
    const LbsRilRecord& RadioReport() const { return m_radioReport; }
    bool IsRequested() const { return m_requested != 0; }

  private:
    uint8_t m_requested = 0;
    LbsDownloadedCellDb m_downloaded;
    LbsLearnedCellDb m_learned;
    uint32_t m_servingCellAtMs = 0;
    lbs1::CellInfo m_servingCell;
    LbsRilRecord m_radioReport;
    uint32_t m_radioReportAtMs = 0;
    void (*m_dataRequest)(int32_t kind) = nullptr;

    // The cell-match search: where it stands in each database.
    LbsDownloadedCellRef m_downloadedIterator;
    LbsLearnedCellRef m_learnedIterator;
    bool m_learnedSearchDone = false;
};

// The list coder's way to the RIL manager: kLbsNoManager when there is none.
int32_t LbsEncodeLearnedCells(LbsRilMgr* mgr, Lbs1CodecContext& codec);
int32_t LbsDecodeDownloadedCells(LbsRilMgr* mgr, Lbs1CodecContext& codec, uint32_t count);

// The serving cell as the protocol describes it: identity and, for WCDMA,
// the frequency information.
void LbsRilCellToCellInfo(const LbsRilCell& cell, lbs1::CellInfo& out);

// A learned cell with its fix as one upload element. The element's one-item
// lists live in the storage beside it.
struct LbsLearnedCellElement {
    lbs1::LearnedCell value;
    lbs1::NMRelement nmr;
    lbs1::MeasuredResults measured;
    lbs1::CellMeasuredResults measuredCell;
};
void LbsCellFixToLearnedCell(const LbsCellFix& cellFix, LbsLearnedCellElement& out);
