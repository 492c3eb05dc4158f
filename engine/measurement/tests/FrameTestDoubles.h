/*
 * Test doubles for the frame-manager tests, plus a builder for their input. A test feeds blocks
 * from MakeBlock to a frame manager, which reports through the recording position engine, window
 * manager and observer; the test then reads their public vectors and counters. Records are kept in
 * call order and nothing here clears them.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPeIf.h"
#include "engine/measurement/LxMeWinMgr.h"
#include "engine/measurement/frames/LxMeFrameObserver.h"
#include "engine/measurement/frames/LxMeNavBitBlock.h"

// Keeps what the frame managers hand to the position engine.
class RecordingFramePosEng : public LxPeIf {
  public:
    void SetSubFrame(const LxMeSubFrame& subframe) override { subframes.push_back(subframe); }
    void SetSbasMsg(const LxMeSbasMsg& message) override { sbas.push_back(message); }
    void SetGlnsString(const LxMeTmDecodeInfo& string) override { strings.push_back(string); }
    // The empty body discards the bytes, so a test has no record of what was sent this way.
    void SendToAsic(const uint8_t*, int16_t) override {}

    std::vector<LxMeSubFrame> subframes;
    std::vector<LxMeSbasMsg> sbas;
    std::vector<LxMeTmDecodeInfo> strings;
};

// The real window manager, keeping every time-mark decode it is told of.
class RecordingWinMgr : public LxMeWinMgr {
  public:
    struct Decode {
        uint16_t svId;
        double timeS;
        uint8_t decoded;
    };
    void SetTMDecodeInfo(uint16_t svId, double timeS, uint8_t decoded) override {
        // Recorded before the base class runs, so the entry exists whatever the real manager then
        // does with the decode.
        decodes.push_back({svId, timeS, decoded});
        LxMeWinMgr::SetTMDecodeInfo(svId, timeS, decoded);
    }

    std::vector<Decode> decodes;
};

class RecordingObserver : public LxMeFrameObserver {
  public:
    void OnWord(uint16_t, bool good) override { good ? ++goodWords : ++badWords; }
    void EndPostFrameMode(uint16_t svId) override { endedPostFrame.push_back(svId); }

    int goodWords = 0;
    int badWords = 0;
    std::vector<uint16_t> endedPostFrame;
};

// A block of the given bits (0/1 values) ending at the epoch.
inline LxMeNavBitBlock MakeBlock(uint16_t svId, bool fll, uint32_t epoch,
                                 const std::vector<uint8_t>& bits, size_t first, size_t count,
                                 double timeOffsetS = 0.25) {
    // first + count must not exceed bits.size(), since the index is not checked, and count must
    // fit the uint8_t bit counter, so at most 255.
    LxMeNavBitBlock block;
    block.m_usSvId = svId;
    if (fll) {
        block.m_otFlags.Add(LxMeNavBitBlock::kFllBlock);
    }
    block.m_otFlags.Add(LxMeNavBitBlock::kDataBits);
    block.m_ucNumBits = static_cast<uint8_t>(count);
    block.m_ulEpochCnt = epoch;
    // Epochs count milliseconds: epoch 502070 with the default offset gives 502.07 + 0.25 = 502.32
    // s.
    block.m_dTimeStamp = epoch / 1000.0 + timeOffsetS;
    for (size_t i = 0; i < count; ++i) {
        block.SetDataBit(static_cast<uint32_t>(i), bits[first + i]);
    }
    return block;
}
