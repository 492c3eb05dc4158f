/*
 * Keeps the engine's configuration as plain fields with working defaults, so the object can be
 * used before any setter has run. Host calls come in through virtual setters; many only store the
 * value, and the engine later reads it back through small getters. The platform-specific flags
 * share one word, psf_, from which single-bit getters pick their bit. Several values come with a
 * separate present, enabled or done flag, because their defaults alone cannot show whether
 * anything was supplied. Getters that return pointers or references expose the object's own
 * storage, so they must not outlive it.
 */
#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

// The engine's configuration. The engine creates it before loading and hands
// it to the host's OnStart, where the host fills it through the virtual
// setters. Values the host gives to the engine before loading are parked here
// and applied at load. It logs itself at load and travels as record 24.
class LxSettings : public LxSlogRecord {
  public:
    static constexpr uint32_t kRecordType = 24;
    static constexpr uint32_t kRecordVersion = 6;
    // The engine build these settings come from ("Build FCT").
    static constexpr uint32_t kBuildNumber = 156647;
    static constexpr uint32_t kRfTypes = 25;
    static constexpr uint32_t kFreqPlans = 49;
    // Excludes the terminator: name_ is declared one byte longer, 80 in all.
    static constexpr uint32_t kNameChars = 79;
    static constexpr uint32_t kDbgParams = 32;
    // The size of the whole buffer, unlike kNameChars, so a terminated name or value has room for
    // at most 15 characters.
    static constexpr uint32_t kDbgParamChars = 16;
    // Both ends and zero count: 7 negative channels, channel 0 and 6 positive ones make 14.
    static constexpr uint32_t kGlonassChannels = 14;  // channels -7..+6
    static constexpr uint32_t kMeParamBlockBytes = 32;
    // The mask is stored inside the object, so this size alone makes each LxSettings larger than 6
    // KB.
    static constexpr uint32_t kAidMaskBytes = 6280;
    static constexpr uint32_t kCpuProbeLabelChars = 79;
    // Keep this in step with the LxSet96 fields that hold the feature sets.
    static constexpr uint32_t kFeatureMembers = 96;
    static constexpr uint8_t kZoneDump = 14;

    // Platform-specific flag bits.
    static constexpr uint32_t kPsfSignalClassMask = 0x7;
    // A two-bit field at bits 3 and 4, not a single flag: flags of 0x10 give (0x10 & 0x18) >> 3 =
    // 2.
    static constexpr uint32_t kPsfClockClassMask = 0x18;
    static constexpr uint32_t kPsfLowerThresholds = 0x40;
    static constexpr uint32_t kPsfLargeClockOffset = 0x80;
    // Another two-bit field, at bits 8 and 9: flags of 0x200 give (0x200 & 0x300) >> 8 = 2.
    static constexpr uint32_t kPsfAnalogIfMask = 0x300;
    static constexpr uint32_t kPsfPedestrianVdr = 0x400;
    static constexpr uint32_t kPsfEarlyMeasurement = 0x800;
    static constexpr uint32_t kPsfBit12 = 0x1000;
    static constexpr uint32_t kPsfWideBinning = 0x2000;
    static constexpr uint32_t kPsfDerateTime = 0x4000;
    static constexpr uint32_t kPsfRecoverJobs = 0x10000;
    static constexpr uint32_t kPsfStrictAssert = 0x20000;
    static constexpr uint32_t kPsfNoRtiCallbacks = 0x40000;
    static constexpr uint32_t kPsfNoClamping = 0x80000;
    static constexpr uint32_t kPsfTiming = 0x100000;

    // The numbers are spelled out because clockKind_ and its getter carry the kind as a bare
    // uint32_t.
    enum ClockKind : uint32_t { kClockUnknown = 0, kClockOcxo = 1, kClockGsm = 2, kClockTcxo = 3 };

    // Member order matters: farStart_ is filled by position, the enable byte first and then the
    // four values.
    struct FarStart {
        uint8_t enable;
        uint32_t values[4];
    };
    // Also filled by position in pps_. The offset is the only signed member, so a negative one is
    // kept as given.
    struct PpsSettings {
        uint8_t enable;
        int32_t offset;
        uint32_t width;
        uint32_t maxUncertainty;
        uint32_t drift;
    };

    LxSettings();
    // Overrides a virtual base destructor, so deleting through an LxSlogRecord pointer destroys
    // the whole object.
    ~LxSettings() override = default;
    // With copying barred, and no move operations generated either, the object has to be passed by
    // reference or pointer, so a setter cannot change a stray copy by accident.
    LxSettings(const LxSettings&) = delete;
    LxSettings& operator=(const LxSettings&) = delete;

    // The host's setters.
    virtual void SetRfType(uint32_t type) { rfType_ = type; }
    // Plans 1..49 set the clocks; any other code asserts and is only stored.
    virtual void SetFreqPlan(uint32_t code);
    virtual void SetRfGainDb(int32_t db) { rfGainDb_ = db; }
    virtual void SetSignalOffsetDb(double db) { signalOffsetDb_ = db; }
    virtual void SetOptionA(uint8_t value) { optionA_ = value; }
    // Replaces only the first of the four values: SetLimitA(250) on a fresh object leaves 250,
    // 300, 500, 600.
    virtual void SetLimitA(uint16_t value) { fourValues_[0] = value; }
    virtual void SetMode3(uint32_t mode, uint8_t a, uint8_t b);
    // Only stores the mask. The serial-log flag does not follow until the mask is applied to
    // logging and lxslog_UpdateEnabled runs.
    virtual void SetLogFacMask(uint32_t mask) { logFacMask_ = mask; }
    virtual void SetLogPriMask(uint32_t mask) { logPriMask_ = mask; }
    virtual void SetDynMode(uint32_t mode) { dynMode_ = mode; }
    virtual void SetFeature(uint32_t index, bool on);
    // At most 79 characters are kept.
    virtual void SetName(const char* text);
    // Takes no argument, and the class has no setter that turns the pick off again.
    virtual void EnableRandomPick() { randomPickEnabled_ = 1; }
    virtual void SetFarStart(uint8_t enable, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    virtual void SetOptionB(uint32_t value) { optionB_ = value; }
    // Inputs the engine accepts and drops; 0x2000 ignores the orbit file.
    virtual void SetAsstFlags(uint32_t flags) { asstFlags_ = flags; }
    virtual void SetOptionC(uint8_t value) { optionC_ = value; }
    // 14 per-channel biases (channels -7..+6) and a value added to each.
    virtual void SetExtGlnsBias(const float* table, float common);
    virtual void SetOptionTriple(uint8_t a, uint8_t b, uint8_t c);
    virtual void SetPlatformSpecificFlag(uint32_t flags);
    virtual void SetOptionFlag() { optionFlag_ = 1; }
    virtual void SetOptionD(uint32_t value) { optionD_ = value; }
    virtual void SetWarmStandbyTimeoutsMs(uint32_t first, uint32_t second);
    virtual void SetPsfBit12(bool on);
    virtual void SetMeParamBlock(const uint8_t* block);
    virtual void SetMeParamA(uint8_t value) { meParamA_ = value; }
    virtual void SetMeParamB(uint16_t b, uint16_t c);
    // The new count; with all 32 taken the call asserts and stores nothing.
    virtual uint32_t AddDbgParam(const char* name, const char* value);
    // The caller supplies the array, which needs room for the four entries of fourValues_.
    virtual void GetFourValues(uint16_t* out) const;
    // Bit 17 is 0x20000: a word of 0x24000 gives true, while 0x4000 alone gives false.
    virtual bool GetPsfBit17() const { return (psf_ & kPsfStrictAssert) != 0; }
    virtual uint8_t GetOptionFlag() const { return optionFlag_; }

    // Record 24.
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    // An entry from LxSlogReader arrives with its cursor already past the version byte. The reader
    // reuses that entry for later lines, so whatever is to be kept must be copied out.
    int FromSlog(SysLogEntry& entry) override;

    // Engine side.
    const FarStart& GetFarStart() const { return farStart_; }
    // The present flag; copies the table and the common value when present.
    bool GetExtGlnsBias(float* table, float* common) const;
    uint32_t GetDynMode() const { return dynMode_; }
    // Reads the shared flag word rather than a separate field, so it cannot disagree with
    // GetPlatformSpecificFlag.
    bool GetPsfBit12() const { return (psf_ & kPsfBit12) != 0; }
    // Points into this object, at kMeParamBlockBytes bytes that are zero by default; a later
    // change of the block shows through the same pointer.
    const uint8_t* GetMeParamBlock() const { return meParamBlock_; }
    uint8_t GetMeParamA() const { return meParamA_; }
    uint16_t GetMeParamB() const { return meParamB_; }
    uint16_t GetMeParamC() const { return meParamC_; }
    // False after the assertion for an index not below the count.
    bool GetDbgParam(uint32_t index, const char** name, const char** value) const;
    // Valid indexes for GetDbgParam run from 0 to this count minus 1.
    uint32_t GetDbgParamCount() const { return dbgParamCount_; }
    // The chip model expected for the RF type; 0 without a chip.
    uint32_t GetAsicModel() const;
    void SetUsableSvs(const LxSet96& svs);
    void SetMeChannelCount(uint32_t count) { meChannelCount_ = count; }
    void SetOnChipPositioning(uint8_t capability) { onChipPositioning_ = capability; }
    // The host runs the engine without a receiver chip.
    // Virtual so that a recording wrapper handed to the host sees it too.
    virtual void SetNoChip() { noChip_ = 1; }
    uint8_t GetNoChip() const { return noChip_; }
    // Test support: picks an SV pair and a magnitude once, seeded by the time.
    void RandomPick(uint32_t gpsMs, uint16_t week);
    void Dump() const;
    void FirstLoad();

    // Values parked until the engine is loaded.
    void SetPowerSave(uint8_t on) { powerSave_ = on; }
    uint8_t GetPowerSave() const { return powerSave_; }
    // Replaces all five members together. To change one, copy the result of GetPpsSettings, alter
    // the copy and pass it back.
    void SetPpsSettings(const PpsSettings& pps) { pps_ = pps; }
    const PpsSettings& GetPpsSettings() const { return pps_; }
    void SetFlightMode(uint8_t on) { flightMode_ = on; }
    uint8_t GetFlightMode() const { return flightMode_; }
    // False (nothing stored) for a block longer than the aid mask.
    bool SetAidMask(const uint8_t* block, uint32_t length);
    // The mask buffer starts zeroed, so its content cannot tell a parked all-zero mask from no
    // mask; this flag can.
    bool HasAidMask() const { return aidMaskPresent_ != 0; }
    // Never null, even when no mask was stored, so ask HasAidMask first.
    const uint8_t* GetAidMask() const { return aidMask_; }
    void SetCpuProbe(uint16_t count, const char* label);
    uint16_t GetCpuProbeCount() const { return cpuProbeCount_; }
    const char* GetCpuProbeLabel() const { return cpuProbeLabel_; }

    uint32_t GetFreqPlan() const { return freqPlan_; }
    uint8_t GetRecordFlagA() const { return recordFlags_[0]; }
    uint8_t GetRecordFlagB() const { return recordFlags_[1]; }
    // Returns the field, for which kBuildNumber is only the starting value.
    uint32_t GetBuildNumber() const { return buildNumber_; }
    uint32_t GetPlatformSpecificFlag() const { return psf_; }
    uint32_t GetRecordFlag() const { return recordFlag_; }
    uint32_t GetRfType() const { return rfType_; }
    int32_t GetRfGainDb() const { return rfGainDb_; }
    uint32_t GetClockKind() const { return clockKind_; }
    uint32_t GetClockAHz() const { return clockAHz_; }
    double GetClockAUncertainty() const { return clockAUncertainty_; }
    uint32_t GetClockBHz() const { return clockBHz_; }
    double GetClockBUncertainty() const { return clockBUncertainty_; }
    // Check this before using clock B: its rate and uncertainty have non-zero defaults even when
    // there is only one clock.
    uint8_t HasTwoClocks() const { return twoClocks_; }
    uint16_t GetU16Value() const { return u16Value_; }
    uint32_t GetLogFacMask() const { return logFacMask_; }
    uint32_t GetLogPriMask() const { return logPriMask_; }
    const LxSet96& GetEnabledFeatures() const { return enabledFeatures_; }
    const LxSet96& GetConfiguredFeatures() const { return configuredFeatures_; }
    bool IsFeatureEnabled(uint32_t index) const;
    const LxSet96& GetUsableSvs() const { return usableSvs_; }
    uint8_t HasGps() const { return hasGps_; }
    uint8_t HasSbas() const { return hasSbas_; }
    uint8_t HasGlonass() const { return hasGlonass_; }
    uint8_t HasQzss() const { return hasQzss_; }
    uint32_t GetMeChannelCount() const { return meChannelCount_; }
    uint8_t GetOnChipPositioning() const { return onChipPositioning_; }
    uint8_t GetOptionA() const { return optionA_; }
    const char* GetName() const { return name_; }
    uint32_t GetOptionB() const { return optionB_; }
    uint32_t GetAsstFlags() const { return asstFlags_; }
    uint8_t GetOptionC() const { return optionC_; }
    const uint8_t* GetOptionTriple() const { return optionTriple_; }
    uint32_t GetOptionD() const { return optionD_; }
    uint32_t GetWarmStandbyFirstMs() const { return warmStandbyMs_[0]; }
    uint32_t GetWarmStandbySecondMs() const { return warmStandbyMs_[1]; }
    uint8_t IsRandomPickEnabled() const { return randomPickEnabled_; }
    uint16_t GetRandomPickSvA() const { return randomPickSvs_[0]; }
    uint16_t GetRandomPickSvB() const { return randomPickSvs_[1]; }
    uint32_t GetRandomPickMagnitude() const { return randomPickMagnitude_; }
    double GetPsfClockFactor() const { return psfClockFactor_; }
    double GetSignalOffsetDb() const { return signalOffsetDb_; }
    uint32_t GetMode3() const { return mode3_; }
    uint8_t GetMode3A() const { return mode3A_; }
    uint8_t GetMode3B() const { return mode3B_; }

  private:
    // The default lies inside the 1 to 49 range that SetFreqPlan accepts, so 0 never stands for a
    // plan not yet chosen.
    uint32_t freqPlan_ = 1;
    uint32_t dynMode_ = 0;
    uint8_t recordFlags_[2] = {1, 1};
    uint32_t buildNumber_ = kBuildNumber;
    uint32_t psf_ = 0;
    uint32_t recordFlag_ = 0;
    uint32_t rfType_ = 0;
    int32_t rfGainDb_ = 0;
    uint32_t clockKind_ = kClockUnknown;
    uint32_t clockAHz_ = 10000000;
    double clockAUncertainty_ = 2e-6;
    uint32_t clockBHz_ = 10000000;
    double clockBUncertainty_ = 1e-7;
    uint8_t twoClocks_ = 0;
    uint16_t u16Value_ = 2000;
    // Binary 101: bits 0 and 2 are set until the host passes another mask.
    uint32_t logFacMask_ = 5;
    // The low eight bits are set, the higher ones clear.
    uint32_t logPriMask_ = 255;
    // The three sets have no initialiser here, unlike the fields around them, and so depend on
    // LxSet96's own default construction.
    LxSet96 enabledFeatures_;
    LxSet96 configuredFeatures_;
    LxSet96 usableSvs_;
    uint8_t hasGps_ = 0;
    uint8_t hasSbas_ = 0;
    uint8_t hasGlonass_ = 0;
    uint8_t hasQzss_ = 0;
    uint32_t meChannelCount_ = 0;
    uint8_t onChipPositioning_ = 0;
    uint8_t noChip_ = 0;
    uint8_t optionA_ = 0;
    // Zero-filled, so the name reads as an empty string until one is set.
    char name_[kNameChars + 1] = {};
    // Enabled from the start, with usable values, so a host that never calls SetFarStart still
    // gets it.
    FarStart farStart_ = {1, {10800, 180, 45, 4}};
    uint32_t optionB_ = 0;
    uint32_t asstFlags_ = 0;
    uint8_t optionC_ = 0;
    uint8_t optionTriple_[3] = {0, 0, 0};
    uint32_t optionD_ = 16000;
    uint32_t warmStandbyMs_[2] = {0, 0};
    uint8_t randomPickEnabled_ = 0;
    uint16_t randomPickSvs_[2] = {0, 0};
    uint32_t randomPickMagnitude_ = 0;
    // Separate from randomPickEnabled_: that one records the request, this one that the pick was
    // made, which is what keeps it to a single pick.
    uint8_t randomPickDone_ = 0;
    uint8_t optionFlag_ = 0;
    // Neutral as a multiplier, so it changes nothing by default.
    double psfClockFactor_ = 1.0;
    double signalOffsetDb_ = 0.0;
    // Needed because zero is a legitimate bias, so a zeroed table does not mean that none was
    // given.
    uint32_t extGlnsBiasPresent_ = 0;
    float extGlnsBiasCommon_ = 0.0f;
    float extGlnsBias_[kGlonassChannels] = {};
    uint8_t meParamBlock_[kMeParamBlockBytes] = {};
    uint8_t meParamA_ = 0;
    uint16_t fourValues_[4] = {300, 300, 500, 600};
    uint16_t meParamB_ = 0;
    uint16_t meParamC_ = 0;
    uint32_t mode3_ = 1;
    uint8_t mode3A_ = 17;
    uint8_t mode3B_ = 19;
    // Runs parallel to dbgParamValues_: the name and value of one parameter share an index, and
    // only entries below dbgParamCount_ are in use.
    char dbgParamNames_[kDbgParams][kDbgParamChars] = {};
    char dbgParamValues_[kDbgParams][kDbgParamChars] = {};
    uint32_t dbgParamCount_ = 0;
    uint8_t powerSave_ = 0;
    // In declaration order: enable, offset, width, maxUncertainty, drift.
    PpsSettings pps_ = {0, 0, 0, 0, 0};
    uint8_t flightMode_ = 0;
    uint8_t aidMaskPresent_ = 0;
    uint8_t aidMask_[kAidMaskBytes] = {};
    uint16_t cpuProbeCount_ = 0;
    // Starts with a readable label, so an empty string is not the sign of an unset probe.
    char cpuProbeLabel_[kCpuProbeLabelChars + 1] = "untitled";
};
