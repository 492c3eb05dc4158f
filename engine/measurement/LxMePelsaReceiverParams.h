#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"

class LxSlogSink;

// One gear: the parameter set of a tracking stage, 292 bytes laid out as the
// tracking tasks read them (byte offset, then the value's type).
struct LxMeGearTrkParams {
    static constexpr uint32_t kBytes = 292;
    uint8_t U8(uint32_t offset) const;
    uint16_t U16(uint32_t offset) const;
    uint32_t U32(uint32_t offset) const;
    float F32(uint32_t offset) const;
    uint8_t bytes[kBytes];
};

// One tracking mode of a constellation: its gear count, its constants and its
// gears (null = absent).
struct LxMeModeTrkParams {
    static constexpr uint32_t kMaxGears = 5;
    uint8_t gearCount;
    float loopA[3];
    float loopB;
    float thresholds[4];
    float rates[2];
    uint8_t options[3];
    float limit;
    const LxMeGearTrkParams* gears[kMaxGears];
};

// One constellation's record; its mode pointers are PREBIT, POSTBIT and
// POSTFRAME (null = the mode is not available).
struct LxMeConstellationTrkParams {
    float floatsA[3];
    uint8_t bytesA[2];
    float floatsB[2];
    uint8_t bytesB[2];
    float floatC;
    uint8_t bytesC[3];
    uint8_t bytesD[3];
    uint8_t bytesE[9];
    float floatsD[8];
    const LxMeModeTrkParams* modes[3];
};

struct LxMeConstellationTable {
    float headerA;
    uint8_t headerBytes[7];
    uint16_t headerWord;
    uint8_t headerByte;
    float headerB;
    uint8_t headerLast;
    LxMeConstellationTrkParams constellations[3];
};

// The search parameters of a bin type.
struct LxMeSearchParams {
    uint8_t binType = 0;
    float coherentTimeS = 0.0f;
    uint16_t nonCoherentCount = 0;
    uint16_t codeBins = 0;
    uint8_t valueA = 0;
    uint8_t flag = 0;
    float dopplerStepHz = 0.0f;
    float valueB = 0.0f;
    uint8_t two = 0;
    uint16_t zeroWord = 0;
    uint8_t zeroByte = 0;
    float zeroFloat = 0.0f;
    uint8_t lastByte = 0;
};

// The constant parameters of the tracking and search tasks: per constellation
// (0 GPS, 1 GLONASS, 2 SBAS) and tracking mode (0 PREBIT, 1 POSTBIT,
// 2 POSTFRAME) a mode record with up to five gears, and search parameters by
// bin type. A gear index is constellation x 5 + gear.
class LxMePelsaReceiverParams : public LxPatchBase {
  public:
    static constexpr uint8_t kConstellations = 3;
    static constexpr uint8_t kModes = 3;
    static constexpr uint8_t kSearchParamCount = 22;
    static constexpr uint8_t kMaxTriples = 45;
    static constexpr uint32_t kSlogType = 71;

    LxMePelsaReceiverParams();

    // Gear index of a satellite in a tracking mode (1..4 from the gear base
    // table, any other mode as 1).
    static uint8_t GearIndexForSv(uint16_t svId, uint32_t trackingMode);

    virtual const float* GetScaleTable() const;
    virtual const uint32_t* GetGearBaseTable() const;
    virtual uint8_t GetModeOfGear(uint32_t index) const;
    virtual uint8_t GetConstellationOfGear(uint32_t index) const;
    virtual uint8_t GetGearBase(uint32_t index) const;
    virtual uint8_t GetGearIndexBase(uint32_t constellation, uint32_t mode) const;
    virtual uint8_t GetGearOfIndex(uint32_t index) const;
    virtual bool IsModeValid(uint32_t constellation, uint32_t mode) const;
    virtual const LxMeConstellationTable& GetConstellationTable() const;
    virtual const LxMeConstellationTrkParams* GetConstellationRecordOfGear(uint32_t index) const;
    virtual const LxMeConstellationTrkParams* GetConstellationRecord(uint32_t constellation) const;
    virtual const LxMeModeTrkParams* GetModeValidOfGear(uint32_t index) const;
    virtual const LxMeGearTrkParams* GetGearTrkParams(uint32_t index) const;
    virtual const LxMeModeTrkParams* GetModeTrkParams(uint32_t constellation, uint32_t mode) const;
    virtual uint8_t GetSearchParamCount() const { return kSearchParamCount; }
    virtual uint8_t GetModeDescriptorCount() const { return kSearchParamCount; }
    virtual const float* GetFloatA() const;
    virtual const float* GetFloatB() const;
    virtual const LxMeSearchParams& GetSearchParams(uint32_t binType);
    virtual const LxMeSearchParams& GetSearchParamsIndirect(uint32_t binType) {
        return GetSearchParams(binType);
    }
    virtual const uint8_t* GetModeDescriptor(uint32_t mode);

    // Writes the whole parameter set as six record-71 entries (to the engine
    // log only while serial logging is on). Returns the entries written.
    int LogReceiverParams(LxSlogSink* destination = nullptr);

    uint8_t GetTripleCount() const { return tripleCount_; }
    const uint8_t* GetTriples() const { return triples_; }

  private:
    uint8_t modeDescriptor_[6] = {};
    uint8_t triples_[kMaxTriples] = {};
    uint8_t tripleCount_ = 0;
    LxMeSearchParams searchParams_;
};

// The names the logs use; any other value asserts and gives "?".
const char* lxme_ConstellationName(uint32_t constellation);
const char* lxme_TrackingModeName(uint32_t mode);
