// Broadcast navigation data as the chip hands it on: a satellite's data
// bits are outside input. Bit blocks go through the real frame managers
// (GPS/QZSS subframes, GLONASS strings from FLL and PLL blocks, SBAS
// messages) into the real position engine, and subframes, SBAS messages,
// GLONASS strings and leap-second bits also reach the engine directly:
// behind it the ephemeris, almanac, SBAS, GLONASS ephemeris and time
// managers. What is internal to the receiver (which satellite a channel
// tracks, block flags, epochs, blocks in FLL/PLL pairs) follows what the
// tracking tasks give.
//
// Input: operations, each an op byte and its fields.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/frame/LxSettings.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/measurement/frames/GlonassFrameMgr.h"
#include "engine/measurement/frames/LxMeFrameAidMgr.h"
#include "engine/measurement/frames/LxMeFrameMgr.h"
#include "engine/measurement/frames/LxMeWaasFrameMgr.h"
#include "engine/measurement/tests/FrameTestDoubles.h"
#include "engine/requests/LxPosEng.h"
#include "fuzz/FuzzEngineHost.h"
#include "fuzz/FuzzInput.h"

namespace {

using velmora::fuzzing::FuzzInput;

uint16_t GpsSv(FuzzInput& in) {
    const uint8_t pick = in.Byte();
    // The engine's numbers: GPS 1-32, QZSS 66-70.
    return (pick & 0x80) != 0 ? static_cast<uint16_t>(66 + pick % 5)
                              : static_cast<uint16_t>(1 + pick % 32);
}

struct Receiver {
    Receiver() : aid(posEng.get()), gps(3, &aid, &win, &observer, true),
                 qzss(66, &aid, &win, &observer, true), glonass(55, posEng.get(), &win, &observer) {
        sbas.SetSink(posEng.get());
    }
    LxSettings settings;
    LxHsmEventPump pump;
    std::unique_ptr<LxPosEng> posEng =
        std::make_unique<LxPosEng>(nullptr, &settings, &pump, nullptr, 0);
    RecordingWinMgr win;
    RecordingObserver observer;
    LxMeFrameAidMgr aid;
    LxMeFrameMgr gps;
    LxMeFrameMgr qzss;
    GlonassFrameMgr glonass;
    LxMeWaasFrameMgr sbas;
    uint32_t epoch = 100000;
};

// A block of data bits as a tracking channel demodulates them: the bits and
// their quality from the input, the flags and epoch from the channel.
LxMeNavBitBlock Block(FuzzInput& in, Receiver& r, uint16_t svId, uint32_t maxBits, bool fll) {
    LxMeNavBitBlock block;
    block.m_usSvId = svId;
    const uint8_t how = in.Byte();
    block.m_otFlags.Add(LxMeNavBitBlock::kDataBits);
    if (fll) {
        block.m_otFlags.Add(LxMeNavBitBlock::kFllBlock);
    }
    block.m_ucNumBits = static_cast<uint8_t>(in.Byte() % (maxBits + 1));
    block.m_ulEpochCnt = r.epoch;
    block.m_ulSecondEpochCnt = r.epoch;
    block.m_dTimeStamp = r.epoch / 1000.0 + 0.25;
    for (uint32_t i = 0; i < LxMeNavBitBlock::kWords; ++i) {
        block.m_aulData[i] = in.U32();
    }
    const bool noisy = (how & 1) != 0;
    for (uint32_t i = 0; i < LxMeNavBitBlock::kWords; ++i) {
        block.m_aulQuality[i] = noisy ? in.U32() : 0;
    }
    return block;
}

// The empty blocks a channel sends when its epoch count restarts.
LxMeNavBitBlock Restart(Receiver& r, uint16_t svId, bool fll) {
    LxMeNavBitBlock block;
    block.m_usSvId = svId;
    block.m_otFlags.Add(LxMeNavBitBlock::kEpochCntWillReset);
    if (fll) {
        block.m_otFlags.Add(LxMeNavBitBlock::kFllBlock);
    }
    r.epoch = 0;
    return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzEngine engine;
    FuzzInput in(data, size);
    Receiver r;
    while (!in.Empty()) {
        switch (in.Byte() % 10) {
            case 0: {
                LxMeSubFrame sf;
                sf.svId = GpsSv(in);
                // The frame manager's numbering: the subframe follows from
                // the hand-over word's count, which it checked.
                const uint32_t count = in.U32() % 100800;
                sf.towS = count * 6;
                sf.subframeId = static_cast<uint8_t>((count + 4) % 5 + 1);
                for (uint32_t& w : sf.words) {
                    w = in.U32();
                }
                r.posEng->SetSubFrame(sf);
                break;
            }
            case 1: {
                LxMeSbasMsg m;
                m.svId = static_cast<uint16_t>(33 + in.Byte() % 19);
                m.messageId = in.Byte() & 0x3F;
                m.value0 = in.U32();
                m.value1 = in.Byte();
                m.value2 = in.U32();
                for (uint8_t& b : m.bytes) {
                    b = in.Byte();
                }
                r.posEng->SetSbasMsg(m);
                break;
            }
            case 2: {
                LxMeTmDecodeInfo s;
                const int fcn = in.Byte() % 14 - 7;
                s.value0 = static_cast<uint16_t>(fcn + 59);
                s.value1 = static_cast<uint8_t>(static_cast<int8_t>(fcn));
                for (uint32_t& w : s.values) {
                    w = in.U32();
                }
                s.value3 = in.U32();
                s.timeS = in.U32() / 1000.0;
                r.posEng->SetGlnsString(s);
                break;
            }
            case 3: {
                LxMeMsmtFlags bits;
                bits.value0 = static_cast<uint16_t>(1 + in.Byte() % 32);
                bits.value1 = in.U32();
                bits.value2 = static_cast<uint16_t>(in.Byte() % 101);
                for (uint8_t& b : bits.bytes) {
                    b = in.Byte();
                }
                r.posEng->SetLtsBit(bits);
                break;
            }
            case 4: {
                // The FLL and the PLL block of one epoch, as the channel sends them.
                const bool qzss = (in.Byte() & 1) != 0;
                r.epoch += in.U16();
                const uint16_t sv = qzss ? 66 : 3;
                LxMeNavBitBlock fll = Block(in, r, sv, LxMeNavBitBlock::kMaxGpsBits, true);
                LxMeNavBitBlock pll = Block(in, r, sv, LxMeNavBitBlock::kMaxGpsBits, false);
                pll.m_ulEpochCnt = fll.m_ulEpochCnt;
                pll.m_ulSecondEpochCnt = fll.m_ulSecondEpochCnt;
                (qzss ? r.qzss : r.gps).Update(fll);
                (qzss ? r.qzss : r.gps).Update(pll);
                break;
            }
            case 5: {
                r.epoch += in.U16();
                LxMeNavBitBlock fll = Block(in, r, 55, LxMeNavBitBlock::kMaxGlonassBits, true);
                LxMeNavBitBlock pll = Block(in, r, 55, LxMeNavBitBlock::kMaxGlonassBits, false);
                pll.m_ulEpochCnt = fll.m_ulEpochCnt;
                pll.m_ulSecondEpochCnt = fll.m_ulSecondEpochCnt;
                r.glonass.Update(fll, pll);
                break;
            }
            case 6: {
                r.epoch += in.U16();
                const uint16_t sv = static_cast<uint16_t>(33 + in.Byte() % 19);
                r.sbas.Update(Block(in, r, sv, 255, false));
                break;
            }
            case 7: {
                // A position for the SBAS grid's window and the ephemerides' use.
                LxPeReqStack block;
                block.pos = LxAsstPosRecord{static_cast<int8_t>(in.Byte()) * 0.7,
                                            static_cast<int8_t>(in.Byte()) * 1.4, 70.0, 20000.0,
                                            500.0};
                r.posEng->ApplyAsst(LxPeAsstItem::kPosition, block);
                break;
            }
            case 8: {
                const uint8_t which = in.Byte() % 3;
                if (which == 0) {
                    r.gps.Update(Restart(r, 3, true));
                    r.gps.Update(Restart(r, 3, false));
                } else if (which == 1) {
                    r.glonass.Update(Restart(r, 55, true), Restart(r, 55, false));
                } else {
                    r.sbas.Update(Restart(r, static_cast<uint16_t>(33 + in.Byte() % 19), false));
                }
                break;
            }
            default: {
                uint32_t start = 0;
                uint32_t end = 0;
                r.pump.Run(&start, &end);
                break;
            }
        }
    }
    return 0;
}
