/*
 * Feeds long runs of random bit blocks to the GPS, GLONASS and SBAS frame managers, which share
 * one advancing epoch count. The fixed seed makes each run identical, so a failure can be
 * repeated. The closing expectations check just two states; memory errors show up in a sanitizer
 * build.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/measurement/frames/GlonassFrameMgr.h"
#include "engine/measurement/frames/LxMeFrameAidMgr.h"
#include "engine/measurement/frames/LxMeFrameMgr.h"
#include "engine/measurement/frames/LxMeWaasFrameMgr.h"
#include "engine/measurement/tests/FrameTestDoubles.h"

namespace {

// Blocks with any bit count, flags and epochs, as a faulty tracking channel
// or a damaged log might deliver them. The managers must stay inside their
// buffers (the sanitizer build checks) and keep working afterwards.
LxMeNavBitBlock RandomBlock(std::mt19937& random, uint16_t svId, uint32_t& epoch) {
    LxMeNavBitBlock block;
    block.m_usSvId = svId;
    // The mask lets bits 1, 2 and 4 to 8 vary and keeps bits 0 and 3 clear.
    block.m_otFlags.SetWord(0, random() & 0x1F6u);
    block.m_ucNumBits = static_cast<uint8_t>(random() % 256);
    epoch += random() % 3000;
    // About one block in sixteen jumps to an arbitrary epoch, forwards or backwards, while the
    // running count itself stays undisturbed for the next block.
    block.m_ulEpochCnt = random() % 16 == 0 ? static_cast<uint32_t>(random()) : epoch;
    block.m_ulSecondEpochCnt = static_cast<uint32_t>(random());
    block.m_dTimeStamp = block.m_ulEpochCnt / 1000.0;
    for (uint32_t i = 0; i < 8; ++i) {
        block.m_aulData[i] = static_cast<uint32_t>(random());
        block.m_aulQuality[i] = random() % 2 == 0 ? 0 : static_cast<uint32_t>(random());
    }
    return block;
}

TEST(LxMeFrameMgr, random_blocks_keep_every_manager_inside_its_buffers) {
    RecordingEngine engine(false);
    RecordingFramePosEng posEng;
    RecordingWinMgr win;
    RecordingObserver observer;
    LxMeFrameAidMgr aid(&posEng);
    LxMeFrameMgr gps(3, &aid, &win, &observer, true);
    GlonassFrameMgr glonass(55, &posEng, &win, &observer);
    LxMeWaasFrameMgr sbas;
    sbas.SetSink(&posEng);
    std::mt19937 random(20261226);
    uint32_t epoch = 100000;
    for (int i = 0; i < 20000; ++i) {
        LxMeNavBitBlock a = RandomBlock(random, 3, epoch);
        gps.Update(a);
        LxMeNavBitBlock fll = RandomBlock(random, 55, epoch);
        // Both GLONASS blocks carry the same data and epochs and differ in their flags alone.
        LxMeNavBitBlock pll = fll;
        pll.m_otFlags.SetWord(0, random() & 0x1F6u);
        glonass.Update(fll, pll);
        LxMeNavBitBlock s = RandomBlock(random, 40, epoch);
        if (random() % 2 == 0) {
            // Left to chance, a full 250-bit SBAS message would come about once in 256 blocks.
            s.m_ucNumBits = 250;
        }
        sbas.Update(s);
    }
    EXPECT_LE(gps.GetState(), LxMeFrameMgr::SYNCED);
    EXPECT_EQ(glonass.GetState(), 0u);
}

}  // namespace
