#pragma once

#include <cstdint>

#include "engine/requests/LxPeRqHdlr.h"
#include "engine/requests/LxPeRqHdlrLinks.h"

// The platform test runs in the measurement engine; its handler passes every
// fix report on and ends the request.
class LxPeRqHdlrPlatformTest : public LxPeRqHdlr {
  public:
    using LxPeRqHdlr::LxPeRqHdlr;
    void SetFixStatus(const LxPeFixReport* report) override;
    void Cleanup() override;
};

// Answers with the first CNTIN result.
class LxPeRqHdlrQueryCntin : public LxPeRqHdlr {
  public:
    using LxPeRqHdlr::LxPeRqHdlr;
    void SetCntinStatus(int32_t status, double frequencyPpb, double uncertaintyPpb) override;
    void Cleanup() override;
};

// Answers with the first required-assistance status.
class LxPeRqHdlrQueryRqdAsst : public LxPeRqHdlr {
  public:
    using LxPeRqHdlr::LxPeRqHdlr;
    void SetAsstStatus(const void* status) override;
    void Cleanup() override;
};

// Hands the asked-for engine data to the client at once, item by item.
class LxPeRqHdlrQueryGpsData : public LxPeRqHdlr {
  public:
    // Item codes of the data callback.
    static constexpr uint32_t kItemStart = 0;
    static constexpr uint32_t kItemGpsEph = 0x1;
    static constexpr uint32_t kItemGpsAlm = 0x2;
    static constexpr uint32_t kItemTime = 0x4;
    static constexpr uint32_t kItemPosition = 0x8;
    static constexpr uint32_t kItemIono = 0x10;
    static constexpr uint32_t kItemUtc = 0x20;
    static constexpr uint32_t kItemSbasAlm = 0x40;
    static constexpr uint32_t kItemGlnsAlm = 0x80;
    static constexpr uint32_t kItemQzssAlm = 0x100;
    static constexpr uint32_t kItemEnd = 0x8000;
    // A known time is handed out with at least this uncertainty (us).
    static constexpr uint32_t kMinTimeUncUs = 1000000;

    LxPeRqHdlrQueryGpsData(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea,
                           const LxPeRqHdlrLinks& links);
    void Cleanup() override;

  private:
    void DeliverData();
    void Give(uint32_t item, const void* record) const;

    LxPeAsstMgr* hub_;
    LxPeTimeManager* time_;
};
