#pragma once

#include <cstdint>

#include "engine/chip/asic/LxMeChipRecords.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSlogRecord.h"
#include "engine/tracking/LxDspTrkBuf.h"

class LxMeAsicIf;
class LxMePelsaReceiverParams;
class SysLogEntry;

// One row of the reference-clock table: the synthesiser multipliers and the
// radio bytes of a reference clock.
struct LxMeRefClockRow {
    uint32_t kHz;
    uint32_t multiplierA;
    uint32_t multiplierB;  // kinds 7 and 10; 0 = not supported
    uint8_t radioC;
    uint8_t radioD;
    uint8_t radioE;
    uint8_t radioF;
    uint8_t radioG;  // kinds 7 and 10
};

// The outputs of one bin-slot programming.
struct LxMeBinSlotConfig {
    uint32_t coherentCount = 0;
    uint8_t done = 0;
    uint32_t stepWord = 0;
    uint32_t nonCoherentCount = 0;
    uint32_t parameterA = 0;  // 9 for GPS, 7 for GLONASS
    uint32_t parameterB = 0;  // 21 for GPS, 42 for GLONASS
};

struct LxMeAuxEntry {
    uint8_t a = 0;
    uint8_t b = 0;
    uint32_t value = 0;
};

// Everything the measurement engine knows about the receiver chip and its RF
// front end: clocks and the frequency plan of the RF kind, the chip revision
// and its feature flags, channel masks, blanking, PPS and SYNC_IN settings,
// the chip's NVRAM record, the search bin slots and the work buffers of the
// signal-processing tasks. Serial-log record 64.
struct LxMeAsicCfg : public LxSlogRecord {
    static constexpr uint32_t kType = 64;
    static constexpr uint32_t kVersion = 2;
    static constexpr uint32_t kGlonassChannels = 14;
    static constexpr uint32_t kBinSlots = 8;
    static constexpr uint32_t kBitSyncBuffers = 3;
    static constexpr uint32_t kBitSyncWorkBytes = 2480;
    static constexpr uint32_t kTrkBuffers = 3;
    static constexpr uint32_t kRefClockRows = 20;
    static constexpr uint8_t kNvRamVersion = 0x13;
    static constexpr double kL1Hz = 1575420000.0;

    // A 2-D bit-sync work area with its in-use mark.
    struct BitSyncBuffer {
        uint8_t work[kBitSyncWorkBytes];
        uint8_t inUse;
        uint8_t spare[3];
    };

    LxMeAsicCfg();
    ~LxMeAsicCfg() override = default;
    LxMeAsicCfg(const LxMeAsicCfg&) = delete;
    LxMeAsicCfg& operator=(const LxMeAsicCfg&) = delete;

    // Version 0 or 2 writes the full record, 1 the short one; others assert.
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    void SetRfType(int32_t kind, uint8_t externalLnaOn);
    void SetRefClockHz(uint32_t hz);
    void SetPmmSettings(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
    void SetChipRevision(uint32_t id) { chipRevision = id; }
    void EvaluateMasks();
    int IsRevisionAllowed() const;
    bool IsPatchChip() const;
    bool IsChipRevGroupA() const;
    bool IsChipRevGroupB() const;
    void SetTrackVariant();
    void SetFeatureOption(uint8_t on);
    void LoadGlonassBiases(uint32_t mode);
    void FillCapabilities(LxMeCaps& caps) const;
    bool CheckNvRam() const;
    void NvRamRd(uint32_t first, uint32_t count, const uint32_t* words);
    bool IsNvBinCtr() const { return (nvRam[2] & 1u) != 0; }
    bool IsNvBinDir() const { return (nvRam[2] & 2u) != 0; }
    bool IsNvBinErr() const { return (nvRam[2] & 4u) != 0; }
    double GetNvTime() const;
    void ClearRfReport() { rfReport = 0; }
    uint32_t GetRfReport() const { return rfReport; }
    uint32_t ConfigureBinSlot(uint32_t slot, int32_t binType, LxMeAsicIf* bundle, uint32_t svCode,
                              bool special, bool alternate, LxMeBinSlotConfig& out);
    uint32_t GetRefClockMultiplier(uint32_t refHz) const;
    uint8_t GetRadioByteC() const;
    uint8_t GetRadioByteD() const;
    uint8_t GetRadioByteE() const;
    uint8_t GetRadioByteF() const;
    uint32_t GetAsicPowerA() const { return rfKind == 3 ? 22000 : 20000; }
    uint32_t GetAsicPowerB() const { return rfKind == 3 ? 5800 : 3800; }
    uint32_t GetAsicPowerC() const { return rfKind == 3 ? 8300 : 6640; }
    uint32_t GetRfClockA() const { return rfKind == 3 ? 5200 : 4160; }
    uint32_t GetRfClockB() const { return rfKind == 3 ? 1000 : 800; }
    uint8_t* Alloc2dBitBuf();
    void Free2dBitBuf(uint8_t* buffer);
    bool Is2dBitBufFree(const uint8_t* buffer) const;
    LxDspTrkBuf* AllocTrkBuf();
    void FreeTrkBuf(LxDspTrkBuf* buffer);
    void SetBlankingRatio(double ratio);
    double GetBlankingParam() const { return blankingRatio; }
    void SetHeartbeatRecord(const LxMeHeartbeatRec& record, bool log);
    const LxMeHeartbeatRec& GetHeartbeatRecord() const { return heartbeat; }
    void SetAnalogIfOutput(uint32_t output, LxMeAsicIf* bundle);
    void SetAuxBlock(const LxMeAuxEntry (&block)[4]);
    const LxMeAuxEntry& SetAuxFlag(uint8_t a, uint8_t b);
    const LxMeAuxEntry& SetAuxFlagValue(uint32_t value);

    // The union of the constellations' first (second) channel masks.
    uint32_t GetFirstChannelMask() const;
    uint32_t GetSecondChannelMask() const;
    uint8_t GetChipOptionByte() const { return flagE; }

    uint32_t cntinClockHz = 0;
    uint16_t cntinIntervalMs = 0;
    uint16_t cntinPpb = 0;
    uint8_t byteAfterCntin = 1;
    uint32_t refClockHz = 0;
    uint32_t ecpuRefClockHz = 0;
    float clockRatioRefHz = 0.0f;
    uint32_t sampleClockWholeHz = 0;
    double sampleClockHz = 0.0;  // fs
    double m_dIfFreqHz = 0.0;
    double ncoFactor = 0.0;  // 2^32 / fs
    double l1Nco = 0.0;
    uint8_t followFlag = 1;
    int32_t m_lCarrierNco4ZeroDoppler = 0;
    uint32_t rfReport = 0;
    // Frequency channels k = -7..6 at index k + 7.
    double glonassIfHz[kGlonassChannels] = {};
    double glonassCarrierNco[kGlonassChannels] = {};
    int32_t glonassZeroDopplerNco[kGlonassChannels] = {};
    int32_t rfKind = 0;
    int32_t rfType = 0;
    uint32_t chipRevision = 0;
    uint32_t rfAttenuation = 0;
    int32_t binType[kBinSlots] = {};
    uint16_t slotLength[kBinSlots] = {};
    double clockQuantisation = 0.0;
    uint32_t clockQuantisationWord = 0;
    uint32_t nvRam[4] = {};
    uint8_t byteAfterNvRam = 3;
    uint8_t padNumber = 0;
    uint16_t pmmSettings[4] = {300, 300, 500, 600};
    BitSyncBuffer bitSyncBuffers[kBitSyncBuffers] = {};
    LxDspTrkBuf trkBuffers[kTrkBuffers] = {};
    LxDspTrkBuf* trkBufferPool = trkBuffers;
    uint32_t clockMultiplier = 0;
    uint8_t clockDivider = 0;
    LxMeRefClockRow refClockTable[kRefClockRows];
    uint8_t defaultBlock[32];
    uint32_t pllWords[9] = {0x73124, 0x282A00, 0, 0, 0, 7, 0x1000000, 0, 0};
    uint8_t fpga = 0;
    uint8_t onChipRadio = 0;
    uint32_t capabilityWord = 0;
    uint8_t byteAfterCapability = 0;
    uint8_t secondByteAfterCapability = 1;
    int32_t m_lIF = 0;
    int32_t m_lIDP = 0;  // the frequency sign of reported frequencies and plans
    uint8_t m_bSSB = 0;
    uint8_t m_bIDP = 0;
    uint8_t binCtr = 1;
    uint8_t binDir = 1;
    // The firmware reports coarse bin results with their code phase.
    uint8_t smartBinning = 0;
    int8_t signedByte = -2;
    uint8_t flagE = 0;  // chip option
    uint8_t trackVariant = 0;
    uint8_t glonassCapable = 0;
    uint8_t flagG = 0;  // chip option
    uint8_t hahmMode = 0;
    uint8_t ecpuMode = 1;
    uint8_t byteAfterEcpuMode = 0;
    uint8_t lowPowerExtension = 0;  // flag B
    uint8_t lowPowerAllowed = 0;    // flag A
    uint8_t derivedFeature = 0;
    uint8_t externalRadio = 0;
    // Flag H: chip-wide commands and responses use base 63, registers base 62.
    uint8_t alternateType = 0;
    uint8_t flagC = 0;
    uint8_t flagD = 0;
    uint8_t externalLna = 0;
    uint8_t featureBit14 = 0;
    uint8_t lowerThresholds = 0;
    uint8_t featureOption = 0;
    uint32_t analogIfOutput = 0;
    uint16_t channelCount = 12;
    uint16_t maskCounts[2] = {};
    // First and second mask of GPS, SBAS, QZSS and GLONASS, in that order.
    uint32_t channelMasks[8] = {};
    uint32_t blankingType = 0;
    uint32_t blankingMonEnabled = 0;
    uint32_t blankingMonType = 0;
    uint32_t blankingPolarity = 0;
    uint32_t glonassBiasValid = 0;
    float glonassBiasBase = 0.0f;
    float glonassBiases[kGlonassChannels] = {};
    uint32_t ppsMode = 0;
    uint32_t ppsValue = 100;
    uint32_t syncInMode = 0;
    LxMeAuxEntry auxBlock[4] = {};
    LxMeAuxEntry auxRecord = {};
    uint32_t sbasEnabled = 1;
    double blankingRatio = 0.0;
    LxMeHeartbeatRec heartbeat;
    LxMePelsaReceiverParams* receiverParams = nullptr;
    // The clock term of the frequency-plan commands; set by the bring-up, not
    // part of the record.
    double clockRateTerm = 0.0;
    // Switches of the signal-processing tasks' correlator commands and noise
    // tables; set by the bring-up, not part of the record.
    uint8_t glonassWipeOff = 0;
    uint8_t altNoiseTable = 0;
    uint8_t suppressCmdBit21 = 0;
    uint8_t cmdBit31 = 0;
    // The CW test's radio set-up: the register initialisation on RF kinds 6,
    // 7 and 10, and the CW gain (0 = none). Not part of the record.
    uint8_t cwRegisterInit = 0;
    uint32_t cwGain = 0;

  private:
    const LxMeRefClockRow* FindRefClockRow() const;
    bool UsesMultiplierB() const { return rfKind == 7 || rfKind == 10; }
    void ComputeNcoTerms();
};
