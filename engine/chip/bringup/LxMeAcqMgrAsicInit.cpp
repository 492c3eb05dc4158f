/*
 * Brings the chip from reset to its first accepted heartbeat as a state machine. A start event in
 * Off leads straight to On when the firmware is known to run, or through EcpuVsMeif, where the
 * chip's ROM may first need a patch from one of the two patch states. In On each packet goes
 * through OnPacket, whose handlers check the revision, load and verify the firmware patch and
 * settle the real-time clock. Flags set by these handlers gate OnHeartbeat, which reports
 * completion. Both timers are armed on the acquisition manager, which also receives failures and
 * completion.
 */
#include "engine/chip/bringup/LxMeAcqMgrAsicInit.h"

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeAsicPcktSender.h"
#include "engine/chip/asic/LxMeAsicPktRouter.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeChipRecords.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/asic/LxMeRspPacket.h"
#include "engine/chip/bringup/LxMeAsicInitAcqMgr.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/frame/LxCrc8.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/frame/LxPeIf.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxme_acqmgrasicinit";
constexpr uint8_t kZone = 79;
constexpr uint8_t kSignal67 = 67;
constexpr uint8_t kSignal68 = 68;
// Step value of the start-up timer in EcpuVsMeif that calls for a state request. It must stay
// above kAutobaudBursts, because the values below that count are burst numbers and the ones
// between the two mean a soft reset.
constexpr uint8_t kStateRequestParam = 255;
constexpr uint8_t kAutobaudBursts = 10;
constexpr uint16_t kAutobaudBurstBytes = 20;
constexpr uint16_t kPatchChunk = 100;

constexpr QStateHandler kOff = LxState<LxMeAcqMgrAsicInit, &LxMeAcqMgrAsicInit::Off>;
constexpr QStateHandler kEcpuVsMeif = LxState<LxMeAcqMgrAsicInit, &LxMeAcqMgrAsicInit::EcpuVsMeif>;
constexpr QStateHandler kMeifTarnBA0Patch =
    LxState<LxMeAcqMgrAsicInit, &LxMeAcqMgrAsicInit::MeifTarnBA0Patch>;
constexpr QStateHandler kMeifTarnBPatch =
    LxState<LxMeAcqMgrAsicInit, &LxMeAcqMgrAsicInit::MeifTarnBPatch>;
constexpr QStateHandler kOn = LxState<LxMeAcqMgrAsicInit, &LxMeAcqMgrAsicInit::On>;
constexpr QStateHandler kTop = &QHsm::Top;

// A chip-feature flag of the revision table: set, cleared or left alone.
enum Flag : int8_t { kKeep = -1, kClear = 0, kSet = 1 };

// One row per exact chip revision. The seven flags go, in order, to lowPowerAllowed,
// lowPowerExtension, flagC, flagD, flagE, flagG and alternateType, and kKeep leaves the configured
// value standing. The other settings have no such neutral value: fpga, ecpuFeatures and
// externalRadio are written on every match, while divider250 acts only when it is true.
struct RevisionRow {
    uint32_t revision;
    const char* logLine;
    uint8_t fpga;
    uint8_t ecpuFeatures;
    Flag a, b, c, d, e, g, h;
    bool divider250;
    bool externalRadio;
};

constexpr RevisionRow kRevisionTable[] = {
    {0x201187F1u, "tarnDx FPGA (0x%08X)\n", 1, 1, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep,
     false, false},
    {0x201087F1u, "tarnDx ASIC (0x%08X)\n", 0, 1, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep,
     false, true},
    {0x200E87F2u, "tarnEB0 ASIC (0x%08X)\n", 0, 1, kSet, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep,
     false, false},
    {0x200F87F2u, "tarnEB0 FPGA (0x%08X)\n", 1, 1, kSet, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep,
     false, false},
    {0x200E87F1u, "tarnEA0 ASIC (0x%08X)\n", 0, 1, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep,
     true, false},
    {0x200F87F1u, "tarnEA0 FPGA (0x%08X)\n", 1, 1, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep,
     true, false},
    {0x200D87F1u, "QUELLFIN (0x%08X)\n", 0, 0, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep,
     false, false},
    {0x200C87F1u, "Vesk7 (0x%08X)\n", 1, 0, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, false,
     false},
    {0x2012B1F1u, "tarnB ASIC (0x%08X)\n", 0, 1, kSet, kSet, kSet, kKeep, kClear, kKeep, kKeep,
     false, false},
    {0x2013B1F1u, "tarnBA0 FPGA (0x%08X)\n", 1, 1, kSet, kKeep, kSet, kKeep, kClear, kKeep, kKeep,
     false, false},
    {0x2013B1F2u, "tarnBA1 FPGA (0x%08X)\n", 1, 1, kSet, kKeep, kSet, kKeep, kClear, kKeep, kKeep,
     false, false},
    {0x2014B1F1u, "tarnF ASIC (0x%08X)\n", 0, 1, kSet, kSet, kSet, kSet, kClear, kSet, kKeep, false,
     false},
    {0x2015B1F1u, "tarnF FPGA (0x%08X)\n", 1, 1, kSet, kKeep, kSet, kSet, kClear, kKeep, kKeep,
     false, false},
    {0x2016F1F1u, "tarnBeA0 ASIC (0x%08X)\n", 0, 1, kSet, kKeep, kSet, kSet, kClear, kSet, kSet,
     false, false},
    {0x2017F1F1u, "tarnBeA0 FPGA (0x%08X)\n", 1, 1, kSet, kKeep, kSet, kSet, kClear, kSet, kSet,
     false, false},
};

struct RomRow {
    uint32_t checksum;
    const char* name;
};

// The position in this table becomes romId_, so the order is part of the logic: LoadPatch, the
// settings in OnChecksum and the length of the checksum request all test for fixed indices. Add
// new entries at the end and give them a case in LoadPatch.
constexpr RomRow kRomTable[] = {
    {0x153FDA8Au, "SKIFF"},   {0x4240C4C1u, "tarnAA0"},
    {0xD041CC64u, "tarnAA1"}, {0x8B434CE8u, "tarnB_FPGA_8051_ECPU"},
    {0x4E42BAE3u, "tarnDA0"},
};

void Apply(Flag flag, uint8_t& target) {
    if (flag != kKeep) {
        target = static_cast<uint8_t>(flag);
    }
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
    // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more shifted
    // by 24 as an int would reach the sign bit. The bytes 0D 00 0F 21 give 0x210F000D.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

LxMeAcqMgrAsicInit::LxMeAcqMgrAsicInit(uint8_t zone, LxMeEvtRouter* router, LxMeAsicIf* asicIf,
                                       LxPeIf* posEng, LxMeAsicInitAcqMgr* acqMgr)
    : LxHsmActive("mesmAsicInit", zone, LxState<LxMeAcqMgrAsicInit, &LxMeAcqMgrAsicInit::Initial>),
      router_(router),
      asicIf_(asicIf),
      posEng_(posEng),
      acqMgr_(acqMgr),
      parser_(this, posEng),
      cfg_(asicIf != nullptr ? asicIf->Cfg() : nullptr) {
    // The position engine is left out of this check because it may be null: the states and
    // handlers here test posEng_ before they use it. The interface is also tested in the
    // initializer of cfg_, which runs before this point.
    if (router_ == nullptr || asicIf_ == nullptr || cfg_ == nullptr || acqMgr_ == nullptr) {
        lxme_Assert(kModule, __LINE__);
    }
    const LxHsmEvent initial{Q_INIT_SIG, 0};
    Init(&initial);
    if (router_ != nullptr) {
        router_->SetAsicInit(this);
    }
}

LxMeAcqMgrAsicInit::~LxMeAcqMgrAsicInit() {
    timerA_.Disarm();
    timerB_.Disarm();
    if (router_ != nullptr) {
        router_->ClearAsicInit(this);
    }
}

// Timer A carries the steps and the time limits of the current stage, so a stage waits for one of
// them at a time and arming the next step takes the place of the limit before it. The event is
// addressed to the acquisition manager, not to this object, and without a manager nothing is
// armed.
void LxMeAcqMgrAsicInit::ArmA(uint8_t signal, uint8_t parameter, uint32_t ms) {
    LxHsmActive* owner = router_ != nullptr ? router_->GetAcqMgr() : nullptr;
    if (owner == nullptr) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    timerA_.ArmOneShot(owner, signal, parameter, ms);
}

// Timer B serves the short pauses of the patch load in On, so that they can run while timer A
// still holds the limit for the whole stage.
void LxMeAcqMgrAsicInit::ArmB(uint8_t signal, uint8_t parameter, uint32_t ms) {
    LxHsmActive* owner = router_ != nullptr ? router_->GetAcqMgr() : nullptr;
    if (owner == nullptr) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    timerB_.ArmOneShot(owner, signal, parameter, ms);
}

void LxMeAcqMgrAsicInit::Post(uint8_t signal) {
    const LxHsmEvent e{signal, 0};
    router_->PostToAcqMgr(&e);
}

// Both timers stop before the failure is posted, so that no step or time limit still pending
// follows the report and drives a bring-up that has already ended.
void LxMeAcqMgrAsicInit::Fail(uint8_t signal) {
    timerA_.Disarm();
    timerB_.Disarm();
    Post(signal);
}

void LxMeAcqMgrAsicInit::Autobaud() {
    // The router has to take in bytes before the burst goes out, or an answer to it would be lost.
    // This also undoes the Disable of Send8051InitPatch, which is why the step after that patch
    // begins with Autobaud.
    asicIf_->Router()->Enable();
    LxMeCmdBurst burst(asicIf_);
    burst.SendAutobaud();
}

void LxMeAcqMgrAsicInit::SoftReset() {
    LxMeRawCmd reset(0, 1, false, asicIf_);
    reset.SendHeaderOnly(0);
}

void LxMeAcqMgrAsicInit::Delay1Ms() {
    LxUtils* utils = LxUtils::Instance();
    if (utils != nullptr) {
        utils->DelayMs(1);
    }
}

// Switches the link from ROM messages to firmware packets. Buffered bytes and parser state are
// dropped before the router is enabled, so that the rest of a ROM message is not read as the start
// of a packet. With ecpuMode set, a later start event skips the ROM detection. The argument only
// decides whether the switch is logged.
void LxMeAcqMgrAsicInit::EnterEcpuMode(bool fromRomPatch) {
    LxMeAsicPktRouter* router = asicIf_->Router();
    router->EmptyBuffer();
    router->ResetParser();
    router->Enable();
    asicIf_->Sender()->Enable();
    cfg_->ecpuMode = 1;
    if (fromRomPatch) {
        lxme_Log(kZone, "Switching to ECPU mode\n");
    }
}

QState LxMeAcqMgrAsicInit::Initial(LxMeAcqMgrAsicInit& me, const LxHsmEvent*) {
    me.ecpuFeatures_ = 0;
    me.romChecksumReceived_ = 0;
    me.revisionVerified_ = 0;
    me.patchChecksumReceived_ = 0;
    me.heartbeatStarted_ = 0;
    me.rtcCapturePending_ = 0;
    me.rtcCaptureStarted_ = 0;
    me.rcal_ = 6;
    me.rccal_ = 12;
    me.readback1_ = 0;
    me.readback2_ = 0;
    me.readbackCount_ = 0;
    // A negative time means that no RTC capture was made. OnHeartbeat turns it into 0 before it
    // reports.
    me.rtcCaptureTimeMs_ = -1.0;
    me.InitTransition(kOff);
    return nullptr;
}

// Stage A: reset the chip and wait for the firmware's start-up report, or
// hand over to the ROM protocol.
QState LxMeAcqMgrAsicInit::Off(LxMeAcqMgrAsicInit& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
        case AI2AM_HEARTBEAT:
            return nullptr;
        case ME2AS_START_ASIC:
            // Without a radio kind the start ends here: no timer is armed and the machine stays in
            // Off.
            if (me.cfg_->rfKind == 0) {
                LxUtils::AssertMsg(LxUtils::Instance(), kModule, __LINE__,
                                   "ERROR :Asic Type Not Supported: Check your RfType\n");
                return nullptr;
            }
            lxme_Log(kZone, "INIT_STAGE A: Soft Reset of ASIC\n");
            // With ecpuMode 0 it is not yet known whether the firmware or the ROM will answer, so
            // EcpuVsMeif finds out. Otherwise the chip is taken to talk in packets and is reset
            // from here.
            if (me.cfg_->ecpuMode == 0) {
                me.Transition(kEcpuVsMeif);
                return nullptr;
            }
            if (!me.cfg_->IsPatchChip()) {
                me.asicIf_->Router()->Enable();
                if (me.cfg_->rfKind == 6 || me.cfg_->rfKind == 10) {
                    me.Autobaud();
                }
                me.SoftReset();
                me.ArmA(AI2AM_COMMUNICATION_BREAKDOWN, 0, 1500);
                return nullptr;
            }
            // A patch chip goes through a chain of timer A steps instead of one reset: 75 ms, then
            // the memory patch, 200 ms for the chip to come back, then the soft reset, and up to
            // 1500 ms for the start-up report before kSignal67 looks at what has arrived.
            me.ArmA(AI2AI_PATCHLOADTIMER, 0, 75);
            return nullptr;
        case AI2AI_PATCHLOADTIMER:
            me.Autobaud();
            me.Send8051InitPatch();
            me.ArmA(AI2AI_WAIT_FOR_ECPU_RESET, 0, 200);
            return nullptr;
        case AI2AI_WAIT_FOR_ECPU_RESET:
            me.Autobaud();
            // Bytes received around the patch belong to the time before this reset, so buffer and
            // parser are cleared first and the start-up report meets an empty parser.
            me.asicIf_->Router()->EmptyBuffer();
            me.asicIf_->Router()->ResetParser();
            me.SoftReset();
            me.ArmA(kSignal67, 0, 1500);
            return nullptr;
        case kSignal67:
            // The wait for the report has run out, but bytes may still sit in the receive buffer.
            // If the flush returns 0 the breakdown follows after 75 ms; otherwise the response
            // packet is examined just as if a packet event had come.
            if (me.asicIf_->Router()->FlushRxBuffer() == 0) {
                me.ArmA(AI2AM_COMMUNICATION_BREAKDOWN, 0, 75);
                return nullptr;
            }
            [[fallthrough]];
        case AI2AM_GOT_PACKET_SEQ_OK:
        case AI2AM_GOT_PACKET_SEQ_NO: {
            LxMeRspPacket* packet = me.asicIf_->GetRspPacket();
            if (packet != nullptr && packet->GetCode() == LX_RSP_STARTUP_REPORT) {
                // Arming timer A here also replaces the time limit of the reset. A patch chip gets
                // 200 ms to settle before On sends its first packets, and other chips move on with
                // a delay of 0. Any other packet leaves the limit running.
                me.ArmA(AI2AI_STARTUPTIMER, 0, me.cfg_->IsPatchChip() ? 200 : 0);
            }
            return nullptr;
        }
        case AI2AI_STARTUPTIMER:
            me.Transition(kOn);
            return nullptr;
        default:
            return kTop;
    }
}

// Stage A in ROM mode: autobaud bursts, a soft reset and a state request;
// the firmware answers the bursts in packet form, the ROM with messages.
QState LxMeAcqMgrAsicInit::EcpuVsMeif(LxMeAcqMgrAsicInit& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.asicIf_->Sender()->Enable();
            me.ArmA(AI2AI_STARTUPTIMER, 0, 0);
            return nullptr;
        case Q_EXIT_SIG:
            me.timerA_.Disarm();
            return nullptr;
        case AI2AI_STARTUPTIMER:
            // The event parameter is the step counter. Values 0 to 9 each send 20 bytes and re-arm
            // after 10 ms with the next value, 200 bytes in all. Value 10 fails this test but is
            // below 255, so it sends the soft reset and re-arms with 255 after 750 ms, which leads
            // to the state request.
            if (e->parameter < kAutobaudBursts) {
                lxme_Log(kZone, "Sending autobaud\n");
                uint8_t burst[kAutobaudBurstBytes];
                for (uint8_t& b : burst) {
                    b = 0x80;
                }
                LxMeChipTxRec record(burst, kAutobaudBurstBytes);
                record.ToSlog(nullptr, 0);
                if (me.posEng_ != nullptr) {
                    me.posEng_->SendToAsic(burst, static_cast<int16_t>(kAutobaudBurstBytes));
                }
                me.ArmA(AI2AI_STARTUPTIMER, static_cast<uint8_t>(e->parameter + 1), 10);
            } else if (e->parameter < kStateRequestParam) {
                me.SoftReset();
                me.ArmA(AI2AI_STARTUPTIMER, kStateRequestParam, 750);
            } else {
                me.parser_.SendStateRequest();
                me.romFlags_.Add(kStateRequested);
                // The time limits of this state carry parameter 1 and those armed in the other
                // states carry 0, so the receiver can tell a silent ROM detection from a later
                // breakdown.
                me.ArmA(AI2AM_COMMUNICATION_BREAKDOWN, 1, 1500);
            }
            return nullptr;
        case AI2AI_ECPU_VERSION_DETECTED:
            // The firmware already runs and answered the bursts in packets, so no ROM patch is
            // needed and the machine goes straight to On.
            me.EnterEcpuMode(false);
            me.Transition(kOn);
            return nullptr;
        case AI2AI_MEIF_MESSAGE:
            // Each ROM message renews the limit, and this must come before the message is handled.
            // The handler may put the same timer to another use: a NACK arms the next state
            // request, and a transition enters a patch state that arms its own limit. In the
            // reverse order this call would overwrite them.
            me.ArmA(AI2AM_COMMUNICATION_BREAKDOWN, 1, 1500);
            me.OnMeifMessageRom();
            return nullptr;
        default:
            return kTop;
    }
}

// Works through the ROM's answers in order: a state report first, then the configuration values,
// which count only once kStateReported is set and which choose the patch state. Each accepted
// answer sets the transmit serial to the one the ROM acknowledged, so that the next message
// continues the ROM's numbering.
void LxMeAcqMgrAsicInit::OnMeifMessageRom() {
    const uint8_t* payload = parser_.GetMessage() + 6;
    const uint16_t length = parser_.GetPayloadLength();
    switch (parser_.GetId()) {
        case LxMeMeifParser::kIdStateReport:
            if (length >= 4 && Le16(payload) == 0 && Le16(payload + 2) == 1) {
                parser_.SetTxSerial(static_cast<uint8_t>(AckedSerial()));
                romFlags_.Add(kStateReported);
            }
            return;
        case LxMeMeifParser::kIdConfigValues: {
            parser_.SetTxSerial(static_cast<uint8_t>(AckedSerial()));
            // The classification reads the version at 24 and the variant at 26.
            if (!IsRomFlag(kStateReported) || length < 30 || Le16(payload) != 1 ||
                Le16(payload + 2) != 1 || Le16(payload + 4) != 64) {
                return;
            }
            romFlags_.Add(kConfigAccepted);
            const uint16_t version = Le16(payload + 24);
            const uint32_t variant = Le32(payload + 26);
            if (version == 10 && variant == 0x210F000Du) {
                lxme_Log(kZone, "tarnB A0 detected!\n");
                romFlags_.Add(kTarnBA0);
                Transition(kMeifTarnBA0Patch);
            } else if (version == 6 && variant == 0x09001181u) {
                lxme_Log(kZone, "tarnB A1 detected!\n");
                romFlags_.Add(kTarnBA1);
                Transition(kMeifTarnBPatch);
            } else if (version == 6 && variant == 0x0D0025FFu) {
                lxme_Log(kZone, "tarnB A2 detected!\n");
                romFlags_.Add(kTarnBA2);
                Transition(kMeifTarnBPatch);
            } else if (version == 0 && variant == 0) {
                lxme_Log(kZone, "tarnBe A0 detected!\n");
                romFlags_.Add(kTarnBeA0);
                Transition(kMeifTarnBPatch);
            } else {
                // The machine stays in this state, and the 1500 ms limit renewed on arrival ends
                // the attempt unless another message follows. The variant is printed low half
                // first: version 11 with variant 0x210F000D would show as 11 13 8463.
                lxme_Log(kZone, "tarnB version number unknown (%u %u %u)!\n",
                         static_cast<unsigned>(version), static_cast<unsigned>(variant & 0xFFFF),
                         static_cast<unsigned>(variant >> 16));
            }
            return;
        }
        case LxMeMeifParser::kIdNack:
            if (length >= 2 && payload[0] == 3) {
                parser_.SetTxSerial(static_cast<uint8_t>(AckedSerial()));
                // Before the first state request, a NACK shows that the ROM is already listening.
                // The remaining bursts and the soft reset are then skipped, since this arms timer
                // A with the request step after 200 ms. Once a request has gone out, only the
                // serial is corrected.
                if (!IsRomFlag(kStateRequested)) {
                    ArmA(AI2AI_STARTUPTIMER, kStateRequestParam, 200);
                }
            }
            return;
        default:
            return;
    }
}

// Prepares the chip with four register writes and then asks for its state again. Each payload is
// three words, low byte first; the leading word 10 | (3 << 16) becomes 0A 00 03 00, so the first
// message carries 0A 00 03 00 08 13 20 00 39 86 00 00. The writes must go out in table order.
void LxMeAcqMgrAsicInit::StartTarnBA0Patch() {
    static constexpr uint32_t kWrites[4][2] = {{0x00201308u, 0x00008639u},
                                               {0x00201008u, 0x0021F012u},
                                               {0x00201008u, 0x0021F012u},
                                               {0x00329008u, 0x00000000u}};
    for (const auto& write : kWrites) {
        const uint32_t words[3] = {10u | (3u << 16), write[0], write[1]};
        uint8_t payload[12];
        for (int w = 0; w < 3; ++w) {
            for (int k = 0; k < 4; ++k) {
                payload[4 * w + k] = static_cast<uint8_t>(words[w] >> (8 * k));
            }
        }
        parser_.SendMessage(LxMeMeifParser::kIdRegisterWrite, payload, sizeof(payload));
    }
    parser_.SendStateRequest();
    // Both flags are still set from the detection in EcpuVsMeif. They are cleared so that the ROM
    // must report state and configuration afresh, and so that an ACK for the state request, whose
    // serial is awaited next, is not counted as the ACK of a patch record.
    romFlags_.Remove(kStateReported);
    romFlags_.Remove(kConfigAccepted);
    awaitedSerial_ = parser_.GetTxSerial();
    ArmA(AI2AM_COMMUNICATION_BREAKDOWN, 0, 1500);
}

// ROM patch of a tarnB A0: register writes, the ROM's state and
// configuration again, then image 0 record by record.
QState LxMeAcqMgrAsicInit::MeifTarnBA0Patch(LxMeAcqMgrAsicInit& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.StartTarnBA0Patch();
            return nullptr;
        case Q_EXIT_SIG:
            me.timerA_.Disarm();
            return nullptr;
        case AI2AI_MEIF_MESSAGE:
            me.OnMeifMessageTarnBA0();
            return nullptr;
        case AI2AI_STARTUPTIMER:
            me.EnterEcpuMode(true);
            me.Transition(kOn);
            return nullptr;
        default:
            return kTop;
    }
}

void LxMeAcqMgrAsicInit::OnMeifMessageTarnBA0() {
    const uint8_t* payload = parser_.GetMessage() + 6;
    const uint16_t length = parser_.GetPayloadLength();
    switch (parser_.GetId()) {
        case LxMeMeifParser::kIdStateReport:
            if (length >= 4 && Le16(payload) == 0 && Le16(payload + 2) == 1) {
                romFlags_.Add(kStateReported);
                parser_.SetTxSerial(static_cast<uint8_t>(AckedSerial()));
            }
            return;
        case LxMeMeifParser::kIdConfigValues:
            // The configuration must again show the version and variant that led to this state
            // before the first record is sent. Anything else is ignored and the running limit
            // decides.
            if (IsRomFlag(kStateReported) && length >= 30 && Le16(payload) == 1 &&
                Le16(payload + 2) == 1 && Le16(payload + 4) == 64 && Le16(payload + 24) == 10 &&
                Le32(payload + 26) == 0x210F000Du) {
                romFlags_.Add(kConfigAccepted);
                recordIndex_ = 0;
                parser_.SendPatchMsg(0, 0);
                awaitedSerial_ = parser_.GetTxSerial();
            }
            return;
        case LxMeMeifParser::kIdAck:
            if (!IsRomFlag(kConfigAccepted) || AckedSerial() != awaitedSerial_) {
                return;
            }
            // Record 0 went out with the accepted configuration, so the first matching ACK makes
            // the index 1 and sends record 1. The third ACK makes it 3, sends record 3 if the
            // image has one, and starts the 200 ms pause before the switch to packets.
            ++recordIndex_;
            if (parser_.SendPatchMsg(0, recordIndex_) != 0) {
                awaitedSerial_ = parser_.GetTxSerial();
            }
            // The switch to the firmware does not wait for the last ACK.
            if (recordIndex_ >= 3) {
                awaitedSerial_ = 0;
                ArmA(AI2AI_STARTUPTIMER, 0, 200);
            }
            return;
        case LxMeMeifParser::kIdNack:
            if (length >= 2 && payload[0] == 0) {
                parser_.SetTxSerial(static_cast<uint8_t>(AckedSerial()));
                // A NACK that comes before the state report starts the register writes over, which
                // also renews the 1500 ms limit. After the report only the serial is adopted.
                if (!IsRomFlag(kStateReported)) {
                    StartTarnBA0Patch();
                }
            }
            return;
        default:
            return;
    }
}

// Maps the detected chip to its ROM patch image: 1 for tarnB A1, 2 for A2 and 3 for tarnBe A0. A1
// is the default, so a new variant needs its own test here. Image 0 is the one the A0 state sends.
uint32_t LxMeAcqMgrAsicInit::TarnBImage() const {
    if (IsRomFlag(kTarnBeA0)) {
        return 3;
    }
    if (IsRomFlag(kTarnBA2)) {
        return 2;
    }
    return 1;
}

// ROM patch of a tarnB A1, A2 or tarnBe A0: one image record by record.
QState LxMeAcqMgrAsicInit::MeifTarnBPatch(LxMeAcqMgrAsicInit& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.recordIndex_ = 0;
            me.parser_.SendPatchMsg(me.TarnBImage(), 0);
            me.awaitedSerial_ = me.parser_.GetTxSerial();
            // This limit covers the whole image: the ACKs and NACKs handled in this state do not
            // renew it. It gives way to the 200 ms pause once the last record is acknowledged.
            me.ArmA(AI2AM_COMMUNICATION_BREAKDOWN, 0, 1500);
            return nullptr;
        case Q_EXIT_SIG:
            me.timerA_.Disarm();
            return nullptr;
        case AI2AI_MEIF_MESSAGE:
            me.OnMeifMessageTarnB();
            return nullptr;
        case AI2AI_STARTUPTIMER:
            me.EnterEcpuMode(true);
            me.Transition(kOn);
            return nullptr;
        default:
            return kTop;
    }
}

// Sends the image one record at a time. Only an ACK with the awaited serial moves the index, so a
// late or repeated ACK cannot skip a record.
void LxMeAcqMgrAsicInit::OnMeifMessageTarnB() {
    const uint8_t* payload = parser_.GetMessage() + 6;
    switch (parser_.GetId()) {
        case LxMeMeifParser::kIdAck:
            if (AckedSerial() != awaitedSerial_) {
                return;
            }
            ++recordIndex_;
            // A return of 0 means the index has run past the image. With three records, the ACK of
            // record 2 makes the index 3, nothing is sent and the pause before the switch begins;
            // unlike the A0 path, this one waits for the last ACK.
            if (parser_.SendPatchMsg(TarnBImage(), recordIndex_) == 0) {
                ArmA(AI2AI_STARTUPTIMER, 0, 200);
            } else {
                awaitedSerial_ = parser_.GetTxSerial();
            }
            return;
        case LxMeMeifParser::kIdNack:
            if (parser_.GetPayloadLength() >= 2 && payload[0] == 0) {
                parser_.SetTxSerial(static_cast<uint8_t>(AckedSerial()));
                // The refused record is sent again under the adopted numbering, so its new serial
                // has to be awaited; the index does not move.
                parser_.SendPatchMsg(TarnBImage(), recordIndex_);
                awaitedSerial_ = parser_.GetTxSerial();
            }
            return;
        default:
            return;
    }
}

// Stages B to M: the firmware runs and talks in packets.
QState LxMeAcqMgrAsicInit::On(LxMeAcqMgrAsicInit& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            lxme_Log(kZone, "INIT_STAGE B: ASIC is reset, continue with init.\n");
            me.romChecksumReceived_ = 0;
            me.patchChecksumReceived_ = 0;
            me.rtcCaptureStarted_ = 0;
            me.asicIf_->Router()->ResetParser();
            me.SendSyncPackets();
            // The limit for the whole bring-up in this state. OnRtcStatus starts it anew for a
            // capture, Fail stops it, and the accepted heartbeat disarms it.
            me.ArmA(AI2AI_STARTUPTIMER, 0, 2000);
            return nullptr;
        case Q_EXIT_SIG:
            return nullptr;
        case AI2AI_STARTUPTIMER:
            lxme_Log(kZone, "INIT_STAGE Error .. timed out waiting for response from ASIC\n");
            me.Post(AI2AM_COMMUNICATION_BREAKDOWN);
            return nullptr;
        case AI2AM_GOT_PACKET_SEQ_OK:
        case AI2AM_GOT_PACKET_SEQ_NO:
        case AI2AM_HEARTBEAT: {
            LxMeRspPacket* packet = me.asicIf_->GetRspPacket();
            if (packet != nullptr) {
                me.OnPacket(*packet);
            }
            return nullptr;
        }
        case AI2AI_PATCHLOADTIMER: {
            lxme_Log(kZone, "INIT_STAGE I: Requesting ECPU Patch Checksum\n");
            // For ROM 2, patchLength_ is one less than the bytes sent, and the request asks for
            // the full size again. A patch of 500 bytes has patchLength_ 499 and a host checksum
            // over 499 bytes, yet 500 is requested.
            const uint32_t length = me.patchLength_ + (me.romId_ == 2 ? 1u : 0u);
            LxMeCmdChecksum request(0, length, me.asicIf_);
            request.SendChipWide();
            lxme_Log(kZone, "INIT_STAGE I: Disabling ECPU burst control\n");
            LxMeCmdDataBurst burst(0, 0, 0, me.asicIf_);
            burst.SendChipWide();
            return nullptr;
        }
        case kSignal68: {
            lxme_Log(kZone, "INIT_STAGE G: Starting Heartbeat\n");
            uint16_t divider = me.acqMgr_->GetHeartbeatDividerMs();
            if (divider == 0) {
                lxme_Assert(kModule, __LINE__);
                // The period is divided by this value below, so 0 must not get through. The
                // command carries the period in divider units, with any remainder dropped: 1000 ms
                // with a divider of 250 ms gives 4.
                divider = 1;
            }
            LxMeCmdHeartbeatCtrl heartbeat(
                static_cast<uint16_t>(me.acqMgr_->GetHeartbeatPeriodMs() / divider), me.asicIf_);
            heartbeat.SendChipWide();
            // From here on OnHeartbeat may accept a heartbeat; earlier ones are ignored.
            me.heartbeatStarted_ = 1;
            return nullptr;
        }
        default:
            return kTop;
    }
}

// Sorts the packets of the running firmware by code. The cases that read a word here check the
// count first, so a packet too short for its code is dropped without effect.
void LxMeAcqMgrAsicInit::OnPacket(const LxMeRspPacket& packet) {
    const uint32_t code = packet.GetCode();
    const uint16_t words = packet.GetWordCount();
    if (code >= 0x2F17 && code <= 0x2F1A) {
        // Four consecutive codes carry the parts of the NVRAM record, and the distance from the
        // first code is the index: 0x2F19 delivers part 2.
        cfg_->NvRamRd(code - 0x2F17, words, packet.GetPayload());
        return;
    }
    switch (code) {
        case LX_RSP_STARTUP_REPORT:
            OnStartupReport(packet);
            return;
        case 0x522E:
            OnRadioReadback(packet);
            return;
        case 0x2F15:
            OnChecksum(packet);
            return;
        case 0x2FFE:
            if (words >= 1) {
                lxme_Log(kZone, "got ECPU_VERSION (0x%08lX)\n",
                         static_cast<unsigned long>(packet.GetWord(0)));
                cfg_->capabilityWord = packet.GetWord(0);
                // Setting the option to its own value applies it once more, now with the
                // capability word at hand. OnHeartbeat does the same after it has set the track
                // variant.
                cfg_->SetFeatureOption(cfg_->featureOption);
            }
            return;
        case 0x2F1F:
            if (words >= 1) {
                if (packet.GetWord(0) == kLxMeUncontrolledChangelist) {
                    lxme_Log(kZone, "ECPU CHANGELIST <uncontrolled>\n");
                } else {
                    lxme_Log(kZone, "ECPU CHANGELIST %lu\n",
                             static_cast<unsigned long>(packet.GetWord(0)));
                }
            }
            return;
        case 0x2FFB:
            if (words >= 1) {
                lxme_Log(kZone, "ECPU PATCH VERSION %lu\n",
                         static_cast<unsigned long>(packet.GetWord(0)));
            }
            return;
        case 0x410C:
            OnRtcStatus(packet);
            return;
        case 0x450C:
            OnRefTimeCapture(packet);
            return;
        case 0x3400:
        case 0x7000:
            acqMgr_->LogRegDump(packet);
            return;
        case LX_RSP_HEARTBEAT:
            OnHeartbeat(packet);
            return;
        default:
            return;
    }
}

// Copies the matching row into the configuration and returns false for an unknown revision. For
// 0x2012B1F1 it sets lowPowerAllowed, lowPowerExtension and flagC, clears flagE, keeps flagD,
// flagG and alternateType, and writes 0 to fpga and 1 to ecpuFeatures_.
bool LxMeAcqMgrAsicInit::ApplyRevisionTable(uint32_t revision) {
    for (const RevisionRow& row : kRevisionTable) {
        if (row.revision != revision) {
            continue;
        }
        lxme_Log(kZone, row.logLine, static_cast<unsigned>(revision));
        cfg_->fpga = row.fpga;
        ecpuFeatures_ = row.ecpuFeatures;
        Apply(row.a, cfg_->lowPowerAllowed);
        Apply(row.b, cfg_->lowPowerExtension);
        Apply(row.c, cfg_->flagC);
        Apply(row.d, cfg_->flagD);
        Apply(row.e, cfg_->flagE);
        Apply(row.g, cfg_->flagG);
        Apply(row.h, cfg_->alternateType);
        if (row.divider250) {
            acqMgr_->SetDividerMs(250);
        }
        cfg_->externalRadio = row.externalRadio ? 1 : 0;
        return true;
    }
    lxme_Log(kZone, "ASIC mismatch = (0x%08X)\n", static_cast<unsigned>(revision));
    lxme_Assert(kModule, __LINE__);
    return false;
}

// Stage B: the revision check.
void LxMeAcqMgrAsicInit::OnStartupReport(const LxMeRspPacket& packet) {
    if (packet.GetWordCount() < 1) {
        return;
    }
    ecpuFeatures_ = 0;
    // The revision is stored first because both checks below work on the configuration: the
    // permitted chip types, then the table. Either one failing ends the bring-up before
    // revisionVerified_ is set, so no heartbeat can complete it on this report.
    cfg_->SetChipRevision(packet.GetWord(0));
    if (cfg_->IsRevisionAllowed() == 0) {
        lxme_Log(kZone, "Asic type mismatch between config file and device\n");
        Fail(AI2AM_ASIC_MISMATCH);
        return;
    }
    // A revision this host knows nothing about cannot be loaded safely: the
    // bring-up ends here as a mismatch instead of going on blind.
    if (!ApplyRevisionTable(cfg_->chipRevision)) {
        Fail(AI2AM_ASIC_MISMATCH);
        return;
    }
    revisionVerified_ = 1;
    cfg_->EvaluateMasks();
    if (cfg_->glonassCapable != 0) {
        cfg_->LoadGlonassBiases(2);
    }
    if (cfg_->flagC != 0) {
        acqMgr_->UpdateChipConfig();
    }
    // The capabilities are filled only after the table and the masks have been applied, so that
    // the position engine is told about this chip and not about the configured defaults.
    LxMeCaps caps;
    cfg_->FillCapabilities(caps);
    if (posEng_ != nullptr) {
        posEng_->SetMeCaps(caps);
    }
    if (cfg_->externalRadio != 0) {
        InitExternalRadio();
    } else {
        ContinueStartupPackets();
    }
}

void LxMeAcqMgrAsicInit::OnChecksum(const LxMeRspPacket& packet) {
    if (packet.GetWordCount() < 1) {
        return;
    }
    const uint32_t checksum = packet.GetWord(0);
    // ROM and patch checksums arrive under the same code, and only their order tells them apart.
    // The first one since On was entered is the ROM's, the second the patch's, and a further one
    // is rejected below.
    if (romChecksumReceived_ == 0) {
        // Stages H and J: which ROM runs, and the patch it needs.
        const char* name = "UNKNOWN";
        romId_ = kRomIdUnknown;
        for (uint32_t id = 0; id < sizeof(kRomTable) / sizeof(kRomTable[0]); ++id) {
            if (kRomTable[id].checksum == checksum) {
                romId_ = id;
                name = kRomTable[id].name;
            }
        }
        if (romId_ == kRomIdUnknown) {
            lxme_Log(kZone, "INIT_STAGE H: Received ECPU code ROM checksum = INVALID!\n");
            lxme_Assert(kModule, __LINE__);
        } else if (romId_ == 1) {
            cfg_->byteAfterEcpuMode = 0;
        } else if (romId_ == 2) {
            cfg_->byteAfterEcpuMode = 1;
        } else if (romId_ == 3) {
            cfg_->flagE = 0;
        }
        // Set before the patch is sent, so that the next checksum is taken as the patch's. For an
        // unknown ROM, LoadPatch sends nothing, and the steps that hang on the patch checksum do
        // not follow from here.
        romChecksumReceived_ = 1;
        lxme_Log(kZone, "INIT_STAGE H: Received ECPU code ROM checksum = (%08lx) CHIP=%s\n",
                 static_cast<unsigned long>(checksum), name);
        LoadPatch();
        lxme_Log(kZone, "INIT_STAGE H: Disabling ECPU burst control\n");
        LxMeCmdDataBurst burst(0, 0, 0, asicIf_);
        burst.SendChipWide();
        return;
    }
    // Stage M: the firmware's checksum of the patch it received.
    if (patchChecksumReceived_ != 0) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    patchChecksumReceived_ = 1;
    lxme_Log(kZone, "INIT_STAGE M: Received Patch checksum = (%08lx)\n",
             static_cast<unsigned long>(checksum));
    if (checksum != patchChecksum_) {
        // A chip running a corrupted patch is not started.
        lxme_Log(kZone, "INIT_STAGE M: Patch checksum mismatch, expected (%08lx)\n",
                 static_cast<unsigned long>(patchChecksum_));
        lxme_Assert(kModule, __LINE__);
        Fail(AI2AM_COMMUNICATION_BREAKDOWN);
        return;
    }
    // The matching checksum is what leads to the heartbeat command, 10 ms later. OnHeartbeat
    // therefore needs no test of its own for the patch: heartbeatStarted_ stands for it.
    ArmB(kSignal68, 0, 10);
}

void LxMeAcqMgrAsicInit::OnRtcStatus(const LxMeRspPacket& packet) {
    Post(AI2AM_ASIC_REFTIMECTR);
    // Allows OnRefTimeCapture to accept captures; those that come before the RTC status are
    // ignored.
    rtcCaptureStarted_ = 1;
    if (packet.GetWordCount() >= 1 && (packet.GetWord(0) & (1u << 24)) != 0) {
        lxme_Log(kZone, "LxAcqMgrInit:  RTC is off, no High Speed RTC available\n");
        FinishRtcSetup();
        return;
    }
    // While SYNC_IN is active no capture is requested and none is marked as pending, so the
    // heartbeat is not held back for one.
    if (acqMgr_->IsSyncInActive()) {
        return;
    }
    lxme_Log(kZone, "LxAcqMgrInit:  RTC is on, capturing RTC\n");
    LxMeCmdChipWord first(43, 0x44, asicIf_);
    first.SendChipWide();
    LxMeCmdChipWord second(43, 0x10, asicIf_);
    second.SendChipWide();
    // Holds back the completing heartbeat until the capture arrives. The limit is started anew for
    // this wait, and if it runs out, the start-up timer case in On reports a breakdown.
    rtcCapturePending_ = 1;
    ArmA(AI2AI_STARTUPTIMER, 0, 2000);
}

void LxMeAcqMgrAsicInit::OnRefTimeCapture(const LxMeRspPacket& packet) {
    // A capture counts only after the RTC status, with at least four words and with its flag set.
    // Any other leaves rtcCapturePending_ as it is, so a pending capture keeps blocking the
    // heartbeat.
    if (rtcCaptureStarted_ == 0 || packet.GetWordCount() < 4 || packet.GetW3FlagB31() == 0) {
        return;
    }
    rtcCaptureTimeMs_ = static_cast<double>(packet.GetWord(0));
    rtcCaptureCountS_ = packet.GetCaptureTime();
    rtcCapturePending_ = 0;
    lxme_Log(kZone, "INIT_STAGE K: Got RefTimeCapture @ %.10f ASIC ms RefTimeCnt=%f secs\n",
             rtcCaptureTimeMs_, rtcCaptureCountS_);
}

// Stage L: the first heartbeat after every check is the end of the bring-up.
void LxMeAcqMgrAsicInit::OnHeartbeat(const LxMeRspPacket& packet) {
    if (rtcCapturePending_ != 0 || revisionVerified_ == 0 || heartbeatStarted_ == 0 ||
        romChecksumReceived_ == 0) {
        // Each letter shows T for a condition that still holds the bring-up back, not for one that
        // is met: V=T means the revision has not been verified yet, and T=T that a capture is
        // still pending.
        lxme_Log(kZone, "Ignore HB : T=%c V=%c R=%c ROM=%c\n", rtcCapturePending_ != 0 ? 'T' : 'F',
                 revisionVerified_ == 0 ? 'T' : 'F', heartbeatStarted_ == 0 ? 'T' : 'F',
                 romChecksumReceived_ == 0 ? 'T' : 'F');
        return;
    }
    lxme_Log(kZone, "INIT_STAGE L: Initialization complete, starting full ME\n");
    cfg_->SetTrackVariant();
    cfg_->SetFeatureOption(cfg_->featureOption);
    cfg_->ToSlog(nullptr, 0);
    if (ecpuFeatures_ != 0) {
        LxMeEcpuFeaturesCtrl features(*cfg_, asicIf_);
        features.SendChipWide();
    }
    if (cfg_->analogIfOutput != 0) {
        cfg_->SetAnalogIfOutput(cfg_->analogIfOutput, asicIf_);
    }
    // Both values are taken from the packet before the completion event is dispatched, so they do
    // not depend on what happens to the packet meanwhile. A heartbeat too short to hold one of
    // them yields 0 for it.
    const uint32_t chipMs = packet.GetWordCount() >= 1 ? packet.GetHbWord0() : 0;
    const double rtcSeconds = packet.GetWordCount() >= 5 ? packet.GetHbSecondTime() : 0.0;
    const LxHsmEvent complete{AI2AM_ASIC_INIT_COMPLETE, 0};
    router_->DispatchToAcqMgr(&complete);
    // Ends the limit set on entry to On, which would otherwise report a breakdown for a chip that
    // is already running.
    timerA_.Disarm();
    if (rtcCaptureTimeMs_ < 0.0) {
        rtcCaptureTimeMs_ = 0.0;
    }
    // The report carries the RTC capture time (0 when none was made) beside
    // the stored RTC words.
    if (!cfg_->CheckNvRam()) {
        if (posEng_ != nullptr) {
            posEng_->AsicStarted(chipMs, 0, 0, 0, 0, rtcCaptureTimeMs_);
        }
        lxme_Log(kZone, "LxAcqMgrInit:  NVRAM data is INVALID: RTC is not available\n");
    } else {
        lxme_Log(kZone, "LxAcqMgrInit: RTC Valid(%f ms, %lu, %lu)\n", rtcCaptureTimeMs_,
                 static_cast<unsigned long>(cfg_->nvRam[0]),
                 static_cast<unsigned long>(cfg_->nvRam[1]));
        FinishRtcSetup();
        // The record's time count is the RTC when the host stamped its RTC
        // words; the RTC has run on since, through the standby, by this much.
        const bool rtcRanOn = rtcSeconds >= cfg_->GetNvTime();
        // Time since the host stamped the record. With 120.5 s in the heartbeat and 100.0 s
        // stored, the report says 20500 ms and consistent. If the RTC is behind the stored time,
        // the difference would be negative, so 0 is reported with the consistent flag cleared. A
        // short heartbeat, read as 0 s, counts as behind any positive stored time.
        const double sinceStampMs = rtcRanOn ? (rtcSeconds - cfg_->GetNvTime()) * 1000.0 : 0.0;
        if (posEng_ != nullptr) {
            posEng_->AsicStarted(chipMs, 1, cfg_->nvRam[0], cfg_->nvRam[1], rtcRanOn ? 1 : 0,
                                 sinceStampMs);
        }
    }
    LxMeCmdChipWord run(1, 30000, asicIf_);
    run.SendChipWide();
}

void LxMeAcqMgrAsicInit::Send8051InitPatch() {
    // Nothing the chip sends during the memory patch is to be parsed. The router stays off until
    // the next Autobaud, 200 ms later in Off.
    asicIf_->Router()->Disable();
    if (!cfg_->IsPatchChip()) {
        return;
    }
    lxme_Log(kZone, "Sending 8051 ECPU memory initialization and reset patch\n");
    const LxMeChipImage patch = lxme_EcpuPatch(LxMeEcpuPatch::k8051Init);
    // The patch is switched off while its bytes are replaced and switched on only when they are
    // all sent. It goes out as one command at offset 0, not in chunks as in SendPatchChecked.
    LxMeCmdPatchCtrl off(false, asicIf_);
    off.SendChipWide();
    LxMeCmdPatchData data(0, patch.bytes, patch.size, asicIf_);
    data.SendChipWide();
    LxMeCmdPatchCtrl on(true, asicIf_);
    on.SendChipWide();
    // The chip starts over with this patch, so the packet numbering on the host starts over too.
    asicIf_->Sender()->ResetSeqCounters();
}

// Opens the packet exchange of On. A patch chip first gets another autobaud burst and takes
// command 254 as a bare header, while the others take it with a zero word. The reset must come
// before the commands, or it would undo them.
void LxMeAcqMgrAsicInit::SendSyncPackets() {
    const bool patchChip = cfg_->IsPatchChip();
    if (patchChip) {
        LxMeCmdBurst burst(asicIf_);
        burst.SendAutobaud();
    }
    SoftReset();
    if (patchChip) {
        LxMeRawCmd sync(254, 1, false, asicIf_);
        sync.SendHeaderOnly(0);
    } else {
        LxMeCmdChipWord sync(254, 0, asicIf_);
        sync.SendChipWide();
    }
    LxMeCmdChipWord c58(58, 0, asicIf_);
    c58.SendChipWide();
    LxMeCmdChipWord c251(251, 0, asicIf_);
    c251.SendChipWide();
}

// The cases follow the row order of kRomTable. Loaders that send a patch end in SendPatchChecked,
// which starts the checksum stage; the one for ROM 0 only logs and asserts.
void LxMeAcqMgrAsicInit::LoadPatch() {
    switch (romId_) {
        case 0:
            LoadPatchSkiff();
            return;
        case 1:
            LoadPatchTarnAA0();
            return;
        case 2:
            LoadPatchTarnAA1();
            return;
        case 3:
            LoadPatchTarnBFpga();
            return;
        case 4:
            LoadPatchTarnDA0();
            return;
        default:
            return;
    }
}

void LxMeAcqMgrAsicInit::LoadPatchSkiff() {
    lxme_Log(kZone, "INIT_STAGE J: Loading Skiff Patch\n");
    lxme_Log(kZone,
             "Error: detected obsolete version (SKIFF) of Quellfin chip - no longer supported.  "
             "Please upgrade to A0 or A1.\n");
    lxme_Log(kZone,
             "INIT_STAGE J: Error: SKIFF chip version no longer supported.  Please upgrade to A0 "
             "or A1.\n");
    lxme_Assert(kModule, __LINE__);
}

void LxMeAcqMgrAsicInit::LoadPatchTarnAA0() {
    lxme_Log(kZone, "INIT_STAGE J: Loading tarnAA0 Patch\n");
    const LxMeChipImage patch = lxme_EcpuPatch(LxMeEcpuPatch::kTarnAA0);
    SendPatch(patch.bytes, patch.size);
}

void LxMeAcqMgrAsicInit::LoadPatchTarnAA1() {
    lxme_Log(kZone, "INIT_STAGE J: Loading tarnAA1 Patch\n");
    const LxMeChipImage patch = lxme_EcpuPatch(LxMeEcpuPatch::kTarnAA1);
    // The firmware checks one byte less than it is sent.
    SendPatchChecked(patch.bytes, patch.size, static_cast<uint16_t>(patch.size - 1));
}

void LxMeAcqMgrAsicInit::LoadPatchTarnBFpga() {
    lxme_Log(kZone, "INIT_STAGE J: Loading 'tarnB FPGA with 8051 ECPU' Patch\n");
    const LxMeChipImage patch = lxme_EcpuPatch(LxMeEcpuPatch::kTarnBFpga);
    SendPatch(patch.bytes, patch.size);
}

void LxMeAcqMgrAsicInit::LoadPatchTarnDA0() {
    lxme_Log(kZone, "INIT_STAGE J: Loading tarnDA0 Patch\n");
    uint8_t patch[kLxMeTarnDA0PatchSize];
    lxme_BuildTarnDA0Patch(patch);
    SendPatch(patch, kLxMeTarnDA0PatchSize);
}

void LxMeAcqMgrAsicInit::SendPatch(const uint8_t* bytes, uint16_t length) {
    SendPatchChecked(bytes, length, length);
}

// Sends all of length, but computes the expected checksum over the first checksumLength bytes
// only, which therefore may not exceed length. patchLength_ and patchChecksum_ are kept for the
// request in On and the comparison in OnChecksum.
void LxMeAcqMgrAsicInit::SendPatchChecked(const uint8_t* bytes, uint16_t length,
                                          uint16_t checksumLength) {
    if (bytes == nullptr || length < checksumLength) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    patchLength_ = checksumLength;
    uint32_t sum = 0;
    for (uint16_t i = 0; i < checksumLength; ++i) {
        sum += bytes[i];
    }
    uint8_t crc = 0;
    lxutl_Crc8Init(&crc);
    lxutl_Crc8Update(&crc, bytes, checksumLength);
    // The byte sum fills the low 24 bits and the CRC-8 the top 8: a sum of 6 with a CRC of 0xAB
    // gives 0xAB000006. A 16-bit length keeps the sum at 0xFEFF01 or less, so the mask never cuts
    // it.
    patchChecksum_ = (sum & 0x00FFFFFFu) | (static_cast<uint32_t>(lxutl_Crc8Get(&crc)) << 24);
    for (uint16_t offset = 0; offset < length;
         offset = static_cast<uint16_t>(offset + kPatchChunk)) {
        // The last chunk carries what is left: 250 bytes go out as 100 at offset 0, 100 at offset
        // 100 and 50 at offset 200.
        const uint16_t left = static_cast<uint16_t>(length - offset);
        LxMeCmdPatchData data(offset, bytes + offset, left > kPatchChunk ? kPatchChunk : left,
                              asicIf_);
        data.SendChipWide();
    }
    // The patch is switched on only after its last chunk. The checksum request then follows from
    // timer B after 10 ms, while timer A keeps the limit of On.
    LxMeCmdPatchCtrl on(true, asicIf_);
    on.SendChipWide();
    ArmB(AI2AI_PATCHLOADTIMER, 0, 10);
}

void LxMeAcqMgrAsicInit::SendRadioConfig() {
    LxMeRadioCmd config(0, sizeof(cfg_->defaultBlock), asicIf_);
    // Entry i of the block goes to register i, all in one command. The size in bytes serves as the
    // register count, which holds only as long as the block's elements are one byte wide.
    for (uint16_t i = 0; i < sizeof(cfg_->defaultBlock); ++i) {
        config.SetRegister(i, cfg_->defaultBlock[i]);
    }
    config.SendChipWide();
}

// Sends two words of command 12 whose values depend only on whether the radio kind is 3. It runs
// when the RTC status reports the clock as off and again at completion when the NVRAM record is
// valid, so it may be sent twice in one bring-up.
void LxMeAcqMgrAsicInit::FinishRtcSetup() {
    const bool kind3 = cfg_->rfKind == 3;
    const uint32_t words[2] = {kind3 ? 0x13002800u : 0x13002980u,
                               kind3 ? 0x13003000u : 0x13003180u};
    for (uint32_t word : words) {
        LxMeRawCmd command(12, 1, false, asicIf_);
        command.SetWord(0, word);
        command.SendChipWide();
    }
}
