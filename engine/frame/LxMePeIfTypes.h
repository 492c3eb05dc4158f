#pragma once

#include <cstdint>

#include "engine/frame/LxGnssSet.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

// Value records exchanged between the position engine and the measurement
// engine. They hold no pointers to other objects and are copied field by
// field; the receiver copies what it keeps.

// SV id of a measurement slot that holds no measurement.
constexpr uint16_t LX_ME_NO_SV = 4095;

struct LxMeSigAidEntry {
    uint16_t svId = 0;
    uint16_t flags = 0;
    void Assign(const LxMeSigAidEntry& other) { *this = other; }
};

// Signal-aiding list: the SVs the measurement engine searches for or keeps in
// track, in list order. Serial-log record 20.
class LxMeSigAid : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 20;
    static constexpr uint32_t kCurrentVersion = 3;
    static constexpr uint16_t kMaxEntries = 64;

    LxMeSigAid() = default;
    LxMeSigAid(const LxMeSigAid& other) : LxSlogRecord() { Assign(other); }
    LxMeSigAid& operator=(const LxMeSigAid& other) {
        Assign(other);
        return *this;
    }
    static LxMeSigAid LxMeSigAidCopy(const LxMeSigAid& other) { return other; }
    void Assign(const LxMeSigAid& other);

    // 0 when nothing was written (no destination and serial logging off).
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;
    // Log lines of the list at a zone; the detailed form sorts the SVs by
    // constellation and prints their flag letters.
    static void Dump(const LxMeSigAid& list, uint8_t zone, bool detailed);

    uint32_t lms = 0;
    uint16_t count = 0;
    LxMeSigAidEntry entries[kMaxEntries];
};

// One satellite's aiding.
struct LxMeSatAid {
    // Aiding source when none applies.
    static constexpr uint32_t kSourceNone = 4;

    void Assign(const LxMeSatAid& other) { *this = other; }
    void Copy(const LxMeSatAid& other) { *this = other; }

    uint8_t svId = 0;  // 0: free entry
    LxGnssSvId gnssId = {LX_GNSS_NONE, 0};
    uint32_t ageMs = 0;
    LxSet32 statusFlags;
    double rxTimeOffsetS = 0.0;
    double rxTimeOffsetUncS = 0.0;
    double doppler = 0.0;  // fraction of the carrier
    double dopplerUnc = 0.0;
    double dopplerRate = 0.0;  // fraction per second
    uint16_t azimuthDeg = 0;
    int16_t elevationDeg = 0;
    uint32_t source = kSourceNone;
};

// The satellite-aiding set: a header and 36 entries (SV id 0 = free). Its
// serial-log form belongs to the measurement engine's aiding manager.
struct LxMeSatAidSet {
    static constexpr uint32_t kMaxEntries = 36;
    static constexpr double kUnknownWeekTimeUncS = 604800.0;
    static constexpr double kUnknownDayTimeUncS = 86400.0;

    static LxMeSatAidSet LxMeSatAidSetCopy(const LxMeSatAidSet& other) { return other; }
    void Assign(const LxMeSatAidSet& other) {
        weekTimeS = other.weekTimeS;
        weekTimeUncS = other.weekTimeUncS;
        dayTimeS = other.dayTimeS;
        dayTimeUncS = other.dayTimeUncS;
        refLms = other.refLms;
        for (uint32_t i = 0; i < kMaxEntries; ++i) {
            entries[i].Copy(other.entries[i]);
        }
    }

    double weekTimeS = 0.0;
    double weekTimeUncS = kUnknownWeekTimeUncS;
    double dayTimeS = 0.0;
    double dayTimeUncS = kUnknownDayTimeUncS;
    uint32_t refLms = 0;
    LxMeSatAid entries[kMaxEntries];
};

// Data-bit aiding for one SV. Serial-log record 73.
class LxMeBitAid : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 73;
    static constexpr uint32_t kCurrentVersion = 1;
    static constexpr uint8_t kMaxWords = 20;
    // Bit 30 of a word: the word cannot be predicted.
    static constexpr uint32_t kWordNotPredictable = 1u << 30;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    // 0 when nothing was written.
    int ToSlogIfEnabled(LxSlogSink* destination, uint32_t version);
    int FromSlog(SysLogEntry& entry) override;

    uint8_t wordCount = 0;
    int16_t svId = 0;
    LxSet96 svSet;        // not serialised
    uint32_t timeMs = 0;  // GPS millisecond of week of the first word
    uint32_t words[kMaxWords] = {};
};

// One satellite's measurement of an epoch.
struct LxMeSigMeas {
    // Flag members.
    static constexpr uint32_t kCodePeakValid = 1;
    static constexpr uint32_t kBitSynced = 2;
    static constexpr uint32_t kBitUsableForTiming = 3;
    static constexpr uint32_t kFrameSynced = 4;
    static constexpr uint32_t kSystemTimeValid = 5;
    static constexpr uint32_t kCarrierUnusable = 6;
    static constexpr uint32_t kPassedThrough = 7;
    static constexpr uint32_t kEpochCountValid = 8;
    static constexpr uint32_t kSignalStrengthValid = 9;
    static constexpr uint32_t kPropagated = 10;
    static constexpr uint32_t kCrossCorrelation = 11;
    static constexpr uint32_t kCarrierValid = 12;
    static constexpr uint32_t kPlaceholder = 13;
    static constexpr uint32_t kCnoValid = 14;

    static constexpr double kResetPrSigmaS = 604800.0;
    static constexpr double kResetDopplerSigma = 1e-4;
    static constexpr double kResetCarrierValue = 3.4028234663852886e38;

    LxMeSigMeas() { Reset(LX_ME_NO_SV); }
    // Inline: every epoch resets its two dozen records, and a record reset as
    // it is built needs no second clearing of its sets.
    void Reset(uint16_t id) {
        svId = id;
        secondId = 65535;
        statusFlags.Clear();
        trackingState = 0;
        accumulationCount = 0;
        accumulationValue = 0;
        signalStrengthDbm = 0.0f;
        transmitTimeS = 0.0;
        transmitValue = 0;
        meTerms[0] = 0.0;
        meTerms[1] = 0.0;
        prSigmaS = kResetPrSigmaS;
        carrierPhaseM = 0.0;
        carrierValue = kResetCarrierValue;
        doppler = 0.0;
        dopplerSigma = kResetDopplerSigma;
        dopplerValue = 0;
        svSet.Clear();
        meByte = 0;
        rawSignalLevel = 0.0f;
        measurementMode = 0;
    }
    void Assign(const LxMeSigMeas& other) { *this = other; }
    bool Has(uint32_t flag) const { return statusFlags.IsNotMember(flag) == 0; }

    // In the measurement engine's terms: secondId is the channel,
    // trackingState the multipath status, accumulationCount and
    // accumulationValue the epoch and sync epoch counts, transmitTimeS the
    // received system time, prSigmaS the code-phase uncertainty, carrierValue
    // the carrier-phase uncertainty, dopplerValue the propagation counter in
    // ms, meByte the channel value and rawSignalLevel the C/N0.
    uint16_t svId;
    uint16_t secondId;
    LxSet32 statusFlags;
    int32_t trackingState;
    uint32_t accumulationCount;
    uint32_t accumulationValue;
    float signalStrengthDbm;
    double transmitTimeS;
    uint32_t transmitValue;  // not serialised
    double meTerms[2];       // not serialised
    double prSigmaS;
    double carrierPhaseM;
    double carrierValue;
    double doppler;  // fraction of the carrier
    double dopplerSigma;
    int32_t dopplerValue;
    LxSet96 svSet;
    uint8_t meByte;  // not serialised
    float rawSignalLevel;
    // 1 for a measurement of a channel in its normal tracking mode; not
    // serialised.
    uint32_t measurementMode;
};

struct LxMeMsmtSetInfo {
    void Clear() { *this = LxMeMsmtSetInfo(); }
    void Assign(const LxMeMsmtSetInfo& other) { *this = other; }

    uint16_t values[5] = {};
    uint32_t word = 0;
};

// One measurement epoch: read in order up to the first measurement with SV id
// 4095. Serial-log record 14, written only.
struct LxMeMsmtSet {
    static constexpr uint32_t kType = 14;
    static constexpr uint32_t kCurrentVersion = 7;
    static constexpr uint32_t kMaxMeas = 24;

    // Every record resets itself on construction and the header takes its
    // member defaults: the state Init() and Clear() give, without resetting
    // each record twice more.
    LxMeMsmtSet() = default;
    void Init();
    void Clear();
    void Assign(const LxMeMsmtSet& other) { *this = other; }
    void ToSlog(LxSlogSink* destination, uint32_t version) const;

    uint32_t lms = 0;
    int16_t rfValue = 0;
    int16_t rValue = 0;
    int16_t value = 0;
    int16_t sValue = 0;
    int16_t measValue = 0;
    float pwrValue = 0.0f;
    LxMeSigMeas meas[kMaxMeas];
};

// A decoded navigation subframe. Its serial-log form belongs to the
// measurement engine's frame manager.
struct LxMeSubFrame {
    uint16_t svId = 0;
    uint8_t subframeId = 0;
    uint32_t towS = 0;
    uint32_t words[10] = {};
};

struct LxMeSbasMsg {
    void Clear() { *this = LxMeSbasMsg(); }

    uint16_t svId = 0;
    uint8_t messageId = 0;
    uint32_t value0 = 0;
    uint8_t value1 = 0;
    uint32_t value2 = 0;
    uint8_t bytes[32] = {};
};

struct LxMeMsmtFlags {
    void Clear() { *this = LxMeMsmtFlags(); }

    uint16_t value0 = 0;
    uint32_t value1 = 0;
    uint16_t value2 = 0;
    uint8_t bytes[16] = {};
};

// Time-mark decode information. Serial-log record 19.
class LxMeTmDecodeInfo : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 19;
    static constexpr uint32_t kCurrentVersion = 1;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    uint16_t value0 = 0;
    uint8_t value1 = 0;
    uint16_t value2 = 0;
    uint32_t value3 = 0;
    uint16_t value4 = 0;
    uint32_t values[3] = {};
    double timeS = 0.0;
};

// The measurement engine's status block.
struct LxMeStatus {
    void Clear() { *this = LxMeStatus(); }
    void Assign(const LxMeStatus& other) { *this = other; }

    uint32_t values0[2] = {};
    uint32_t activity[2] = {};
    uint32_t errorCounters[4] = {};
    uint32_t txCounter = 0;
    uint32_t rxCounter = 0;
    uint32_t latencyHistogram[9] = {};
    double rtcValue = 0.0;
    uint32_t values1[2] = {};
    uint32_t value2 = 0;
    uint8_t byte0 = 0;
    uint8_t statusByte = 0;
    uint16_t value3 = 0;
    uint8_t bytes[96] = {};
    uint32_t wordCounts[15] = {};
    uint32_t wordErrorCounts[15] = {};
};

// The measurement engine's capabilities.
struct LxMeCaps {
    static constexpr uint32_t kIcBiasChannels = 14;

    void Clear() { *this = LxMeCaps(); }
    void Assign(const LxMeCaps& other) { *this = other; }

    uint16_t channelCount = 0;
    uint16_t constellationMask = 0;  // 1 GPS, 2 SBAS, 4 GLONASS, 8 QZSS
    float commonBias = 0.0f;
    float icBias[kIcBiasChannels] = {};  // GLONASS channels -7..+6
    uint8_t onChipPositioning = 0;       // not serialised
};

// The capabilities as serial-log record 25 (tag "AC").
class LxMeCapsRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 25;
    static constexpr uint32_t kCurrentVersion = 1;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    LxMeCaps caps;
};
