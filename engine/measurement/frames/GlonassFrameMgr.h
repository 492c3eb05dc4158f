/*
 * Keeps the string synchronisation of one satellite, fed with paired FLL and PLL blocks of
 * navigation bits. Update and both search methods take the two blocks together, while StoreSymbols
 * and the wiped-off string search work on one block and one SideState, so each loop gathers
 * symbols apart from the other. Both sides and the common sync, time and confirmation flags sit in
 * area_, which the const queries can read but not change.
 */
#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxPeIf.h"
#include "engine/measurement/frames/LxMeFrameObserver.h"
#include "engine/measurement/frames/LxMeNavBitBlock.h"

class LxMeWinMgr;

// String and time-mark synchronisation of one GLONASS satellite: finds the
// time mark in the 10-ms symbols, then assembles the 100-bit strings from
// wiped-off 20-ms bits, checks them with the Hamming code, decodes the time
// of day from string 1 and hands every good string to the position engine.
class GlonassFrameMgr : public LxPatchBase {
  public:
    static constexpr uint32_t kStringEpochs = 2000;
    static constexpr uint32_t kSymbolEpochs = 10;
    static constexpr uint32_t kBitEpochs = 20;
    static constexpr uint32_t kStringSymbols = 200;
    // Equals the 8 x 32 bits of SideState::symbols and quality, so raising it means enlarging
    // those arrays; 256 symbols cover one full string of 200 with 56 to spare.
    static constexpr uint32_t kMaxHistory = 256;
    static constexpr uint32_t kDayMs = 86400000;
    static constexpr uint32_t kThreeHoursMs = 10800000;
    static constexpr uint32_t kTimeMarkPattern = 0x0722BDA6;
    // Derived as kTimeMarkPattern ^ (kTimeMarkPattern >> 1): 0x0722BDA6 ^ 0x03915ED3 = 0x04B3E375.
    // A set bit marks two neighbouring symbols that differ, so both constants must change
    // together.
    static constexpr uint32_t kTimeMarkTransitions = 0x04B3E375;

    struct WipeOffAiding {
        uint32_t symbols[5] = {};
        uint8_t meanderPhase = 0;
        uint8_t syncfound = 0;
        uint8_t symbolPosition = 0;
    };

    struct SideState {
        // Sixteen bits wide because a full history of 256 does not fit in a uint8_t.
        uint16_t symbolCount = 0;
        uint32_t epoch = 0;
        uint32_t symbols[8] = {};
        uint32_t quality[8] = {};
        // Four words give 128 bits, enough for the 100 bits of a string.
        uint32_t stringData[4] = {};
        uint32_t stringPresence[4] = {};
        uint8_t stringPosition = 0;
        uint8_t timeMarkCheck = 0;
        uint8_t tooManyTransitions = 0;
        uint8_t pairState = 0;
        int32_t transitionSum = 0;
        int32_t transitionCount = 0;
    };

    struct GlonassSearchState {
        SideState fll;
        SideState pll;
        uint8_t syncfound = 0;
        uint8_t timefound = 0;
        uint8_t confirmed = 0;
        uint8_t tmDecoded = 0;
        uint32_t syncEpoch = 0;
        uint32_t systemTime = 0;
        uint8_t initialised = 0;
    };

    GlonassFrameMgr(uint16_t svId, LxPeIf* posEng, LxMeWinMgr* winMgr, LxMeFrameObserver* observer);
    void SetObserver(LxMeFrameObserver* observer) { observer_ = observer; }

    virtual void Update(const LxMeNavBitBlock& fll, const LxMeNavBitBlock& pll);
    virtual int GetSysTime(uint32_t* syncEpoch, uint32_t* systemTime, uint8_t* syncfound,
                           uint8_t* timefound, uint8_t* confirmed) const;
    virtual void GetWipeOffAiding(uint32_t epoch, uint32_t symbolCount,
                                  WipeOffAiding* aiding) const;
    virtual int GetSymbolPos(uint32_t epoch, uint8_t* position) const;
    virtual int IsTmDecoded() const;
    virtual void SearchInManCodedBits(const LxMeNavBitBlock& fll, const LxMeNavBitBlock& pll);
    virtual void SearchInWipedOffBits(const LxMeNavBitBlock& fll, const LxMeNavBitBlock& pll);
    virtual void SyncedHandler() {}
    virtual void SetState(uint32_t state);
    virtual GlonassSearchState* GetSearchState();
    virtual GlonassSearchState* GetSyncedState();
    // Words as handed over: string bit 85 in bit 31 of the first word.
    virtual int CheckHamming(const uint32_t* words) const;
    virtual void StoreSymbols(const LxMeNavBitBlock& block, SideState& side);
    virtual void SetSyncEpoch(uint32_t epoch);

    uint32_t GetState() const { return state_; }

    // String bit s (1-85) of words in the handed-over layout.
    static uint32_t StringBit(const uint32_t* words, uint32_t s);
    static void SetStringBit(uint32_t* words, uint32_t s, uint32_t value);

  private:
    struct Found {
        bool found = false;
        bool hammingOk = false;
        uint32_t words[3] = {};
        uint32_t epochsFromStart = 0;
    };

    bool FindStringInWipedOffBits(const LxMeNavBitBlock& block, SideState& side, Found* found);
    void HandOver(const uint32_t* words, uint32_t stringStart, uint32_t epochsFromStart,
                  const LxMeNavBitBlock& block);
    // Const, so it can only judge the string start; the predicted value leaves through the pointer
    // and storing it is up to the caller.
    bool PredictionAccepted(uint32_t stringStart, uint32_t* prediction) const;
    void DropTime(double receiverTimeS);
    // Signed because GLONASS channel numbers run from -7 to +6.
    int8_t FrequencyChannel() const;

    uint32_t state_ = 0;
    GlonassSearchState area_;
    uint16_t svId_;
    // Raw pointers without default initialisers: the constructor has to set them, and the implicit
    // destructor deletes none of them.
    LxPeIf* posEng_;
    LxMeWinMgr* winMgr_;
    LxMeFrameObserver* observer_;
};
