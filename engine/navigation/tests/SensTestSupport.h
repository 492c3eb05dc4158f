/*
 * Lets sensor tests search captured log lines and look into a record list by type: RecordsOf
 * copies the list into a vector, and FindType searches that copy.
 */
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/frame/LxUtils.h"
#include "engine/frame/tests/FakeHost.h"
#include "engine/navigation/LxPeSensRecordList.h"
#include "engine/requests/LxPeFixReport.h"

// The engine utilities over a host that keeps every formatted log line.
struct SensLogCapture {
    SensLogCapture() {
        // Has matches substrings, so a search text may include the zone prefix or leave it out.
        host.formatsLocally = false;  // lines arrive as "zone:text"
        utils.SetLogPriMask(0xFFFFFFFFu);
        utils.SetLogFacMask(0xFFFFFFFFu);
    }
    bool Has(const std::string& text) const {
        for (const std::string& line : host.formatted) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    FakeHost host;
    LxUtils utils{&host};
};

inline std::vector<LxPeSensRecord> RecordsOf(const LxPeSensRecordList& list) {
    std::vector<LxPeSensRecord> records;
    for (int16_t i = 0; i < list.count; ++i) {
        records.push_back(list.Get(i));
    }
    return records;
}

// Returns the first match, or null. The pointer refers into the caller's vector, so keep that
// vector alive: passing RecordsOf(list) directly leaves the pointer dangling after the statement.
inline const LxPeSensRecord* FindType(const std::vector<LxPeSensRecord>& records, uint32_t type) {
    for (const LxPeSensRecord& record : records) {
        if (record.Type() == type) {
            return &record;
        }
    }
    return nullptr;
}

inline LxPeFixReport SensFix() {
    LxPeFixReport report{};
    return report;
}
