/*
 * Stands in for the codec when lists are streamed record by record. Records handed over for
 * encoding are copied into vectors, and records to decode are taken from the front of queues that
 * the test fills beforehand. Both encode methods share failEncodeAt, but each measures it against
 * its own list.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "location_service/library/protocol/Lbs1CodecContext.h"

// The codec side of a streamed list: keeps what the managers encode, hands
// them the records queued for decoding, and fails on request.
class FakeLbs1Codec : public Lbs1CodecContext {
  public:
    struct Error {
        int32_t status;
        std::string source;
        int32_t line;
    };

    int32_t EncodeLearnedCell(const lbs1::LearnedCell& value) override {
        // The index counts records already kept: with failEncodeAt 2, two calls succeed and the
        // third returns -20. Nothing is stored on failure, so later calls fail as well.
        if (failEncodeAt >= 0 && static_cast<int32_t>(learnedCells.size()) == failEncodeAt)
            return -20;
        // The struct copy still points at the caller's list nodes, so the first node of each list
        // is copied by value beside it and stays readable once the caller has let go of its lists.
        LearnedCellCopy copy{value, {}, {}};
        if (value.cell.gsmCell.nMR.first)
            copy.nmr.push_back(*value.cell.gsmCell.nMR.first);
        if (value.cell.wcdmaCell.measuredResultsList.first &&
            value.cell.wcdmaCell.measuredResultsList.first->cellMeasuredResultsList.first) {
            copy.measured.push_back(
                *value.cell.wcdmaCell.measuredResultsList.first->cellMeasuredResultsList.first);
        }
        learnedCells.push_back(copy);
        return 0;
    }
    void ReleaseLearnedCell(lbs1::LearnedCell&) override { ++releases; }
    int32_t EncodeWlanRecord(const lbs1::WlanRecord& value) override {
        if (failEncodeAt >= 0 && static_cast<int32_t>(wlanRecords.size()) == failEncodeAt)
            return -20;
        wlanRecords.push_back(value);
        return 0;
    }
    int32_t DecodeCellRecord(lbs1::CellRecord& value) override {
        // With an empty queue the caller's record is left untouched.
        if (cellsToDecode.empty())
            return -30;
        value = cellsToDecode.front();
        cellsToDecode.pop_front();
        return 0;
    }
    int32_t DecodeWlanRecord(lbs1::WlanRecord& value) override {
        if (wlansToDecode.empty())
            return -30;
        value = wlansToDecode.front();
        wlansToDecode.pop_front();
        return 0;
    }
    void RecordError(int32_t status, const char* sourceName, int32_t line) override {
        errors.push_back({status, sourceName ? sourceName : "", line});
    }

    struct LearnedCellCopy {
        lbs1::LearnedCell value;
        std::vector<lbs1::NMRelement> nmr;
        std::vector<lbs1::CellMeasuredResults> measured;
    };
    std::vector<LearnedCellCopy> learnedCells;
    std::vector<lbs1::WlanRecord> wlanRecords;
    std::deque<lbs1::CellRecord> cellsToDecode;
    std::deque<lbs1::WlanRecord> wlansToDecode;
    std::vector<Error> errors;
    int releases = 0;
    int32_t failEncodeAt = -1;
};
