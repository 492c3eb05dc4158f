#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/tests/AsstDoubles.h"
#include "engine/assistance/tests/BroadcastFixture.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"

// A record 30 entry as it reads back from its text lines.
inline std::unique_ptr<SysLogEntry> Record30Entry(uint32_t constellation,
                                                  const LxPeEphPacked& packed,
                                                  uint32_t version = 0) {
    LxPeEphRecord30 record;
    record.constellation = constellation;
    record.packed = packed;
    RecordingSink sink;
    record.ToSlog(&sink, version);
    return ReadBack(sink.lines);
}

// The satellite ids of the record-30 entries among text lines.
inline std::vector<uint32_t> Entries30(const std::vector<std::string>& lines) {
    std::vector<uint32_t> ids;
    LxSlogReader reader;
    uint32_t number = 1;
    for (const std::string& line : lines) {
        SysLogEntry* entry = reader.ParseLine(line.c_str(), number++);
        LxPeEphRecord30 record;
        if (entry != nullptr && record.FromSlog(*entry) == 1) {
            ids.push_back(static_cast<uint32_t>(record.packed.Get(LxPeEphField::kSvId)));
        }
    }
    return ids;
}

// A packed broadcast record of a RINEX record, as a satellite's own
// navigation message would give it.
inline LxPeEphPacked PackedBroadcast(const broadcast::RinexRecord& record, uint8_t id = 0,
                                     uint32_t source = LX_EPH_SOURCE_BROADCAST) {
    LxGpsEphRaw raw = broadcast::Raw(record);
    if (id != 0) {
        raw.svIndex = id - 1u;
    }
    LxPeEphPacked packed;
    lxpe_PackEph(raw, source, broadcast::kWeek, &packed);
    return packed;
}

// One GPS and one QZSS manager over a time manager that knows GPS time.
struct EphMgrFixture {
    explicit EphMgrFixture(bool timeKnown = true) {
        if (timeKnown) {
            broadcast::SetTimeAtToe(time);
        }
        links.time = &time;
        links.rangeAid = &rangeAid;
        links.alm = &alm;
        links.xeo = &xeo;
        links.clkCal = &clk;
        links.health = &health;
        gps = std::make_unique<LxPeEphMgr>(0, links);
        qzss = std::make_unique<LxPeEphMgr>(3, links);
    }
    // Stores a broadcast record through the debug-stream reader.
    int Play(LxPeEphMgr& mgr, const LxPeEphPacked& packed) {
        auto entry = Record30Entry(mgr.GetConstellation(), packed);
        return entry ? mgr.ReadRecord30(*entry, 1) : -1;
    }
    size_t Assertions() const { return engine.host.panics.size(); }

    RecordingEngine engine;
    LxPeTimeManager time;
    FakeRangeAid rangeAid;
    FakeAlmMgr alm;
    FakeXeoMgr xeo;
    FakeClkCal clk;
    FakeHealth health;
    LxPeEphMgrLinks links;
    std::unique_ptr<LxPeEphMgr> gps;
    std::unique_ptr<LxPeEphMgr> qzss;
};
