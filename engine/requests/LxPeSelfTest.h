/*
 * Keeps the state of a statistics run inside one object: the accumulators, the ring of lines and
 * the outcome flags are fixed-size members, so their storage is set at compile time. Engine events
 * come in through the On methods and finished lines through ProcessLine, while the accessors
 * expose statistics and outcome flags. A slot's statistics are addressed by a flat index, which
 * the static slot helpers tie to seven coordinates and to a text name. The components it works
 * with are borrowed through the pointers given at construction.
 */
#pragma once

#include <cstdint>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPeSatAidList.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSettings.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/requests/LxPeFixReport.h"
#include "engine/requests/LxPeMsmtMgr.h"

class LxPosEng;

// The statistics self-test: turns the engine's own events into one-letter CSV
// lines for the host, digests them into statistics of measurement, aiding and
// position quality, and, when the host supplies expected lines, checks the
// run against them. The engine's own behaviour does not depend on it.
class LxPeSelfTest {
  public:
    // These enums are unscoped, so their values convert to the uint32_t that the helpers take, and
    // their names share the class scope and must stay unique across the enums. In each, the NUM_
    // entry equals the number of real values before it (11 here), so new values belong ahead of
    // it.
    enum Variable : uint32_t {
        AID_FRQ,
        AID_RNG,
        MES_BIT,
        MES_FRQ,
        MES_NRG,
        MES_RNG,
        MES_TIM,
        SAT_POS,
        USR_DIR,
        USR_POS,
        USR_SPD,
        NUM_VARIABLES,
        INVALID_VARIABLE
    };
    enum Statistic : uint32_t { ACTUAL, NORMAL, NUM_STATISTICS, INVALID_STATISTIC };
    enum System : uint32_t { GLN, GPS, SBS, QZS, NUM_SYSTEMS, INVALID_SYSTEM };
    enum Source : uint32_t {
        ALMANAC,
        BRDCAST,
        NETWORK,
        PREDCLT,
        PREDSRV,
        NUM_SOURCES,
        INVALID_SOURCE
    };
    enum Multipath : uint32_t {
        NOT_FOUND,
        BELOW_05M,
        BELOW_43M,
        ABOVE_43M,
        CORRECTED,
        NUM_MULTIPATH,
        INVALID_MULTIPATH
    };
    // The values double as array indices: FRAME_ERROR_TIME is 3 and so owns ratioNumerators_[3]
    // and ratioDenominators_[3]. Both arrays are sized by NUM_RATIOS and grow with the enum.
    enum Ratio : uint32_t {
        AIDING_FOR_VISIBLE,
        SATPOS_FOR_VISIBLE,
        SATPOS_FROM_SERVER,
        FRAME_ERROR_TIME,
        FRAME_ERROR_WORD,
        FLAGGED_ANY_BAD,
        FLAGGED_ALL_GOOD,
        FLAGGED_FRQ_BAD,
        FLAGGED_FRQ_GOOD,
        FLAGGED_RNG_BAD,
        FLAGGED_RNG_GOOD,
        MEAS_UNEXPECTED,
        POSITION_OUTAGE,
        NUM_RATIOS,
        INVALID_RATIO
    };
    enum Other : uint32_t {
        POSITION_YIELD,
        MEASUREMENTS,
        EPHEMERIS_DECODING,
        NUM_OTHERS,
        INVALID_OTHER
    };
    enum Parameter : uint32_t { BAD_MEAS, IGNORE_MEAS, NUM_PARAMETERS, INVALID_PARAMETER };

    // Valid slot indices run from 0 to 555. Indices are signed elsewhere so that -1 can stand for
    // no slot, as ParseSlotName returns it.
    static constexpr uint32_t kSlots = 556;
    static constexpr int kFormatVersion = 5;
    // A terminated line therefore holds at most 511 characters.
    static constexpr uint32_t kLineBytes = 512;
    static constexpr uint32_t kRingLines = 512;
    static constexpr uint32_t kMaxReadsWithoutFormat = 1000;
    static constexpr uint32_t kResidualKinds = 7;
    static constexpr uint32_t kMaxResiduals = 24;
    static constexpr uint32_t kHistogramBins = 25;
    static constexpr uint32_t kSvIds = 70;
    static constexpr uint32_t kStopCause = 4;
    // The key of the host's string input and output.
    static constexpr uint32_t kStringKey = 0;

    struct SlotStats {
        double largest;
        uint32_t count;
        double mean;
        double m2;
    };
    // One block exists per Parameter value, held in params_. ClassifyMeas and IsExcluded receive
    // the block as an argument because they are static and have no access to a run's members.
    struct MeasParams {
        double a;
        double b;
        uint32_t requiredFlags;
        uint32_t excludingFlags;
        uint32_t multipathLimit;
    };
    // The fields follow the argument order of SlotIndex, and SlotFields fills them from an index.
    // All seven share one type, so the compiler will not notice two swapped arguments; keep the
    // order the same in both places.
    struct SlotCoordinates {
        uint32_t variable;
        uint32_t statistic;
        uint32_t system;
        uint32_t sourceA;
        uint32_t sourceB;
        uint32_t multipathA;
        uint32_t multipathB;
    };

    // A failed run records stop cause 4 with the position engine, when given.
    LxPeSelfTest(LxPosEng* owner, LxHostServices* host, LxPeSatPosMgr* satPos,
                 const LxPeAsstMgr* asstMgr, const LxPeAsstPosMgr* asstPos,
                 const LxPeTimeManager* timeManager, const LxPeSatAidList* aidList,
                 const LxSettings* settings);
    // A copy would duplicate the whole ring and split one run's counters between two objects that
    // share the same host and engine pointers.
    LxPeSelfTest(const LxPeSelfTest&) = delete;
    LxPeSelfTest& operator=(const LxPeSelfTest&) = delete;

    void OnPosition(const LxPeFixReport& report);
    void OnGpsSubframe(const LxMeSubFrame& subframe);
    // flags: bit 0 clear for a message to record.
    void OnSbasMessage(uint16_t svId, uint8_t flags, uint32_t timeMs, const uint32_t words[8]);
    // The measurement engine's message: its flag byte, its time (ms) and its
    // 32 bytes as eight words, most significant byte first.
    void OnSbasMessage(const LxMeSbasMsg& message);
    // flags: bit 0 asks for the time to be taken from the SV's measurement.
    void OnGlnsString(uint16_t svId, uint32_t flags, uint32_t timeMs, uint16_t stamp,
                      const uint32_t words[3], const LxPeMsmtMgr& msmtMgr);
    void OnMeasurements(const LxPeMsmtMgr& msmtMgr);
    void WriteReport();

    // One produced line (also an expected line's twin) through the statistics.
    void ProcessLine(const char* line);

    static int32_t SlotIndex(uint32_t variable, uint32_t statistic, uint32_t system,
                             uint32_t sourceA, uint32_t sourceB, uint32_t multipathA,
                             uint32_t multipathB);
    static bool SlotFields(int32_t index, SlotCoordinates* out);
    static void SlotName(int32_t index, char* text, uint32_t size);
    // The slot of a name, or -1.
    static int32_t ParseSlotName(const char* name);
    static int64_t RoundHalfDown(double value);
    // Reports the multipath and the value verdicts separately through the two output pointers,
    // where IsExcluded takes the same inputs and gives a single answer.
    static void ClassifyMeas(const MeasParams& block, uint32_t flags, uint32_t multipathA,
                             uint32_t multipathB, uint32_t kind, double value, bool* multipathHit,
                             bool* valueHit);
    static bool IsExcluded(const MeasParams& block, uint32_t flags, uint32_t multipathA,
                           uint32_t multipathB, uint32_t kind, double value);

    static const char* VariableName(uint32_t v);
    static const char* StatisticName(uint32_t v);
    static const char* SystemName(uint32_t v);
    static const char* SourceName(uint32_t v);
    static const char* MultipathName(uint32_t v);
    static const char* RatioName(uint32_t v);
    static const char* OtherName(uint32_t v);
    static const char* ParameterName(uint32_t v);
    static uint32_t ParseVariable(const char* text);
    static uint32_t ParseStatistic(const char* text);
    static uint32_t ParseSystem(const char* text);
    static uint32_t ParseSource(const char* text);
    static uint32_t ParseMultipath(const char* text);
    static uint32_t ParseRatio(const char* text);
    static uint32_t ParseOther(const char* text);
    static uint32_t ParseParameter(const char* text);

    // The result is a reference rather than a copy, so a caller that needs a snapshot must copy it
    // before feeding in more events.
    const SlotStats& Slot(int32_t index) const;
    bool RunPassed() const { return runPassed_ != 0; }
    bool WriteFailed() const { return writeFailed_ != 0; }
    bool ExpectationsLoaded() const { return expectationsLoaded_ != 0; }
    bool FormatAccepted() const { return formatAccepted_ != 0; }
    uint32_t ValidPositions() const { return validPositions_; }
    // Bins 0 to 24 are real; 25 and above read as zero instead of running past the array.
    uint32_t HistogramCount(uint32_t n) const { return n < kHistogramBins ? histogram_[n] : 0; }
    // The mask keeps the index inside the two-entry array: 0 selects BAD_MEAS and 1 selects
    // IGNORE_MEAS, while 2 wraps to 0. It depends on NUM_PARAMETERS being 2, so a third parameter
    // needs a different bound.
    const MeasParams& Params(uint32_t parameter) const { return params_[parameter & 1]; }
    uint32_t FirstDecodeS(uint16_t svId) const;

  private:
    struct TimeFields {
        uint32_t week;
        uint32_t msOfWeek;
        uint32_t subMsNs;
        uint32_t uncUs;
    };
    struct Residual {
        double value;
        uint32_t system;
        uint32_t multipath;
        uint32_t flags;
    };
    // Capacity is fixed at 24 entries, and one list exists for each of the seven kinds, giving
    // room for 168 residuals in total.
    struct ResidualList {
        uint32_t count;
        Residual entries[kMaxResiduals];
    };

    bool GetTimeFields(uint32_t lms, TimeFields* out);
    // The variable arguments are not converted to what the format expects, so each must match its
    // specifier in width and signedness; a float arrives as a double.
    void Emit(const char* format, ...);
    void AddSample(int32_t slot, double value);
    void AddResidual(uint32_t kind, double value, uint32_t system, uint32_t multipath,
                     uint32_t flags);
    void AddMedianResiduals();
    void Finding(const char* format, ...);
    // Expected lines.
    bool ReadExpectedLine();
    void FillRing();
    void TakeParameterLine(const char* line);
    void MatchThreshold(const char* line);
    void CompareLines(const char* own, const char* expected);
    void WriteGpsLikeB(uint16_t svId, uint32_t towS, const uint32_t* words, uint32_t count,
                       const TimeFields& t);

    // These raw pointers are not owned: the class declares no destructor, so nothing is freed with
    // it, and the objects must outlive their use here. The const ones can only be read through.
    LxPosEng* owner_;
    LxHostServices* host_;
    LxPeSatPosMgr* satPos_;
    const LxPeAsstMgr* asstMgr_;
    const LxPeAsstPosMgr* asstPos_;
    const LxPeTimeManager* timeManager_;
    const LxPeSatAidList* aidList_;
    const LxSettings* settings_;

    SlotStats slots_[kSlots];
    uint32_t ratioNumerators_[NUM_RATIOS];
    uint32_t ratioDenominators_[NUM_RATIOS];
    uint32_t histogram_[kHistogramBins];
    // Indexed by SV id, so only ids 0 to 69 fit, although the event methods accept any uint16_t.
    uint32_t firstDecodeS_[kSvIds];
    uint32_t validPositions_;
    MeasParams params_[NUM_PARAMETERS];
    ResidualList residuals_[kResidualKinds];
    // The ring takes 512 x 512 = 262,144 bytes inside the object, which makes an instance too
    // large for a small stack. ringUsed_ has one byte for each line here.
    char ring_[kRingLines][kLineBytes];
    uint8_t ringUsed_[kRingLines];
    uint32_t ringWrite_;
    uint32_t ringFill_;
    uint32_t ringOldest_;
    char line_[kLineBytes];
    uint32_t initialWeek_;
    uint32_t initialMs_;
    uint8_t initialSet_;
    uint8_t writeFailed_;
    uint8_t expectationsLoaded_;
    uint8_t formatAccepted_;
    uint8_t runPassed_;
    uint8_t initialWritten_;
    uint8_t hostExhausted_;
    uint8_t causeRecorded_;
    uint32_t unformattedReads_;
    uint32_t expectedThresholds_;
    uint32_t checkedThresholds_;
    LxSet96 belowHorizon_;
    float glnsBias_[LxSettings::kGlonassChannels];
    float glnsBiasCommon_;
};
