#include "testsupport/chipsim/ChipSim.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxCrc8.h"
#include "engine/tracking/LxDspTrkRecord.h"
#include "testsupport/chipsim/GlonassNavMessage.h"
#include "testsupport/chipsim/NavMessage.h"

namespace testsupport {
namespace {

constexpr uint8_t kMeifStart1 = 0xA5;
constexpr uint8_t kMeifStart2 = 0x93;
constexpr uint8_t kMeifEnd2 = 0x68;
constexpr uint16_t kMeifAck = 0;
constexpr uint16_t kMeifNack = 1;
constexpr uint16_t kMeifStateRequest = 3;
constexpr uint16_t kMeifStateReport = 4;
constexpr uint16_t kMeifConfigValues = 8;
constexpr uint16_t kMeifPatchRecord = 16;
constexpr uint16_t kMeifRegisterWrite = 0x8100;
constexpr uint8_t kNackChecksum = 2;
// The ROM keeps message bodies up to this size; longer ones are refused.
constexpr size_t kMeifMaxBody = 2200;

// A run of this many 0x80 bytes ending a write is the host's autobaud
// probe; the firmware answers it.
constexpr uint32_t kAutobaudRun = 16;

constexpr uint8_t kBaseChannel = 33;
constexpr uint8_t kBaseChipWide = 47;
constexpr uint8_t kTypeChipWide = 0x2F;
constexpr uint16_t kMaxHostWords = 123;

constexpr uint8_t kIdHeartbeat = 0x0B;
constexpr uint8_t kIdChecksum = 0x15;
constexpr uint8_t kIdEcpuVersion = 0xFE;
constexpr uint8_t kIdStandby = 27;
constexpr uint8_t kIdStandbyConfirm = 0x1D;
// NVRAM write commands 38..41 (first word of the record at id - 38) and the
// report of the record, ids 0x17..0x1A (first word at id - 0x17).
constexpr uint8_t kIdNvRamWrite = 38;
constexpr uint8_t kIdNvRamFirst = 0x17;
constexpr uint8_t kIdReport = 0xFF;
constexpr uint8_t kReportKill = 0x05;
constexpr uint8_t kReportSeqError = 0x06;
constexpr uint8_t kIdCrcError = 0xFD;
constexpr uint8_t kIdCoarseResult = 0x10;
constexpr uint8_t kIdTrigger = 0x06;
constexpr uint8_t kIdAck = 0x16;
constexpr uint8_t kCmdTrigger = 29;
constexpr uint8_t kCmdBitSync = 6;
constexpr uint8_t kCmdBitSync2d = 16;
constexpr uint8_t kIdGridRow = 0x11;
// The 2-D grid's cells per block: a floor and a signal part of
// 1.5 x 32000 at 40 dB-Hz that grows with the signal's amplitude (the
// host's grid-to-strength table read at its own scale).
constexpr double kGridFloor = 3300.0;
constexpr double kGridSignalAt40 = 48000.0;
constexpr uint32_t kGridRowsMax = 31;
constexpr uint8_t kBaseRegister = 48;
constexpr uint8_t kBaseRadio = 56;
// A read of more than one register returns the whole block it lies in:
// the core registers come as 20 words, the radio's as 32.
constexpr uint16_t kCoreBlockWords = 20;
constexpr uint16_t kRadioBlockWords = 32;
// What the AGC registers read: core register 10 holds the digital gain
// code in bits 22-30, radio register 15 the analogue gain steps.
constexpr uint8_t kDigitalAgcRegister = 10;
constexpr uint32_t kDigitalAgcCode = 200;
constexpr uint8_t kAnalogueAgcRegister = 15;
constexpr uint32_t kAnalogueAgcCode = 0x24;
// Between the two code sample rates of the correlator (2.046 and 5.115 MHz).
constexpr double kFastCodeHz = 3.5e6;
constexpr uint8_t kIdChanTime = 0x0C;
constexpr uint8_t kIdM3Vector = 0x01;
constexpr uint8_t kIdBitEdges = 0x02;
constexpr uint8_t kIdHssFreq = 0x05;
// Bit-edge energies: signal energy per unit of C/N0 (linear), and the
// floor every hypothesis carries.
constexpr double kEdgeEnergyScale = 100.0;
constexpr double kEdgeEnergyFloor = 1.0e4;
// Delay values of the M3 mini vector around the code peak.
constexpr uint32_t kM3Values = 7;
constexpr uint8_t kReportEndOfSearch = 0x04;
// The refinement stages after a search's trigger: their packets and end
// report.
constexpr uint8_t kReportRefineEnd = 0x0B;
constexpr uint8_t kIdSnr = 0x0D;
constexpr uint8_t kIdZoomPeak = 0x23;
constexpr uint8_t kIdRegisters = 0x0D;
constexpr uint8_t kIdMiniCv = 0x00;
constexpr uint8_t kIdFreqWord = 0x03;
constexpr uint8_t kIdBitHist = 0x04;
// Bin types: a sniffing pass reports its end only; from this type on a
// search stops on its first bin with energy.
constexpr uint8_t kBinTypeSniff = 1;
constexpr uint8_t kBinTypeConfirm = 2;
// Each stage's dwell: the bin's own, within what the host waits for a
// stage.
constexpr uint32_t kRefineDwellMinMs = 100;
constexpr uint32_t kRefineDwellMaxMs = 1000;
// The zoomed correlation: the host's 14 central taps, the peak on tap 6 of
// them (a refinement task's packet holds 30, 8 more on each side, where the
// host looks for an earlier peak), noise of the whole
// code search (542 samples, as the host counts them, and the 8 around the
// peak it leaves out; a GLONASS code search holds 902 and the 8) of this
// mean and spread; the host's four-tap window on the peak holds 3.2 of the
// triangle's height.
constexpr uint32_t kZoomTaps = 14;
constexpr uint32_t kZoomPeakTaps = 30;
constexpr double kZoomPeakTap = 6.0;
constexpr double kZoomSamples = 550.0;
constexpr double kGlonassZoomSamples = 910.0;
constexpr double kTapNoiseMean = 100.0;
constexpr double kTapNoiseSigma = 10.0;
constexpr double kZoomWindowShape = 3.2;
constexpr uint32_t kRefineAgc = 4000;
// Where a peak in the middle of the code search lies, in its samples (of
// a GLONASS code search's 910).
constexpr uint32_t kPeakPosition = 275;
constexpr uint32_t kGlonassPeakPosition = 455;
constexpr uint32_t kHistogramCount = 10;
// The tarnB front end's noise power of one sample of a coherent sum, by the
// sum's length class (1, 2, 3-4, 5, 6-10, 11-20, 21-40, 41+ ms) and the
// correlator's two noise paths: a mode-3 magnitude is its coherent SNR times
// this, times the samples and sums it covers.
constexpr double kFrontEndNoise[8][2] = {
    {222635.40625, 222635.40625}, {119384.203125, 119384.203125},
    {238768.40625, 58078.796875}, {266194.5, 69371.90625},
    {151650.1875, 38719.203125},  {77438.40625, 22586.19921875},
    {96798.0, 29039.3984375},     {132290.59375, 45172.3984375}};
constexpr uint8_t kCmdPmmSetup = 20;
constexpr uint8_t kCmdPm1Period = 19;
// The status byte of the power-mode reacquisition's SNR packet.
constexpr uint8_t kPm1SnrStatus = 2;
// The refinement task's cycles: the status its SNR packet carries, the
// shortest cycle, and the peak of its mode-3 delay values.
constexpr uint8_t kCmdCcrnSetup = 15;
constexpr uint8_t kCcrnSnrStatus = 4;
constexpr uint32_t kCcrnMinCycleMs = 20;
constexpr double kM3DelayPeak = 1.0e6;
// A normal correlation: the programming's flag of it, 16 taps a sample
// apart with the peak from tap 7 on, the host's 2108 samples of the code
// period (and the 4 around the peak it leaves out), at 2.046 samples a chip.
constexpr uint32_t kProgramNormalFlag = 0x40000000u;
constexpr uint32_t kNormalTaps = 16;
constexpr double kNormalPeakTap = 7.0;
constexpr double kNormalSamples = 2112.0;
constexpr double kSlowSamplesPerMs = 2046.0;
constexpr double kNormalTapsPerChip = 2.046;
constexpr double kNormalHalfWidth = 2.0;
// The zoomed taps: five a chip, the triangle as wide a side.
constexpr double kZoomTapsPerChip = 5.0;

// Tracking: the commands that program and steer a track, and its packet.
constexpr uint8_t kCmdCodeHit = 10;
constexpr uint8_t kCmdCarrier = 11;
constexpr uint8_t kCmdTrackProgram = 12;
constexpr uint8_t kCmdTrackProgramAlt = 57;
constexpr uint8_t kCmdLoopInit = 13;
constexpr uint8_t kCmdFrequencyStep = 46;
constexpr uint8_t kIdTrack = 0x0E;
// One packet a second; 50 data bits a packet.
constexpr double kTrackPacketMs = 1000.0;
constexpr uint32_t kTrackBits = 50;
constexpr uint32_t kTrackGlonassSymbols = 100;
constexpr uint32_t kTrackSbasSymbols = 500;
// Blocks over which the chip's carrier loop stays open: the host checks the
// NCO it programmed against the channel time's cycle count first.
constexpr uint32_t kLoopOpenBlocks = 2;
// Code hits wait for the end of the second block after their packet; a few
// are held at once.
constexpr uint32_t kHitLatencyBlocks = 2;
// Correlator taps on each side of the prompt, half a chip apart.
constexpr uint32_t kTrackDelays = 3;
constexpr uint32_t kTrackTaps = 2 * kTrackDelays + 1;
constexpr size_t kZoomProgramWords = 10;
// A CW measurement's mode word (its bins in bits 8-15), and the front end's
// noise: thermal noise at 290 K and the front end's noise figure.
constexpr uint32_t kCwModeWord = 0xA0000002u;
constexpr double kThermalDbmHz = 174.0;  // below 1 mW in 1 Hz
constexpr double kFrontEndNoiseFigureDb = 4.0;
// A track packet's power counts the SNR of one millisecond whatever the
// coherent length, and the first of the packet's tracking codes picks the
// noise path; the simulated track reports code 0.
constexpr uint32_t kTrackNoisePath = 0;
// The 5 ms vector's peak at 40 dB-Hz; the 20 ms vector has twice it. The
// correlation falls by a fifth of the peak a tap (the host's templates),
// to a floor it never reaches within a tap of the prompt.
constexpr double kTrackPeakAt40 = 10000.0;
constexpr double kTapSlope = 0.2;
constexpr double kTapFloor = 0.02;

// A best bin of this SNR or more is energy: the chip triggers the channel
// at the end of the pass, which leaves the host on that bin.
constexpr uint8_t kEnergySnr = 7;
// What the peak of a search holding no signal reads as (the largest of
// some two thousand noise cells), and the coherent SNR above which the
// coarse result saturates anyway (kept finite for the Bessel terms).
constexpr double kCoarseNoiseFloorSnr = 3.0;
constexpr double kCoarseMaxCoherentSnr = 1000.0;
// The trigger's counter is stamped this many ticks after the millisecond
// edge, as the host expects of the chip's trigger latency.
constexpr uint32_t kTriggerTicks = 9;
constexpr double kPi = 3.14159265358979323846;

int BinOffset(uint8_t bin) {
    const int half = (bin + 1) >> 1;
    return (bin & 1) != 0 ? half : -half;
}

// Per-channel commands after which the host drops that channel's packets
// until the chip restarts its sequence at 0.
bool IsAlgoChange(uint8_t id) {
    return id == 0 || id == 3 || id == 6 || id == 15 || id == 20 || id == kCmdTrackProgram ||
           id == kCmdTrackProgramAlt;
}

// A signed field of `bits` bits.
int32_t SignExtend(uint32_t v, uint32_t bits) {
    const uint32_t m = 1u << (bits - 1);
    v &= (m << 1) - 1;
    return static_cast<int32_t>(v ^ m) - static_cast<int32_t>(m);
}

void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

uint16_t Le16(const std::vector<uint8_t>& in, size_t at) {
    return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}

constexpr uint8_t kFirstGlonassSv = 52;
constexpr uint8_t kLastGlonassSv = 65;
// A GLONASS SV id is its frequency channel plus this.
constexpr int kGlonassSvOffset = 59;
constexpr uint8_t kGlonassSlotOffset = 4;

constexpr uint8_t kFirstSbasSv = 33;
constexpr uint8_t kLastSbasSv = 51;
// An SBAS SV id is its PRN less this; its code number in a search's
// selection is the SV id less 32.
constexpr int kSbasPrnOffset = 87;
constexpr uint8_t kSbasCodeOffset = 32;
constexpr uint8_t kLastSbasCode = kLastSbasSv - kSbasCodeOffset;

bool IsSbasSv(uint8_t svId) {
    return svId >= kFirstSbasSv && svId <= kLastSbasSv;
}

bool IsGlonassSv(uint8_t svId) {
    return svId >= kFirstGlonassSv && svId <= kLastGlonassSv;
}

double CodePeriodChips(uint8_t svId) {
    return IsGlonassSv(svId) ? GlonassModel::kChipsPerMs : SatModel::kChipsPerMs;
}

}  // namespace

ChipProfile ChipProfile::TarnBA1() {
    ChipProfile p;
    p.name = "tarnB A1";
    p.revision = 0x2012B1F1u;
    p.romVersion = 6;
    p.romVariant = 0x09001181u;
    p.romImage = 1;
    p.rfKind = 6;
    p.refClockHz = 26000000;
    return p;
}

ChipProfile ChipProfile::TarnFA1() {
    // On the GLONASS-capable front end, GPS and GLONASS in one chip; it
    // powers up running its firmware, on the tarnB's 26 MHz reference.
    ChipProfile p = TarnBA1();
    p.name = "tarnF";
    p.romImage = -1;
    p.glonass = true;
    p.revision = 0x2014B1F1u;
    p.rfKind = 7;
    // Its tracking firmware announces itself; the host refuses to track
    // with this revision on a firmware that does not.
    p.ecpuVersion = 1;
    return p;
}

ChipProfile ChipProfile::QuellfinTarnAA1() {
    ChipProfile p;
    p.name = "tarnA A1 firmware";
    p.revision = 0x2012B1F1u;
    p.romImage = -1;
    p.ecpuRomChecksum = 0xD041CC64u;
    p.checksumsOneShort = true;
    p.rfKind = 1;
    p.refClockHz = 0;
    return p;
}

ChipSim::ChipSim(const ChipProfile& profile, const SatModel* sky, const SimGpsTime& powerOnTime,
                 Output output)
    : profile_(profile), sky_(sky), powerOn_(powerOnTime), output_(std::move(output)) {
    // The heartbeat counter runs at the sample clock the host derives from
    // the same RF kind and reference.
    LxMeAsicCfg cfg;
    if (profile_.refClockHz != 0) {
        cfg.SetRefClockHz(profile_.refClockHz);
    }
    cfg.SetRfType(profile_.rfKind, 0);
    clockHz_ = cfg.sampleClockHz;
    zeroDopplerIncrement_ = static_cast<uint32_t>(cfg.m_lCarrierNco4ZeroDoppler);
    incrementsPerDoppler_ = cfg.l1Nco;
    idp_ = cfg.m_lIDP;
    glonassCapable_ = profile_.glonass;
    for (int k = 0; k < 14; ++k) {
        glonassZeroIncrement_[k] = cfg.glonassZeroDopplerNco[k];
        glonassIncrementsPerDoppler_[k] = cfg.glonassCarrierNco[k];
    }
    firmware_ = profile_.romImage < 0;
    SetFaults(faults_);
}

void ChipSim::SetFaults(const ChipFaults& faults) {
    faults_ = faults;
    random_.seed(faults_.seed);
}

void ChipSim::Say(const char* format, ...) {
    if (!log_) {
        return;
    }
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    log_(line);
}

void ChipSim::Emit(const std::vector<uint8_t>& bytes) {
    if (faults_.silent || bytes.empty()) {
        return;
    }
    output_(bytes.data(), bytes.size());
}

std::vector<uint8_t> ChipSim::Frame(uint8_t type, uint8_t id, uint8_t seq, const uint32_t* words,
                                    size_t count) {
    std::vector<uint8_t> f = {
        kLxMeStartByte, static_cast<uint8_t>(count - 1), kLxMeHeaderEndByte, type, id, seq};
    for (size_t k = 0; k < count; ++k) {
        for (int b = 0; b < 4; ++b) {
            f.push_back(static_cast<uint8_t>(words[k] >> (8 * b)));
        }
    }
    uint8_t crc = 0;
    lxutl_Crc8Init(&crc);
    lxutl_Crc8Update(&crc, f.data(), static_cast<uint16_t>(f.size()));
    f.push_back(lxutl_Crc8Get(&crc));
    f.push_back(kLxMeEndByte);
    return f;
}

uint8_t ChipSim::SeqIndex(uint8_t type) {
    // The chip never sets the alternate-type flag's types.
    const uint8_t t = type & 63;
    if (t == 56 || t == 48) {
        return 0;
    }
    if (t == 62) {
        return 30;
    }
    return t & 31;
}

uint8_t ChipSim::NextSeq(uint8_t index) {
    const uint8_t seq = txSeq_[index];
    // 0 is only sent after a reset or an algorithm change.
    txSeq_[index] = seq == 255 ? 1 : static_cast<uint8_t>(seq + 1);
    return seq;
}

void ChipSim::SendPacket(uint8_t type, uint8_t id, const std::vector<uint32_t>& words) {
    if (words.empty() || words.size() > 67) {
        return;
    }
    const uint8_t seq = NextSeq(SeqIndex(type));
    std::vector<uint8_t> frame = Frame(type, id, seq, words.data(), words.size());
    std::uniform_int_distribution<int> perMille(0, 999);
    if (!faultsArmed_) {
        ++stats_.framesSent;
        Emit(frame);
        return;
    }
    if (faults_.dropPer1000 != 0 && perMille(random_) < faults_.dropPer1000) {
        ++stats_.framesDropped;
        return;
    }
    if (faults_.corruptCrcPer1000 != 0 && perMille(random_) < faults_.corruptCrcPer1000) {
        frame[frame.size() - 2] ^= 0x5A;
        ++stats_.framesCorrupted;
    }
    ++stats_.framesSent;
    if (faults_.split && !faults_.silent && frame.size() > 1) {
        std::uniform_int_distribution<size_t> at(1, frame.size() - 1);
        const size_t cut = at(random_);
        ++stats_.framesSplit;
        output_(frame.data(), cut);
        output_(frame.data() + cut, frame.size() - cut);
        return;
    }
    Emit(frame);
}

void ChipSim::SendAutobaudReply() {
    // The reply's fixed bytes carry the chip revision in place of a payload.
    std::vector<uint8_t> f = {0xFE, 0x00, 0xFD, 0x40, 0x00, 0x00};
    for (int b = 0; b < 4; ++b) {
        f.push_back(static_cast<uint8_t>(profile_.revision >> (8 * b)));
    }
    uint8_t crc = 0;
    lxutl_Crc8Init(&crc);
    lxutl_Crc8Update(&crc, f.data(), static_cast<uint16_t>(f.size()));
    f.push_back(lxutl_Crc8Get(&crc));
    f.push_back(kLxMeEndByte);
    Say("autobaud answered (revision 0x%08X)\n", profile_.revision);
    Emit(f);
}

void ChipSim::OnHostBytes(const uint8_t* bytes, size_t count) {
    if (bytes == nullptr) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        autobaudRun_ = b == 0x80 ? autobaudRun_ + 1 : 0;
        if (firmware_) {
            rx_.push_back(b);
        } else {
            TakeMeifByte(b);
        }
    }
    if (firmware_) {
        ParseHostFrames();
        if (autobaudRun_ >= kAutobaudRun) {
            autobaudRun_ = 0;
            SendAutobaudReply();
        }
    }
}

// ---------------------------------------------------------------------------
// The boot ROM's message dialogue.

void ChipSim::TakeMeifByte(uint8_t b) {
    switch (meifState_) {
        case 0:
            meifState_ = b == kMeifStart1 ? 1 : 0;
            return;
        case 1:
            if (b == kMeifStart2) {
                meifBody_.clear();
                meifState_ = 2;
            } else {
                meifState_ = b == kMeifStart1 ? 1 : 0;
            }
            return;
        case 2:
            if (b == kMeifStart1) {
                meifState_ = 3;
            } else if (meifBody_.size() < kMeifMaxBody) {
                meifBody_.push_back(b);
            } else {
                meifState_ = 0;
            }
            return;
        default:
            if (b == kMeifStart1) {
                if (meifBody_.size() < kMeifMaxBody) {
                    meifBody_.push_back(b);
                }
                meifState_ = 2;
                return;
            }
            if (b == kMeifStart2) {
                meifBody_.clear();
                meifState_ = 2;
                return;
            }
            meifState_ = 0;
            if (b == kMeifEnd2) {
                OnMeifMessage(meifBody_);
            }
            return;
    }
}

void ChipSim::SendMeif(uint16_t id, uint8_t acked, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> body;
    PutLe16(body, id);
    PutLe16(body, static_cast<uint16_t>(payload.size() + 6));
    body.push_back(++meifSerial_);
    body.push_back(acked);
    body.insert(body.end(), payload.begin(), payload.end());
    uint16_t sum = 0;
    for (uint8_t b : body) {
        sum = static_cast<uint16_t>(sum + b);
    }
    PutLe16(body, sum);
    std::vector<uint8_t> frame = {kMeifStart1, kMeifStart2};
    for (uint8_t b : body) {
        frame.push_back(b);
        if (b == kMeifStart1) {
            frame.push_back(b);
        }
    }
    frame.push_back(kMeifStart1);
    frame.push_back(kMeifEnd2);
    Emit(frame);
}

void ChipSim::OnMeifMessage(const std::vector<uint8_t>& body) {
    if (body.size() < 8) {
        ++stats_.meifBadChecksums;
        return;
    }
    uint16_t sum = 0;
    for (size_t i = 0; i + 2 < body.size(); ++i) {
        sum = static_cast<uint16_t>(sum + body[i]);
    }
    const uint8_t serial = body[4];
    if (sum != Le16(body, body.size() - 2) || Le16(body, 2) != body.size() - 2) {
        ++stats_.meifBadChecksums;
        Say("ROM: bad message (serial %u)\n", serial);
        SendMeif(kMeifNack, serial, {kNackChecksum, 0});
        return;
    }
    ++stats_.meifMessages;
    const uint16_t id = Le16(body, 0);
    const std::vector<uint8_t> payload(body.begin() + 6, body.end() - 2);
    switch (id) {
        case kMeifStateRequest: {
            Say("ROM: state request\n");
            SendMeif(kMeifStateReport, serial, {0, 0, 1, 0});
            std::vector<uint8_t> values(30, 0);
            values[0] = 1;
            values[2] = 1;
            values[4] = 64;
            values[24] = static_cast<uint8_t>(profile_.romVersion);
            values[25] = static_cast<uint8_t>(profile_.romVersion >> 8);
            for (int k = 0; k < 4; ++k) {
                values[26 + k] = static_cast<uint8_t>(profile_.romVariant >> (8 * k));
            }
            SendMeif(kMeifConfigValues, serial, values);
            return;
        }
        case kMeifPatchRecord:
            OnPatchRecord(serial, payload);
            return;
        case kMeifRegisterWrite:
        default:
            SendMeif(kMeifAck, serial, {});
            return;
    }
}

void ChipSim::OnPatchRecord(uint8_t serial, const std::vector<uint8_t>& payload) {
    // The record must be the next one of the image this ROM expects, byte
    // for byte (its payload is the record without its length, padded to a
    // multiple of four with the length field).
    const LxMeChipImage image = lxme_RomPatchImage(static_cast<uint32_t>(profile_.romImage));
    size_t at = 0;
    uint32_t index = 0;
    bool match = false;
    size_t records = 0;
    while (image.bytes != nullptr && at + 8 <= image.size) {
        const uint16_t length = static_cast<uint16_t>(image.bytes[at] | (image.bytes[at + 1] << 8));
        if (length < 8 || at + length > image.size) {
            break;
        }
        if (index == patchRecordsDone_) {
            const size_t n = length - 2u;
            match = payload.size() >= n && payload.size() <= n + 3;
            for (size_t k = 0; match && k < payload.size(); ++k) {
                const uint8_t expected = k < n ? image.bytes[at + 2 + k] : 0;
                match = payload[k] == expected;
            }
        }
        at += length;
        ++index;
        ++records;
    }
    if (!match) {
        ++stats_.patchRecordsRefused;
        Say("ROM: patch record %u refused\n", patchRecordsDone_);
        SendMeif(kMeifNack, serial, {kNackChecksum, 0});
        return;
    }
    ++stats_.patchRecordsAccepted;
    ++patchRecordsDone_;
    SendMeif(kMeifAck, serial, {});
    if (patchRecordsDone_ == records) {
        // The patched ROM hands over to the firmware, which waits for the
        // host's soft reset.
        Say("ROM: image %d complete, firmware starts\n", profile_.romImage);
        firmware_ = true;
        meifState_ = 0;
        rx_.clear();
    }
}

// ---------------------------------------------------------------------------
// The firmware's packet link.

void ChipSim::ParseHostFrames() {
    size_t at = 0;
    while (at < rx_.size()) {
        const uint8_t start = rx_[at];
        if (start != kLxMeStartByte && start != kLxMeHeaderOnlyStartByte) {
            ++at;
            continue;
        }
        if (rx_.size() - at < 3) {
            break;
        }
        const uint8_t length = rx_[at + 1];
        if (rx_[at + 2] != kLxMeHeaderEndByte || length + 1u > kMaxHostWords) {
            ++stats_.hostMalformed;
            ++at;
            continue;
        }
        const bool headerOnly = start == kLxMeHeaderOnlyStartByte;
        const size_t words = headerOnly ? 0 : length + 1u;
        const size_t size = 8 + 4 * words;
        if (rx_.size() - at < size) {
            break;
        }
        const uint8_t* f = rx_.data() + at;
        if (f[size - 1] != kLxMeEndByte) {
            ++stats_.hostMalformed;
            ++at;
            continue;
        }
        uint8_t crc = 0;
        lxutl_Crc8Init(&crc);
        lxutl_Crc8Update(&crc, f, static_cast<uint16_t>(size - 2));
        if (lxutl_Crc8Get(&crc) != f[size - 2]) {
            ++stats_.hostCrcErrors;
            Say("host frame CRC error (type 0x%02X id %u)\n", f[3], f[4]);
            const uint32_t word = f[3];
            SendPacket(0x20, kIdCrcError, {word});
            at += size;
            continue;
        }
        HostFrame frame{headerOnly, length, f[3], f[4], f[5], {}};
        for (size_t k = 0; k < words; ++k) {
            const uint8_t* w = f + 6 + 4 * k;
            frame.words.push_back(static_cast<uint32_t>(w[0]) | (w[1] << 8) | (w[2] << 16) |
                                  (static_cast<uint32_t>(w[3]) << 24));
        }
        at += size;
        OnHostFrame(frame);
    }
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(at));
    // A start byte that never completes must not hold the buffer forever.
    if (rx_.size() > 4096) {
        rx_.clear();
    }
}

void ChipSim::OnHostFrame(const HostFrame& frame) {
    ++stats_.hostFrames;
    const uint8_t index = SeqIndex(frame.type);
    // The host's counters wrap through 0 and restart at 0 after its
    // resets: 0 always resynchronises.
    if (frame.seq != 0 && rxSeen_[index] && frame.seq != rxExpected_[index]) {
        ++stats_.hostSeqErrors;
        Say("host sequence error: index %u seq %u expected %u\n", index, frame.seq,
            rxExpected_[index]);
        SendPacket(kTypeChipWide, kIdReport, {kReportSeqError});
    }
    rxSeen_[index] = true;
    rxExpected_[index] = static_cast<uint8_t>(frame.seq + 1);

    const uint8_t t = frame.type & 0x3F;
    if (t == 0 && frame.id == 0 && frame.headerOnly) {
        SoftReset();
        return;
    }
    if (t == kBaseChipWide) {
        OnChipWide(frame);
        return;
    }
    if (frame.headerOnly && (t == kBaseRegister || t == kBaseRadio)) {
        OnRegisterRead(frame, t == kBaseRadio);
        return;
    }
    if (t > kBaseChannel - 1 && t < kBaseChipWide) {
        OnChannelCommand(static_cast<uint8_t>(t - kBaseChannel), frame);
        return;
    }
    // A correlator programming (base 1) carries the carrier and code NCO
    // words in w5 and w6.
    if (t >= 1 && t <= MAX_CHIP_CHANNELS && frame.words.size() >= 7) {
        Channel& c = channels_[t - 1];
        AdvanceCarrier(c, nowMs_);
        c.carrierIncrement = frame.words[5];
        c.codeIncrement = frame.words[6];
        c.programCoherentMs = ((frame.words[2] >> 24) & 0xFF) + 1;
        c.programCount = (frame.words[2] & (1u << 16)) != 0 ? 0 : (frame.words[2] & 0xFFFF) + 1;
        c.programZoom = (frame.words[1] & kProgramNormalFlag) == 0;
        // The CW mode word: 0xA in the top nibble, 2 in the low byte, the
        // bins (sums of a coherent interval) less one in bits 8-15.
        c.cwArmed = (frame.words[3] & 0xF00000FFu) == kCwModeWord;
        c.cwBins = ((frame.words[3] >> 8) & 0xFF) + 1;
        // A mode-3 zoomed programming (10 words) names its taps in w9 bits
        // 8-11, an odd count around the prompt.
        if (frame.words.size() >= kZoomProgramWords) {
            const uint32_t taps = (frame.words[9] >> 8) & 0xF;
            if (taps % 2 == 1 && taps <= kTrackTaps) {
                c.zoomTaps = taps;
            }
        }
        if (c.tracking) {
            SetCodeRate(c, nowMs_);
        }
    }
}

void ChipSim::OnRegisterRead(const HostFrame& frame, bool radio) {
    const uint16_t asked = static_cast<uint16_t>(frame.length + 1u);
    const uint16_t words = asked == 1 ? 1 : (radio ? kRadioBlockWords : kCoreBlockWords);
    std::vector<uint32_t> values(words, 0);
    for (uint16_t k = 0; k < words; ++k) {
        const uint32_t reg = frame.id + k;
        if (!radio && reg == kDigitalAgcRegister) {
            values[k] = kDigitalAgcCode << 22;
        }
        if (radio && reg == kAnalogueAgcRegister) {
            values[k] = kAnalogueAgcCode;
        }
    }
    SendPacket(static_cast<uint8_t>(radio ? kBaseRadio : kBaseRegister), frame.id, values);
}

void ChipSim::SoftReset() {
    ++stats_.softResets;
    Say("soft reset\n");
    for (uint8_t& s : txSeq_) {
        s = 0;
    }
    for (bool& s : rxSeen_) {
        s = false;
    }
    heartbeatPeriodMs_ = 0;
    faultsArmed_ = false;
    for (Channel& c : channels_) {
        c = Channel();
    }
    patch_.clear();
    patchEnabled_ = false;
    romChecksumSent_ = false;
    SendFirmwareStartup();
}

void ChipSim::SendFirmwareStartup() {
    SendPacket(0x00, 0x00, {profile_.revision});
    if (profile_.ecpuVersion != 0) {
        SendPacket(kTypeChipWide, kIdEcpuVersion, {profile_.ecpuVersion});
    }
    if (nvRamWritten_) {
        SendPacket(kTypeChipWide, kIdNvRamFirst,
                   std::vector<uint32_t>(std::begin(nvRam_), std::end(nvRam_)));
    }
}

void ChipSim::OnChipWide(const HostFrame& frame) {
    const uint32_t w0 = frame.words.empty() ? 0 : frame.words[0];
    switch (frame.id) {
        case 2: {
            const uint32_t units = w0 & 0x1F;
            const uint32_t phase = (w0 >> 8) & 0xFFFF;
            heartbeatPeriodMs_ = units * profile_.heartbeatUnitMs;
            faultsArmed_ = faultsArmed_ || heartbeatPeriodMs_ != 0;
            if (phase != 0xFFFF) {
                heartbeatPhaseMs_ = phase;
            }
            if (heartbeatPeriodMs_ != 0) {
                const uint32_t period = heartbeatPeriodMs_;
                const uint32_t phaseMs = heartbeatPhaseMs_ % period;
                uint32_t next = (nowMs_ / period) * period + phaseMs;
                if (next <= nowMs_) {
                    next += period;
                }
                nextHeartbeatMs_ = next;
            }
            Say("heartbeat every %u ms, phase %u ms\n", heartbeatPeriodMs_, heartbeatPhaseMs_);
            return;
        }
        case 4: {
            // The bin slot record: slot in w0 bits 28-31; the grid's bin
            // count, the coherent length and the total length of a bin in
            // w2; the bin step (NCO increments x 256) in w3. The count times
            // the step is the Doppler span the host asks to cover.
            if (frame.words.size() < 6) {
                return;
            }
            BinSlot& slot = binSlots_[(w0 >> 28) & 7];
            slot.set = true;
            slot.bins = static_cast<uint8_t>(std::max<uint32_t>((frame.words[2] >> 24) & 0xFF, 1));
            slot.coherentMs = ((frame.words[2] >> 16) & 0xFF) + 1;
            slot.totalMs = (frame.words[2] & 0xFFFF) + 1;
            slot.step = static_cast<int32_t>(frame.words[3]);
            return;
        }
        case 22:
            if (w0 != 0 && w0 != kLxMePatchGuard) {
                ++stats_.guardRefused;
                return;
            }
            patchEnabled_ = w0 == kLxMePatchGuard;
            return;
        case 23: {
            if ((w0 >> 16) != kLxMePatchDataGuard || frame.words.size() < 2) {
                ++stats_.guardRefused;
                return;
            }
            const size_t offset = w0 & 0xFFFF;
            const size_t n = 4 * (frame.words.size() - 1);
            if (patch_.size() < offset + n) {
                patch_.resize(offset + n, 0);
            }
            for (size_t k = 0; k < n; ++k) {
                patch_[offset + k] = static_cast<uint8_t>(frame.words[1 + k / 4] >> (8 * (k % 4)));
            }
            return;
        }
        case 24: {
            if (w0 == 0 || !romChecksumSent_) {
                romChecksumSent_ = true;
                SendPacket(kTypeChipWide, kIdChecksum, {profile_.ecpuRomChecksum});
                return;
            }
            const size_t start = w0 & 0xFFFF;
            size_t length = w0 >> 16;
            if (profile_.checksumsOneShort && length > 0) {
                --length;
            }
            uint32_t sum = 0;
            uint8_t crc = 0;
            lxutl_Crc8Init(&crc);
            for (size_t k = start; k < start + length; ++k) {
                const uint8_t b = k < patch_.size() ? patch_[k] : 0;
                sum += b;
                lxutl_Crc8Update(&crc, &b, 1);
            }
            const uint32_t checksum =
                (sum & 0x00FFFFFFu) | (static_cast<uint32_t>(lxutl_Crc8Get(&crc)) << 24);
            Say("patch checksum over %zu bytes: %08X\n", length, checksum);
            SendPacket(kTypeChipWide, kIdChecksum, {checksum});
            return;
        }
        case kIdNvRamWrite:
        case kIdNvRamWrite + 1:
        case kIdNvRamWrite + 2:
        case kIdNvRamWrite + 3:
            for (size_t k = 0; k < frame.words.size() && k < 4; ++k) {
                nvRam_[(frame.id - kIdNvRamWrite + k) & 3u] = frame.words[k];
            }
            nvRamWritten_ = true;
            Say("NVRAM record %08X %08X %08X %08X\n", nvRam_[0], nvRam_[1], nvRam_[2], nvRam_[3]);
            return;
        case kIdStandby:
            // The firmware confirms the standby and falls quiet: no
            // heartbeats, every channel stopped, until the host resets it.
            // Injected faults pause with the heartbeats, so that a run with
            // faults still ends in an orderly stop.
            if (w0 != kLxMeStandbyGuard) {
                ++stats_.guardRefused;
                return;
            }
            heartbeatPeriodMs_ = 0;
            faultsArmed_ = false;
            for (Channel& c : channels_) {
                c = Channel();
            }
            Say("standby\n");
            SendPacket(kTypeChipWide, kIdStandbyConfirm, {kLxMeDumpMarker});
            return;
        default:
            return;
    }
}

void ChipSim::OnChannelCommand(uint8_t channel, const HostFrame& frame) {
    if (channel >= MAX_ECPU_CHANNELS) {
        return;
    }
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    if (IsAlgoChange(frame.id)) {
        txSeq_[SeqIndex(type)] = 0;
    }
    if (frame.id == 3) {
        StartSearch(channel, frame);
        return;
    }
    if (frame.id == kCmdBitSync && frame.words.size() >= 1) {
        // Block length in coherent sums in w0 bits 16-26; the sync runs
        // with 1 ms sums.
        Channel& c = channels_[channel];
        c.bitSync = true;
        c.blocksRunning = false;
        c.blockMs = (frame.words[0] >> 16) & 0x7FF;
        return;
    }
    if (frame.id == kCmdBitSync2d && frame.words.size() >= 2) {
        // Coherent sums a block in w0 bits 0-15, rows in bits 16-20; the row
        // step in w1 (2^-25 cycles a coherent sum, sign-extended).
        Channel& c = channels_[channel];
        const uint32_t sums = frame.words[0] & 0xFFFF;
        c.bitSync = false;
        c.bitSync2d = sums != 0;
        c.blocksRunning = false;
        c.blockMs = sums;
        c.rows2d = std::min<uint32_t>((frame.words[0] >> 16) & 0x1F, kGridRowsMax);
        c.rowHz = static_cast<int32_t>(frame.words[1]) / 33554432.0 * 1000.0;
        return;
    }
    if (frame.id == kCmdCcrnSetup && !frame.words.empty()) {
        // With mode 3 the mode word comes first and the settings follow.
        Channel& c = channels_[channel];
        const uint32_t settings = frame.words.back();
        c.ccrnArmed = true;
        c.ccrnMode3 = frame.words.size() >= 2;
        c.ccrnSums = settings & 0xFFFF;
        c.ccrnStage = 0;
        return;
    }
    if ((frame.id == kCmdPmmSetup || frame.id == kCmdPm1Period) && !frame.words.empty()) {
        // The report interval in coherent sums in w0 bits 0-15.
        Channel& c = channels_[channel];
        c.pmmArmed = true;
        c.pmmRunning = false;
        c.pmmMode1 = frame.id == kCmdPm1Period;
        c.pmmIntervalSums = frame.words[0] & 0xFFFF;
        return;
    }
    if (frame.id == kCmdTrigger && frame.words.size() >= 2) {
        // Whole milliseconds in w0, the fraction in 2^-18 ms in w1; the
        // acknowledgement goes out at once (the host times the link on it).
        Channel& c = channels_[channel];
        c.triggerArmed = true;
        c.triggerMs = frame.words[0] + (frame.words[1] & 0x3FFFF) / 262144.0;
        SendPacket(type, kIdAck, {0});
        return;
    }
    if (frame.id == kCmdTrackProgram || frame.id == kCmdTrackProgramAlt) {
        // The track runs from the next trigger; the packet period in
        // coherent sums is in w0 bits 16-27.
        if (frame.words.empty()) {
            return;
        }
        Channel& c = channels_[channel];
        const uint32_t sums = (frame.words[0] >> 16) & 0xFFF;
        c.trackArmed = true;
        c.tracking = false;
        c.searching = false;
        c.trackCoherentMs = sums != 0 && sums <= 1000 ? 1000 / sums : 5;
        // The mode word (w3): of its bytes with the top bit set, the most
        // significant one counts the sums a block adds.
        c.trackSumsPerBlock = 1;
        if (frame.words.size() > 3) {
            for (uint32_t shift = 0; shift < 32; shift += 8) {
                const uint32_t byte = ((frame.words[3] | 0x80u) >> shift) & 0xFFu;
                if ((byte & 0x80u) != 0 && (byte & 0x7Fu) != 0) {
                    c.trackSumsPerBlock = byte & 0x7Fu;
                }
            }
        }
        return;
    }
    if (frame.id == kCmdCodeHit && !frame.words.empty()) {
        // A hit of the code NCO in taps (16 fraction bits): a positive hit
        // advances the local code. The correlator takes it at the end of
        // the second block after the one the host answered: the host counts
        // its last two hits as not yet in the packets it reads.
        Channel& c = channels_[channel];
        if (c.tracking && c.pendingHits < Channel::kMaxPendingHitsPerChannel) {
            c.hitTaps[c.pendingHits] = SignExtend(frame.words[0], 24) / 65536.0;
            c.hitAtBlock[c.pendingHits] = c.blocksDone + kHitLatencyBlocks;
            ++c.pendingHits;
            ++stats_.codeHits;
        }
        return;
    }
    if (frame.id == kCmdCarrier && !frame.words.empty()) {
        // A zero word leaves the NCO where it runs; a closed loop pulls
        // the step out again.
        Channel& c = channels_[channel];
        if (frame.words[0] == 0) {
            return;
        }
        ++stats_.carrierSets;
        if (c.tracking) {
            // The block's dump latches the word: the block under way ends
            // on the word it began with.
            c.pendingCarrierIncrement = frame.words[0];
        } else if (!LoopClosed(c)) {
            AdvanceCarrier(c, nowMs_);
            c.carrierIncrement = frame.words[0];
        }
        return;
    }
    if (frame.id == kCmdFrequencyStep && !frame.words.empty()) {
        // count steps of a frequency given per coherent sum in 2^-25
        // cycles: the carrier moves by all of them at once.
        Channel& c = channels_[channel];
        const uint32_t steps = ((frame.words[0] >> 27) & 0x1F) + 1;
        const double perSum = SignExtend(frame.words[0], 25) / 33554432.0;
        const double hz = perSum * (1000.0 / c.trackCoherentMs) * steps;
        ++stats_.frequencySteps;
        if (LoopClosed(c)) {
            return;
        }
        AdvanceCarrier(c, nowMs_);
        c.carrierIncrement = IncrementForHz(c.svId, NcoHz(c) + hz);
        return;
    }
    if (frame.id == kCmdLoopInit) {
        ++stats_.loopInits;
        return;
    }
    if (frame.id == 0) {
        // A kill ends what the channel runs; the satellite it is set to
        // stays for the next task on the channel.
        const uint8_t sv = channels_[channel].svId;
        channels_[channel] = Channel();
        channels_[channel].svId = sv;
        ++stats_.killsConfirmed;
        SendPacket(type, kIdReport, {kReportKill});
        // The confirmation is an algorithm change of its own on the host.
        txSeq_[SeqIndex(type)] = 0;
    }
}

uint8_t ChipSim::CoarseSnr(double cn0DbHz, double frequencyErrorHz, uint32_t coherentMs,
                           uint32_t totalMs) {
    // The chip sums the magnitudes of its coherent sums over the dwell and
    // reports how far the peak cell stands above the noise cells' mean, in
    // units of the noise sum's spread. A coherent sum of power SNR k (after
    // the frequency error's loss over the coherent length) has a Rice
    // magnitude whose mean exceeds the Rayleigh noise mean by
    // sqrt(pi/2) (L(k) - 1) noise sigmas, L(k) = e^(-k/2) ((1 + k) I0(k/2) +
    // k I1(k/2)); the noise magnitude's spread is sqrt(2 - pi/2) sigmas, and
    // n sums raise the ratio by sqrt(n). The largest of the many noise
    // cells stands about three spreads above their mean: the floor.
    const double t = coherentMs / 1000.0;
    const double x = kPi * frequencyErrorHz * t;
    const double loss = std::fabs(x) < 1e-9 ? 1.0 : std::pow(std::sin(x) / x, 2.0);
    const double k = std::min(std::pow(10.0, cn0DbHz / 10.0) * t * loss, kCoarseMaxCoherentSnr);
    const double rice = std::exp(-k / 2.0) * ((1.0 + k) * std::cyl_bessel_i(0.0, k / 2.0) +
                                              k * std::cyl_bessel_i(1.0, k / 2.0));
    const double sums = coherentMs != 0 ? static_cast<double>(totalMs) / coherentMs : 1.0;
    const double deflection = std::sqrt(sums < 1.0 ? 1.0 : sums) * std::sqrt(kPi / 2.0) *
                              (rice - 1.0) / std::sqrt(2.0 - kPi / 2.0);
    const double snr = std::max(kCoarseNoiseFloorSnr, deflection);
    return static_cast<uint8_t>(snr > 255.0 ? 255.0 : snr);
}

// The carrier NCO word falls below its zero-Doppler value by the Doppler (a
// fraction, positive approaching) times the carrier's word per unit of
// Doppler: the chip's correlator programming, whatever the radio's mixing.
uint32_t ChipSim::DopplerToIncrement(double doppler) const {
    const double difference = std::round(doppler * incrementsPerDoppler_);
    return zeroDopplerIncrement_ - static_cast<uint32_t>(static_cast<int64_t>(difference));
}

double ChipSim::IncrementToDoppler(uint32_t increment) const {
    if (incrementsPerDoppler_ == 0.0) {
        return 0.0;
    }
    // The increments are 32-bit register values: their difference wraps.
    const auto difference = static_cast<int32_t>(zeroDopplerIncrement_ - increment);
    return static_cast<double>(difference) / incrementsPerDoppler_;
}

uint32_t ChipSim::CounterAt(double ms) const {
    // The tick at or before the time: a later event's count is never read
    // as earlier than its millisecond.
    return static_cast<uint32_t>(static_cast<uint64_t>(std::floor(ms / 1000.0 * clockHz_ + 1e-6)) &
                                 0xFFFFFFFFull);
}

void ChipSim::SendTrigger(uint8_t channel, double ms) {
    ++stats_.triggers;
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    // One tick past the count of its millisecond, so that the host reads
    // the trigger at (not just before) that millisecond.
    // w1 bit 19 tells the host that the code NCO runs at the fast rate
    // (5.115 MHz of samples rather than 2.046; a GLONASS code's rates are
    // half those).
    const double codeHz = channels_[channel].codeIncrement / 4294967296.0 * clockHz_;
    const double fastAbove = IsGlonassSv(channels_[channel].svId) ? kFastCodeHz / 2.0 : kFastCodeHz;
    const uint32_t fast = codeHz > fastAbove ? 1u << 19 : 0u;
    SendPacket(type, kIdTrigger, {CounterAt(ms) + 1 + kTriggerTicks, fast, 0, 0});
}

void ChipSim::BitEdgeEnergies(double cn0DbHz, uint32_t edgeMs, uint32_t out[20]) {
    // A 20 ms sum that starts d ms off the edge loses 2d/20 of its
    // amplitude when the bit changes, which it does every other bit.
    const double signal = kEdgeEnergyScale * std::pow(10.0, cn0DbHz / 10.0);
    for (uint32_t k = 0; k < 20; ++k) {
        const uint32_t apart = k > edgeMs ? k - edgeMs : edgeMs - k;
        const double d = apart > 10 ? 20.0 - apart : apart;
        const double kept = 1.0 - d / 10.0;
        out[k] = static_cast<uint32_t>(kEdgeEnergyFloor + signal * (0.5 + 0.5 * kept * kept));
    }
}

uint16_t ChipSim::EncodeFloat16(uint32_t value) {
    // value = (mantissa << 21) >> shift; the largest shift keeps the most
    // mantissa bits.
    for (uint32_t shift = 31;; --shift) {
        const uint64_t mantissa = shift >= 21 ? static_cast<uint64_t>(value) << (shift - 21)
                                              : static_cast<uint64_t>(value) >> (21 - shift);
        if (mantissa < 2048) {
            return static_cast<uint16_t>((mantissa << 5) | shift);
        }
        if (shift == 0) {
            return static_cast<uint16_t>((2047u << 5));
        }
    }
}

void ChipSim::SendBitSyncBlock(uint8_t channel) {
    Channel& c = channels_[channel];
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    const double endMs = c.nextBlockMs;
    ++stats_.bitSyncBlocks;
    double cn0 = 0.0;
    uint32_t edgeMs = 0;
    SatView view;
    const SimGpsTime at = powerOn_.Plus(endMs / 1000.0);
    const bool seen = SignalView(c.svId, at, &view) && view.elevationDeg > 0.0;
    if (seen) {
        cn0 = view.cn0DbHz;
        // The next edge arrives (20 - phase) ms after the block's time; the
        // hypotheses are whole milliseconds of the chip.
        edgeMs = static_cast<uint32_t>(std::floor(20.0 - view.bitPhaseMs)) % 20u;
    }

    SendChannelTime(channel, endMs);

    // M3 record: no frequency correction, the magnitude of the signal over
    // the block, exponent 0.
    const double linear = seen ? std::pow(10.0, cn0 / 10.0) : 0.0;
    SendPacket(type, kIdHssFreq, M3Record(0, M3Magnitude(seen ? cn0 : -100.0, 1, 0, c.blockMs)));

    uint32_t energies[20];
    BitEdgeEnergies(seen ? cn0 : -100.0, edgeMs, energies);
    SendPacket(type, kIdBitEdges, std::vector<uint32_t>(energies, energies + 20));

    SendM3Vector(channel, linear);
}

void ChipSim::SendChannelTime(uint8_t channel, double endMs) {
    Channel& c = channels_[channel];
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    // Channel time: the counter at the block's end, and the carrier NCO's
    // cycle count since the block run began (16 integer bits, 8 fraction
    // bits), counted by the NCO's magnitude as the host unwraps it.
    const double ticks = (endMs - c.blockStartMs) / 1000.0 * clockHz_;
    const double perTick =
        std::fabs(static_cast<double>(static_cast<int32_t>(c.carrierIncrement))) / 4294967296.0;
    const double cycles = std::fmod(ticks * perTick, 65536.0);
    const auto phase = static_cast<uint32_t>(std::floor(cycles * 256.0)) & 0xFFFFFF;
    SendPacket(type, kIdChanTime, {CounterAt(endMs), phase << 8});
}

void ChipSim::SendM3Vector(uint8_t channel, double linear) {
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    // The M3 mini vector: a triangle around its middle value.
    std::vector<uint32_t> words;
    const double peak = std::max(1.0, 1000.0 * linear);
    for (uint32_t i = 0; i < kM3Values; i += 2) {
        auto tap = [&](uint32_t j) {
            const double d = std::fabs(static_cast<double>(j) - (kM3Values - 1) / 2.0) * 0.25;
            return EncodeFloat16(static_cast<uint32_t>(std::min(4.0e9, peak * (1.0 - d))));
        };
        uint32_t w = tap(i);
        if (i + 1 < kM3Values) {
            w |= static_cast<uint32_t>(tap(i + 1)) << 16;
        }
        words.push_back(w);
    }
    SendPacket(type, kIdM3Vector, words);
}

double ChipSim::CodeChipsPerMs(uint32_t increment, bool glonass) const {
    // The code NCO counts samples: five a chip at the fast rate, two at the
    // slow one; GLONASS chips come at half the GPS rate.
    const double samplesPerS = increment / 4294967296.0 * clockHz_;
    const double fastAbove = glonass ? kFastCodeHz / 2.0 : kFastCodeHz;
    const double perChip = samplesPerS > fastAbove ? 5.0 : 2.0;
    return samplesPerS / perChip / 1000.0;
}

bool ChipSim::LoopClosed(const Channel& c) {
    return c.tracking && ((c.svId >= 1 && c.svId <= 32) || IsGlonassSv(c.svId)) &&
           c.blocksDone >= kLoopOpenBlocks;
}

double ChipSim::TickAt(double ms) const {
    return std::ceil(ms / 1000.0 * clockHz_ - 1e-6);
}

void ChipSim::AdvanceCarrier(Channel& c, double toMs) const {
    const double to = TickAt(toMs);
    if (to <= c.carrierAtTick) {
        return;
    }
    // The host unwraps the cycle count by the NCO's magnitude.
    const double perTick =
        std::fabs(static_cast<double>(static_cast<int32_t>(c.carrierIncrement))) / 4294967296.0;
    c.carrierCycles += (to - c.carrierAtTick) * perTick;
    c.carrierAtTick = to;
}

void ChipSim::TakeClockStep(Channel& c, const SatView& view) const {
    if (!c.carrierStepKnown) {
        c.carrierStepKnown = true;
        c.carrierStepM = view.clockStepM;
        return;
    }
    const double stepM = view.clockStepM - c.carrierStepM;
    if (stepM == 0.0 || view.carrierHz <= 0.0) {
        return;
    }
    c.carrierStepM = view.clockStepM;
    // The count is the NCO's cycles by magnitude: the signed phase (the
    // intermediate frequency less the Doppler) grows with the range, the
    // count with it when the word is positive and against it when negative.
    const double sign = static_cast<int32_t>(c.carrierIncrement) < 0 ? -1.0 : 1.0;
    c.carrierCycles += sign * stepM * view.carrierHz / SatModel::kSpeedOfLight;
}

void ChipSim::ApplyDueHits(Channel& c, double atMs) const {
    uint8_t kept = 0;
    for (uint8_t i = 0; i < c.pendingHits; ++i) {
        if (c.hitAtBlock[i] <= c.blocksDone) {
            c.codeRefChips = LocalCodeChips(c, atMs) + c.hitTaps[i] / 2.0;
            c.codeRefMs = atMs;
        } else {
            c.hitTaps[kept] = c.hitTaps[i];
            c.hitAtBlock[kept] = c.hitAtBlock[i];
            ++kept;
        }
    }
    c.pendingHits = kept;
}

double ChipSim::LocalCodeChips(const Channel& c, double ms) const {
    return c.codeRefChips + (ms - c.codeRefMs) * c.codeChipsPerMs;
}

double ChipSim::TimeOfLocalChips(const Channel& c, double chips) const {
    if (c.codeChipsPerMs <= 0.0) {
        return c.codeRefMs + 1e9;
    }
    return c.codeRefMs + (chips - c.codeRefChips) / c.codeChipsPerMs;
}

void ChipSim::SetCodeRate(Channel& c, double atMs) const {
    c.codeRefChips = LocalCodeChips(c, atMs);
    c.codeRefMs = atMs;
    c.codeChipsPerMs = CodeChipsPerMs(c.codeIncrement, IsGlonassSv(c.svId));
    c.blockEndMs = TimeOfLocalChips(c, CodePeriodChips(c.svId) * kTrackPacketMs * (c.blocksDone + 1));
}

void ChipSim::StartTrackBlocks(uint8_t channel, double triggerMs) {
    // The local code starts its period at the trigger; the packets follow
    // every 1000 of its periods.
    Channel& c = channels_[channel];
    c.trackArmed = false;
    c.tracking = true;
    c.blocksDone = 0;
    c.codeRefMs = triggerMs;
    c.codeRefChips = 0.0;
    c.codeChipsPerMs = 0.0;
    c.trackStartMs = triggerMs;
    // The cycles count from the trigger's own counter reading.
    c.carrierCycles = 0.0;
    c.carrierAtTick = std::floor(triggerMs / 1000.0 * clockHz_ + 1e-6) + 1 + kTriggerTicks;
    c.carrierStepKnown = false;
    c.pllPhase = 0.0;
    c.fllPhase = 0.0;
    c.fllCoderState = 0;
    SetCodeRate(c, triggerMs);
    ++stats_.tracksStarted;
    Say("channel %u tracks SV %u from %.3f ms\n", channel, c.svId, triggerMs);
}

bool ChipSim::ViewTrack(uint8_t channel, TrackView* out) const {
    if (channel >= MAX_CHIP_CHANNELS || !channels_[channel].tracking) {
        return false;
    }
    const Channel& c = channels_[channel];
    SatView view;
    if (!SignalView(c.svId, GpsTime(), &view)) {
        return false;
    }
    const double period = view.codePeriodChips;
    double ahead =
        std::fmod(view.codePhaseChips - std::fmod(LocalCodeChips(c, nowMs_), period), period);
    if (ahead > period / 2.0) {
        ahead -= period;
    } else if (ahead < -period / 2.0) {
        ahead += period;
    }
    out->svId = c.svId;
    out->codeAheadChips = ahead;
    out->dopplerErrorHz = view.dopplerHz - NcoHz(c);
    return true;
}

std::vector<uint32_t> ChipSim::TrackWords(const TrackContent& k) {
    std::vector<uint32_t> w;
    // Channel time: the counter at the block's end (less fraction/256 of a
    // tick), and the carrier cycles since the trigger (16.8 bits).
    const auto phase =
        static_cast<uint32_t>(std::floor(std::fmod(k.carrierCycles, 65536.0) * 256.0)) & 0xFFFFFF;
    w.push_back(k.counter);
    w.push_back((phase << 8) | k.counterFraction);
    // The power as an 8-bit magnitude and its shift (scale 0): the host
    // reads magnitude << (24 - exponent).
    uint32_t exponent = 24;
    uint32_t magnitude = k.power;
    while (magnitude > 255 && exponent > 0) {
        magnitude >>= 1;
        --exponent;
    }
    magnitude = std::min<uint32_t>(magnitude, 255);
    uint32_t w2 = static_cast<uint16_t>(k.blockFrequency);
    w2 |= (exponent & 0x1F) << 16;
    const uint32_t delays = std::min(k.delays, kTrackDelays);
    w2 |= delays << 21;
    w2 |= 1u << LxDspTrkLayout::kPbtBit;
    if (k.fllSection) {
        w2 |= 1u << LxDspTrkLayout::kFbtBit;
    }
    w.push_back(w2);
    w.push_back((magnitude & 0xFF) << 8);
    w.push_back((static_cast<uint32_t>(k.pllPhase) << 16) | k.fllPhase);
    // The 5 ms and 20 ms correlation vectors around the peak.
    for (int v = 0; v < 2; ++v) {
        if (v == 1) {
            w.push_back(1);
        }
        const double peak = k.peakAmplitude * (v == 0 ? 1.0 : 2.0);
        auto tap = [&](uint32_t i) {
            const double d = std::fabs(static_cast<double>(i) - delays - k.peakOffsetTaps);
            const double shape = std::max(kTapFloor, 1.0 - kTapSlope * d);
            return EncodeFloat16(static_cast<uint32_t>(std::min(4.0e9, peak * shape)));
        };
        const uint32_t taps = 2 * delays + 1;
        for (uint32_t i = 0; i < taps; i += 2) {
            uint32_t word = tap(i);
            if (i + 1 < taps) {
                word |= static_cast<uint32_t>(tap(i + 1)) << 16;
            }
            w.push_back(word);
        }
    }
    const uint32_t words = (std::min(k.bitCount, TrackContent::kMaxBits) + 31) / 32;
    w.insert(w.end(), k.pllBits, k.pllBits + words);
    if (k.fllSection) {
        w.insert(w.end(), k.fllBits, k.fllBits + words);
    }
    return w;
}

void ChipSim::SendTrackPacket(uint8_t channel) {
    Channel& c = channels_[channel];
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    const double startMs = c.trackStartMs;
    const double endMs = c.blockEndMs;
    AdvanceCarrier(c, endMs);
    TrackContent k;
    const double exact = endMs / 1000.0 * clockHz_;
    const double whole = TickAt(endMs);
    k.counter = static_cast<uint32_t>(static_cast<uint64_t>(whole) & 0xFFFFFFFFull);
    k.counterFraction =
        static_cast<uint8_t>(std::max(0.0, std::min(255.0, std::round((whole - exact) * 256.0))));
    k.carrierCycles = c.carrierCycles;
    k.delays = c.zoomTaps / 2;

    SatView mid;
    const double midMs = 0.5 * (startMs + endMs);
    const bool seen = SignalView(c.svId, powerOn_.Plus(midMs / 1000.0), &mid) &&
                      mid.elevationDeg > 0.0;
    // The count at the block's end has taken whatever step the satellite's
    // clock made within the block.
    SatView end;
    if (seen && SignalView(c.svId, powerOn_.Plus(endMs / 1000.0), &end)) {
        TakeClockStep(c, end);
        k.carrierCycles = c.carrierCycles;
    }
    const double seconds = (endMs - startMs) / 1000.0;
    if (seen) {
        const double linear = std::pow(10.0, mid.cn0DbHz / 10.0);
        const uint32_t blocks = static_cast<uint32_t>(kTrackPacketMs) / c.trackCoherentMs;
        k.power = static_cast<uint32_t>(std::min(
            4294967295.0, CoherentSnr(mid.cn0DbHz, 1) *
                              FrontEndNoise(c.trackCoherentMs, kTrackNoisePath) * blocks *
                              c.trackSumsPerBlock));
        k.peakAmplitude = kTrackPeakAt40 * std::sqrt(linear / 1.0e4);
        // The loops' frequency error against the NCO: per coherent sum in
        // 2^-16 cycles for the block estimate, 2^-9 cycles of phase.
        const double errorHz =
            mid.dopplerHz - NcoHz(c);
        const double perSum = errorHz * c.trackCoherentMs / 1000.0 * 65536.0 * idp_;
        k.blockFrequency =
            static_cast<int16_t>(std::max(-32767.0, std::min(32767.0, std::round(perSum))));
        c.pllPhase = std::fmod(c.pllPhase + errorHz * seconds * 512.0, 65536.0);
        c.fllPhase = c.pllPhase;
        // Where the signal's code period starts against the local one's:
        // a signal x chips ahead peaks 2x taps before the prompt.
        const double period = mid.codePeriodChips;
        double ahead =
            std::fmod(mid.codePhaseChips - std::fmod(LocalCodeChips(c, midMs), period), period);
        if (ahead > period / 2.0) {
            ahead -= period;
        } else if (ahead < -period / 2.0) {
            ahead += period;
        }
        k.peakOffsetTaps = -2.0 * ahead;
        // The block's data bits (GLONASS: its symbols), each read at its
        // middle.
        const uint32_t count = IsGlonassSv(c.svId) ? kTrackGlonassSymbols
                               : IsSbasSv(c.svId)  ? kTrackSbasSymbols
                                                   : kTrackBits;
        k.bitCount = count;
        k.fllSection = !IsSbasSv(c.svId);
        // An SBAS packet's coded symbols: the encoder runs from the message
        // before the packet's first one on, which fills its register.
        std::vector<uint8_t> sbasSymbols;
        uint64_t sbasFromSecond = 0;
        if (IsSbasSv(c.svId) && sbas_ != nullptr) {
            sbasFromSecond = static_cast<uint64_t>(std::floor(mid.transmitTime.towS)) - 2;
            sbasSymbols = sbas_->Symbols(static_cast<uint8_t>(c.svId + kSbasPrnOffset),
                                         sbasFromSecond, 4);
        }
        for (uint32_t j = 0; j < count; ++j) {
            SatView at;
            const double ms = startMs + (j + 0.5) * (endMs - startMs) / count;
            if (!SignalView(c.svId, powerOn_.Plus(ms / 1000.0), &at)) {
                continue;
            }
            uint8_t bit = 0;
            if (at.eph != nullptr) {
                bit = static_cast<uint8_t>(NavMessage::BitAt(sky_->Nav(), *at.eph, at.transmitTime));
            } else if (at.glonassEph != nullptr && glonass_ != nullptr) {
                bit = GlonassNavMessage::SymbolAt(glonass_->Nav(), *at.glonassEph,
                                                  at.transmitTime.Plus(-glonass_->GpsMinusUtcS()));
            } else if (!sbasSymbols.empty()) {
                const double fromMs = static_cast<double>(sbasFromSecond) * 1000.0;
                const double index = (at.transmitTime.towS * 1000.0 - fromMs) / SbasModel::kSymbolMs;
                if (index < 0.0 || index >= static_cast<double>(sbasSymbols.size())) {
                    continue;
                }
                bit = sbasSymbols[static_cast<size_t>(index)];
            } else {
                continue;
            }
            const uint8_t coded = bit ^ c.fllCoderState;
            c.fllCoderState = bit;
            // Most significant first; the last word's remainder is
            // right-aligned (the host shifts it up).
            const uint32_t inWord = j / 32 + 1 < (count + 31) / 32 ? 32 : (count % 32 == 0 ? 32 : count % 32);
            const uint32_t mask = 1u << (inWord - 1 - j % 32);
            if (bit != 0) {
                k.pllBits[j / 32] |= mask;
            }
            if (coded != 0) {
                k.fllBits[j / 32] |= mask;
            }
        }
    }
    k.pllPhase = static_cast<uint16_t>(static_cast<int64_t>(std::floor(c.pllPhase)) & 0xFFFF);
    k.fllPhase = static_cast<uint16_t>(static_cast<int64_t>(std::floor(c.fllPhase)) & 0xFFFF);
    ++stats_.trackPackets;
    SendPacket(type, kIdTrack, TrackWords(k));
    ++c.blocksDone;
    c.trackStartMs = endMs;
    ApplyDueHits(c, endMs);
    // The host's word takes over at the block's end, unless the chip's own
    // loop runs the NCO by now.
    if (c.pendingCarrierIncrement != 0) {
        if (!LoopClosed(c)) {
            c.carrierIncrement = c.pendingCarrierIncrement;
        }
        c.pendingCarrierIncrement = 0;
    }
    // Once the host has read back the NCO it programmed (over the first two
    // blocks), the chip's carrier loop owns it: a loop of some Hz of
    // bandwidth holds it on the signal over each block, aiding steps from
    // the host pulled out within a small part of the block.
    if (LoopClosed(c)) {
        SatView next;
        const double nextMidMs = endMs + 0.5 * (endMs - startMs);
        if (SignalView(c.svId, powerOn_.Plus(nextMidMs / 1000.0), &next)) {
            const double beforeHz = NcoHz(c);
            c.carrierIncrement = IncrementForHz(c.svId, next.dopplerHz);
            // The code NCO is carrier-aided: it follows the loop's change
            // of Doppler (the host only hits it), or the code would drift
            // off the signal as the satellite's Doppler changes.
            c.codeRefChips = LocalCodeChips(c, endMs);
            c.codeRefMs = endMs;
            c.codeChipsPerMs += next.codePeriodChips * (NcoHz(c) - beforeHz) / next.carrierHz;
        }
    }
    c.blockEndMs = TimeOfLocalChips(c, CodePeriodChips(c.svId) * kTrackPacketMs * (c.blocksDone + 1));
}

void ChipSim::GridRowEnergies(double cn0DbHz, double frequencyErrorHz, uint32_t edgeMs,
                              uint32_t out[20]) {
    const double x = kPi * frequencyErrorHz * 0.020;
    const double loss = std::fabs(x) < 1e-9 ? 1.0 : std::pow(std::sin(x) / x, 2.0);
    const double signal = kGridSignalAt40 * std::pow(10.0, (cn0DbHz - 40.0) / 20.0) * loss;
    for (uint32_t k = 0; k < 20; ++k) {
        const uint32_t apart = k > edgeMs ? k - edgeMs : edgeMs - k;
        const double d = apart > 10 ? 20.0 - apart : apart;
        const double kept = 1.0 - d / 10.0;
        out[k] = static_cast<uint32_t>(kGridFloor + signal * (0.5 + 0.5 * kept * kept));
    }
}

void ChipSim::SendBitSync2dBlock(uint8_t channel) {
    Channel& c = channels_[channel];
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    const double endMs = c.nextBlockMs;
    ++stats_.bitSync2dBlocks;
    SatView view;
    const SimGpsTime at = powerOn_.Plus(endMs / 1000.0);
    const bool seen = SignalView(c.svId, at, &view) && view.elevationDeg > 0.0;
    const uint32_t edgeMs =
        seen ? static_cast<uint32_t>(std::floor(20.0 - view.bitPhaseMs)) % 20u : 0u;
    SendChannelTime(channel, endMs);
    SendM3Vector(channel, seen ? std::pow(10.0, view.cn0DbHz / 10.0) : 0.0);
    // Row k lies (k + 1) / 2 rows above the centre for odd k, below for
    // even k; the host reads rows of the radio's inverted spectrum the other
    // way round.
    const double ncoHz = NcoHz(c);
    for (uint32_t k = 0; k < c.rows2d; ++k) {
        const int half = static_cast<int>((k + 1) >> 1);
        const int offset = (k & 1u) != 0 ? half : -half;
        const double rowHz = ncoHz + (idp_ < 0 ? -1.0 : 1.0) * offset * c.rowHz;
        uint32_t energies[20];
        GridRowEnergies(seen ? view.cn0DbHz : -100.0, seen ? view.dopplerHz - rowHz : 0.0, edgeMs,
                        energies);
        uint32_t top = 0;
        for (uint32_t e : energies) {
            top = std::max(top, e);
        }
        // value = byte << (20 - field): the smallest shift that fits.
        uint32_t shift = 0;
        while ((top >> shift) > 255 && shift < 20) {
            ++shift;
        }
        std::vector<uint32_t> words(6, 0);
        words[0] = k | ((20 - shift) << 8) | (20u << 16);
        for (uint32_t i = 0; i < 20; ++i) {
            const uint32_t b = std::min<uint32_t>(energies[i] >> shift, 255);
            words[1 + i / 4] |= b << (8 * (i % 4));
        }
        SendPacket(type, kIdGridRow, words);
    }
}

void ChipSim::StartSearch(uint8_t channel, const HostFrame& frame) {
    if (frame.words.size() < 2) {
        return;
    }
    const uint32_t w1 = frame.words[1];
    Channel& c = channels_[channel];
    const uint32_t carrier = c.carrierIncrement;
    c = Channel();
    c.carrierIncrement = carrier;
    c.searching = true;
    // A GLONASS selection (w1 bit 2) names its frequency channel, the
    // others their code; the other codes (w1 bit 23) find no signal in
    // this sky.
    const bool glonass = (w1 & (1u << 2)) != 0;
    const bool gps = !glonass && (w1 & (1u << 23)) == 0;
    if (glonass) {
        const auto frequencyChannel = static_cast<int8_t>((w1 >> 8) & 0xFF);
        c.svId = static_cast<uint8_t>(frequencyChannel + kGlonassSvOffset);
        if (!IsGlonassSv(c.svId)) {
            c.svId = 0;
        }
    } else if (gps) {
        c.svId = static_cast<uint8_t>((w1 >> 16) & 0x3F);
    } else {
        // The other codes: SBAS by its code number; the rest (QZSS) send
        // nothing in this sky.
        const auto code = static_cast<uint8_t>((w1 >> 16) & 0x3F);
        c.svId = code >= 1 && code <= kLastSbasCode ? static_cast<uint8_t>(code + kSbasCodeOffset)
                                                    : 0;
    }
    c.slot = static_cast<uint8_t>(((w1 >> 28) & 0xF) & 7);
    // A GLONASS search uses the slot four above its bin type's.
    c.binType = glonass && c.slot >= kGlonassSlotOffset ? c.slot - kGlonassSlotOffset : c.slot;
    c.bin = static_cast<uint8_t>((w1 >> 24) & 0xF);
    c.centreIncrement = frame.words[0];
    c.binIncrement = c.centreIncrement;
    c.dueMs = nowMs_ + binSlots_[c.slot].totalMs;
    ++stats_.searchesStarted;
    Say("channel %u searches SV %u from bin %u of %u (type %u, %u/%u ms)\n", channel, c.svId,
        c.bin, binSlots_[c.slot].bins, c.binType, binSlots_[c.slot].coherentMs,
        binSlots_[c.slot].totalMs);
}

void ChipSim::StepSearch(uint8_t channel) {
    Channel& c = channels_[channel];
    const BinSlot& slot = binSlots_[c.slot];
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    // The whole grid has been walked: the pass ends with its last bin's
    // result. A sniffing pass only reports its end (the host keeps the
    // energy it saw); a search triggers on the best bin when it held
    // energy, else it ends empty.
    const auto endPass = [&] {
        c.searching = false;
        if (c.binType != kBinTypeSniff && c.bestSnr >= kEnergySnr) {
            c.carrierIncrement = c.binIncrement;
            SendTrigger(channel, CodeEpochBefore(c.svId, nowMs_));
            StartRefinement(channel);
            return;
        }
        ++stats_.searchesEnded;
        SendPacket(type, kIdReport, {kReportEndOfSearch});
    };
    if (c.bin >= slot.bins) {
        endPass();  // started beyond the grid's last bin
        return;
    }
    const auto increment =
        static_cast<uint32_t>(static_cast<int64_t>(c.centreIncrement) +
                              (static_cast<int64_t>(slot.step) * BinOffset(c.bin)) / 256);
    uint8_t snr = 3;
    SatView view;
    if (SignalView(c.svId, GpsTime(), &view)) {
        Channel atBin = c;
        atBin.carrierIncrement = increment;
        const double binHz = NcoHz(atBin);
        snr = CoarseSnr(view.cn0DbHz, view.dopplerHz - binHz, slot.coherentMs, slot.totalMs);
    }
    ++stats_.coarseResults;
    SendPacket(type, kIdCoarseResult, {static_cast<uint32_t>(snr) | (c.bin << 8)});
    if (snr > c.bestSnr) {
        c.bestSnr = snr;
        c.binIncrement = increment;
    }
    ++c.bin;
    c.dueMs = nowMs_ + slot.totalMs;
    if (c.binType >= kBinTypeConfirm && snr >= kEnergySnr) {
        // A confirming search starts from a Doppler the host already found
        // and stops on the first bin that holds energy.
        c.searching = false;
        c.carrierIncrement = increment;
        SendTrigger(channel, CodeEpochBefore(c.svId, nowMs_));
        StartRefinement(channel);
        return;
    }
    if (c.bin >= slot.bins) {
        endPass();
    }
}

bool ChipSim::SignalView(uint8_t svId, const SimGpsTime& t, SatView* out) const {
    if (svId >= 1 && svId <= 32) {
        return sky_ != nullptr && sky_->View(svId, t, out) && out->elevationDeg > 0.0;
    }
    if (IsSbasSv(svId)) {
        SbasView g;
        if (sbas_ == nullptr || !sbas_->View(static_cast<uint8_t>(svId + kSbasPrnOffset), t, &g) ||
            g.elevationDeg <= 0.0) {
            return false;
        }
        SatView v;
        v.prn = svId;
        v.elevationDeg = g.elevationDeg;
        v.azimuthDeg = g.azimuthDeg;
        v.rangeM = g.rangeM;
        v.pseudorangeM = g.pseudorangeM;
        v.dopplerHz = g.dopplerHz;
        v.transmitTime = g.transmitTime;
        v.codePhaseChips = g.codePhaseChips;
        // No 20 ms bits: the symbols' 2 ms.
        v.bitPhaseMs = g.symbolPhaseMs;
        v.cn0DbHz = g.cn0DbHz;
        *out = v;
        return true;
    }
    if (!IsGlonassSv(svId) || glonass_ == nullptr || !glonassCapable_) {
        return false;
    }
    // Satellites on opposite sides of the Earth share a frequency channel;
    // the receiver sees the one above its horizon.
    const int channel = svId - kGlonassSvOffset;
    GlonassView best;
    bool found = false;
    for (uint8_t slot = 1; slot <= GlonassModel::kSlots; ++slot) {
        const GlonassEph* eph = glonass_->EphemerisFor(slot, t);
        GlonassView v;
        if (eph == nullptr || eph->frequencyNumber != channel || !glonass_->View(slot, t, &v) ||
            v.elevationDeg <= 0.0) {
            continue;
        }
        if (!found || v.elevationDeg > best.elevationDeg) {
            best = v;
            found = true;
        }
    }
    if (!found) {
        return false;
    }
    SatView v;
    v.prn = svId;
    v.elevationDeg = best.elevationDeg;
    v.azimuthDeg = best.azimuthDeg;
    v.rangeM = best.rangeM;
    v.rangeRateMps = best.rangeRateMps;
    v.satClockS = best.satClockS;
    v.ionoDelayM = best.ionoDelayM;
    v.tropoDelayM = best.tropoDelayM;
    v.pseudorangeM = best.pseudorangeM;
    v.dopplerHz = best.dopplerHz;
    v.transmitTime = best.transmitTime;
    v.codePhaseChips = best.codePhaseChips;
    v.bitPhaseMs = best.bitPhaseMs;
    v.cn0DbHz = best.cn0DbHz;
    v.carrierHz = best.carrierHz;
    v.codePeriodChips = GlonassModel::kChipsPerMs;
    v.glonassEph = best.eph;
    *out = v;
    return true;
}

double ChipSim::NcoHz(const Channel& c) const {
    if (IsGlonassSv(c.svId) && glonassCapable_) {
        const int k = c.svId - kFirstGlonassSv;
        if (glonassIncrementsPerDoppler_[k] == 0.0) {
            return 0.0;
        }
        const double steps = static_cast<int32_t>(
            static_cast<uint32_t>(glonassZeroIncrement_[k]) - c.carrierIncrement);
        const double carrier = GlonassModel::kL1BaseHz + GlonassModel::kL1StepHz * (c.svId - kGlonassSvOffset);
        return steps / glonassIncrementsPerDoppler_[k] * carrier;
    }
    return IncrementToDoppler(c.carrierIncrement) * SatModel::kL1Hz;
}

uint32_t ChipSim::IncrementForHz(uint8_t svId, double hz) const {
    if (IsGlonassSv(svId) && glonassCapable_) {
        const int k = svId - kFirstGlonassSv;
        const double carrier = GlonassModel::kL1BaseHz + GlonassModel::kL1StepHz * (svId - kGlonassSvOffset);
        const double steps = std::round(hz / carrier * glonassIncrementsPerDoppler_[k]);
        return static_cast<uint32_t>(glonassZeroIncrement_[k] - static_cast<int64_t>(steps));
    }
    return DopplerToIncrement(hz / SatModel::kL1Hz);
}

double ChipSim::CodeEpochBefore(uint8_t svId, double ms) const {
    SatView view;
    if (!SignalView(svId, powerOn_.Plus(ms / 1000.0), &view)) {
        return ms;
    }
    // The code arrives a period a millisecond (the Doppler's part of it is
    // far below the trigger's resolution over one period).
    const double back = view.codePhaseChips / view.codePeriodChips;
    return ms - back;
}

uint8_t ChipSim::CorrelationSnr(const Channel& c, const SatView& view, uint32_t coherentMs,
                                uint32_t totalMs, double gainDb) const {
    // The byte is the chip's own measure of the peak over the noise: a
    // strong signal fills it up to its top, 255.
    const double ncoHz = NcoHz(c);
    return CoarseSnr(view.cn0DbHz + gainDb, view.dopplerHz - ncoHz, coherentMs, totalMs);
}

void ChipSim::StartRefinement(uint8_t channel) {
    Channel& c = channels_[channel];
    const BinSlot& slot = binSlots_[c.slot];
    c.refineStage = 1;
    c.refineDwellMs = std::clamp<uint32_t>(slot.totalMs, kRefineDwellMinMs, kRefineDwellMaxMs);
    c.refineDueMs = nowMs_ + c.refineDwellMs;
    ++stats_.refinements;
    if (IsGlonassSv(c.svId)) {
        ++stats_.glonassRefinements;
    }
    Say("channel %u refines SV %u on its bin\n", channel, c.svId);
}

void ChipSim::StepRefinement(uint8_t channel) {
    Channel& c = channels_[channel];
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    switch (c.refineStage) {
        case 1:
            // The first range, then the trigger of the sub-coherent step.
            SendMode1Packets(channel, 0, binSlots_[c.slot].coherentMs, binSlots_[c.slot].totalMs,
                             c.refineDwellMs);
            SendTrigger(channel, CodeEpochBefore(c.svId, nowMs_));
            break;
        case 2:
            // The trigger of the second range.
            SendTrigger(channel, CodeEpochBefore(c.svId, nowMs_));
            break;
        case 3:
            SendMode1Packets(channel, 1, binSlots_[c.slot].coherentMs, binSlots_[c.slot].totalMs,
                             c.refineDwellMs);
            SendTrigger(channel, CodeEpochBefore(c.svId, nowMs_));
            break;
        default:
            SendMode3Packets(channel);
            SendPacket(type, kIdReport, {kReportRefineEnd});
            // The end report is an algorithm change of its own on the host.
            txSeq_[SeqIndex(type)] = 0;
            c.refineStage = 0;
            ++stats_.refinementsDone;
            return;
    }
    ++c.refineStage;
    c.refineDueMs = nowMs_ + c.refineDwellMs;
}

void ChipSim::SendMode1Packets(uint8_t channel, uint8_t status, uint32_t coherentMs,
                               uint32_t totalMs, uint32_t ncCount, uint32_t zoomTaps,
                               double localEpochMs) {
    Channel& c = channels_[channel];
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    const auto correlator = static_cast<uint8_t>(channel + 1);
    SatView view;
    const bool seen = SignalView(c.svId, GpsTime(), &view) && view.elevationDeg > 0.0;
    const Echo* echo = multipath_.Of(c.svId);
    if (!c.programZoom) {
        // The code search peaks on the stronger path: its SNR is the byte's.
        const EchoShape shape = EchoShape::Of(echo, kNormalTapsPerChip, kNormalHalfWidth);
        const double gainDb = 20.0 * std::log10(shape.StrongestAmplitude());
        const uint8_t snr = seen ? CorrelationSnr(c, view, coherentMs, totalMs, gainDb) : 1;
        SendNormalPackets(channel, status, snr, ncCount, c.ccrnStartMs, shape);
        return;
    }
    // The zoomed taps: noise of mean kTapNoiseMean and spread kTapNoiseSigma,
    // the code search's peak (a triangle five taps wide a side) on the
    // middle tap of the central 14, of a height that gives the host's SNR
    // of the packet's byte; the packet carries zoomTaps, as many before
    // and after the central ones. The code search peaks on the
    // stronger path: with a stronger echo the direct path's triangle lies
    // the echo's delay before it.
    const EchoShape shape = EchoShape::Of(echo, kZoomTapsPerChip, kZoomTapsPerChip);
    const double gainDb = 20.0 * std::log10(shape.StrongestAmplitude());
    const uint8_t snr = seen ? CorrelationSnr(c, view, coherentMs, totalMs, gainDb) : 1;
    const uint32_t count = std::clamp<uint32_t>(zoomTaps, kZoomTaps, kZoomPeakTaps) & ~1u;
    // Where the signal's code epoch falls after the local one (a task's own
    // trigger), in zoomed taps; the bin search's stages start on the
    // signal's epoch.
    double delayTaps = 0.0;
    SatView atEpoch;
    if (localEpochMs >= 0.0 && SignalView(c.svId, powerOn_.Plus(localEpochMs / 1000.0), &atEpoch)) {
        const double period = atEpoch.codePeriodChips;
        double chips = std::fmod(period - atEpoch.codePhaseChips, period);
        if (chips > period / 2.0) {
            chips -= period;
        }
        delayTaps = chips * kZoomTapsPerChip;
    }
    const double searchPeak = delayTaps + shape.StrongestFromDirect();
    const double whole = std::floor(searchPeak);
    const double fraction = searchPeak - whole;
    const double peakTap = kZoomPeakTap + (count - kZoomTaps) / 2 + fraction;
    uint32_t taps[kZoomPeakTaps] = {};
    const double height = snr > 1 ? snr * kTapNoiseSigma * 16.0 /
                                        (5.0 * kZoomWindowShape * shape.StrongestAmplitude())
                                  : 0.0;
    uint64_t magSum = 0;
    uint64_t pwrSum = 0;
    uint32_t top = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const double shapeAt =
            shape.At(static_cast<double>(i) - peakTap + shape.StrongestFromDirect());
        taps[i] = std::min<uint32_t>(4095, static_cast<uint32_t>(kTapNoiseMean + height * shapeAt));
        magSum += taps[i];
        pwrSum += static_cast<uint64_t>(taps[i]) * taps[i];
        top = std::max(top, taps[i]);
    }
    // The sums run over the whole code search's samples: the rest are
    // noise.
    const double others =
        (IsGlonassSv(c.svId) ? kGlonassZoomSamples : kZoomSamples) - count;
    magSum += static_cast<uint64_t>(others * kTapNoiseMean);
    pwrSum += static_cast<uint64_t>(
        others * (kTapNoiseMean * kTapNoiseMean + kTapNoiseSigma * kTapNoiseSigma));
    const uint32_t w0 = snr | (static_cast<uint32_t>(status) << 8) | (kRefineAgc << 16);
    SendPacket(type, kIdSnr,
               {w0, static_cast<uint32_t>(std::min<uint64_t>(magSum, 0xFFFFFFFEu)),
                static_cast<uint32_t>(std::min<uint64_t>(pwrSum, 0xFFFFFFFEu))});
    std::vector<uint32_t> peak;
    for (uint32_t i = 0; i < count; i += 2) {
        peak.push_back(taps[i] | (taps[i + 1] << 16));
    }
    SendPacket(correlator, kIdZoomPeak, peak);
    // Registers 13-21: the carrier NCO, the peak's place and height in the
    // code search, the non-coherent sums less one.
    std::vector<uint32_t> registers(9, 0);
    registers[0] = c.carrierIncrement;
    const auto position = static_cast<uint32_t>(
        (IsGlonassSv(c.svId) ? kGlonassPeakPosition : kPeakPosition) +
        static_cast<int32_t>(whole));
    registers[4] = position | (top << 16);
    registers[5] = (std::max<uint32_t>(ncCount, 1) - 1) << 16;
    SendPacket(correlator, kIdRegisters, registers);
}

void ChipSim::SendNormalPackets(uint8_t channel, uint8_t status, uint8_t snr, uint32_t ncCount,
                                double localEpochMs, const EchoShape& echo) {
    Channel& c = channels_[channel];
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    const auto correlator = static_cast<uint8_t>(channel + 1);
    // Where the signal's code epoch falls after the local one, in samples
    // of the slow code rate: the peak's place in the code search, its
    // fraction on the mini vector.
    SatView atEpoch;
    double delaySamples = 0.0;
    if (SignalView(c.svId, powerOn_.Plus(localEpochMs / 1000.0), &atEpoch)) {
        const double period = atEpoch.codePeriodChips;
        const double ms = std::fmod(period - atEpoch.codePhaseChips, period) / period;
        delaySamples = ms * kSlowSamplesPerMs;
    }
    // The chip places its vector on the stronger path's peak.
    delaySamples += echo.StrongestFromDirect();
    const auto position = static_cast<uint32_t>(std::floor(delaySamples));
    const double fraction = delaySamples - position;
    // 16 taps a sample apart, the peak (a triangle two taps wide a side) on
    // tap 7 plus the fraction; the host's four-tap window on it holds twice
    // the triangle's height. The height is the stronger path's; the direct
    // path lies the echo's delay before it when the echo is the stronger.
    uint32_t taps[kNormalTaps];
    const double height = snr > 1 ? snr * kTapNoiseSigma / echo.StrongestAmplitude() : 0.0;
    uint64_t magSum = 0;
    uint64_t pwrSum = 0;
    uint32_t top = 0;
    for (uint32_t i = 0; i < kNormalTaps; ++i) {
        const double shape =
            echo.At(static_cast<double>(i) - kNormalPeakTap - fraction + echo.StrongestFromDirect());
        taps[i] = std::min<uint32_t>(4095, static_cast<uint32_t>(kTapNoiseMean + height * shape));
        magSum += taps[i];
        pwrSum += static_cast<uint64_t>(taps[i]) * taps[i];
        top = std::max(top, taps[i]);
    }
    const double others = kNormalSamples - kNormalTaps;
    magSum += static_cast<uint64_t>(others * kTapNoiseMean);
    pwrSum += static_cast<uint64_t>(
        others * (kTapNoiseMean * kTapNoiseMean + kTapNoiseSigma * kTapNoiseSigma));
    const uint32_t w0 = snr | (static_cast<uint32_t>(status) << 8) | (kRefineAgc << 16);
    SendPacket(type, kIdSnr,
               {w0, static_cast<uint32_t>(std::min<uint64_t>(magSum, 0xFFFFFFFEu)),
                static_cast<uint32_t>(std::min<uint64_t>(pwrSum, 0xFFFFFFFEu))});
    std::vector<uint32_t> vector;
    for (uint32_t i = 0; i < kNormalTaps; i += 2) {
        vector.push_back(taps[i] | (taps[i + 1] << 16));
    }
    SendPacket(correlator, kIdZoomPeak, vector);
    std::vector<uint32_t> registers(9, 0);
    registers[0] = c.carrierIncrement;
    registers[4] = position | (top << 16);
    registers[5] = (std::max<uint32_t>(ncCount, 1) - 1) << 16;
    SendPacket(correlator, kIdRegisters, registers);
}

void ChipSim::StepCcrn(uint8_t channel) {
    Channel& c = channels_[channel];
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    if (c.ccrnStage == 2) {
        SendCcrnMode3(channel);
        c.ccrnStage = 0;
        ++stats_.ccrnMode3;
        return;
    }
    if (nowMs_ >= c.ccrnEndMs) {
        // The dwell is over without energy: the end report, an algorithm
        // change of its own on the host.
        SendPacket(type, kIdReport, {kReportRefineEnd});
        txSeq_[SeqIndex(type)] = 0;
        c.ccrnStage = 0;
        ++stats_.ccrnEnded;
        return;
    }
    ++stats_.ccrnCycles;
    const auto elapsed = static_cast<uint32_t>(nowMs_ - c.ccrnStartMs);
    const uint32_t coherent = std::max<uint32_t>(c.programCoherentMs, 1);
    SatView view;
    const bool seen = SignalView(c.svId, GpsTime(), &view) && view.elevationDeg > 0.0;
    const uint8_t snr = seen ? CorrelationSnr(c, view, coherent, elapsed) : 1;
    SendMode1Packets(channel, kCcrnSnrStatus, coherent, elapsed, elapsed / coherent,
                     kZoomPeakTaps, c.ccrnStartMs);
    c.ccrnDueMs = nowMs_ + c.ccrnCycleMs;
    if (c.ccrnMode3 && snr >= kEnergySnr) {
        // Energy: the mode-3 stage starts on a code epoch and reports its
        // frequency and delay values a cycle later.
        SendTrigger(channel, CodeEpochBefore(c.svId, nowMs_));
        c.ccrnStage = 2;
    }
}

void ChipSim::SendCcrnMode3(uint8_t channel) {
    // The delay values' samples: 2112 over the seven values.
    SendMode3Results(channel, std::max<uint32_t>(channels_[channel].programCoherentMs, 1),
                     2112.0 / kM3Values);
}

double ChipSim::CoherentSnr(double cn0DbHz, uint32_t coherentMs) {
    // Signal power over the noise in the bandwidth of a T-long coherent
    // sum, 1/T: C/N0 times T.
    return std::pow(10.0, cn0DbHz / 10.0) * coherentMs / 1000.0;
}

double ChipSim::FrontEndNoise(uint32_t coherentMs, uint32_t path) {
    static constexpr uint8_t kClassOf[41] = {0, 0, 1, 2, 2, 3, 4, 4, 4, 4, 4, 5, 5, 5,
                                             5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6,
                                             6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
    const uint8_t cls = coherentMs < 41 ? kClassOf[coherentMs] : 7;
    return kFrontEndNoise[cls][path & 1];
}

double ChipSim::M3Magnitude(double cn0DbHz, uint32_t coherentMs, uint32_t path,
                            double samples) {
    return CoherentSnr(cn0DbHz, coherentMs) * FrontEndNoise(coherentMs, path) * samples;
}

std::vector<uint32_t> ChipSim::M3Record(uint32_t frequencyWord, double magnitude) {
    // The magnitude and the power term in w1 and w2 scaled down by 2^e, e
    // in w3 bits 0-2; the power term an eighth above the magnitude.
    const double a = std::max(0.0, magnitude);
    uint32_t e = 0;
    while (e < 7 && std::ldexp(a * 1.125 + 1.0, -static_cast<int>(e)) > 4294967295.0) {
        ++e;
    }
    auto word = [e](double v) {
        return static_cast<uint32_t>(std::min(4294967295.0, std::ldexp(v, -static_cast<int>(e))));
    };
    const uint32_t w1 = word(a);
    return {frequencyWord, w1, std::max(word(a * 1.125 + 1.0), w1 + 1), e};
}

void ChipSim::SendMode3Results(uint8_t channel, uint32_t coherent, double samples) {
    Channel& c = channels_[channel];
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    SatView view;
    const bool seen = SignalView(c.svId, GpsTime(), &view) && view.elevationDeg > 0.0;
    // The frequency error against the NCO in 2^-25 cycles a coherent sum,
    // and the magnitude at the host's noise power of the samples.
    const double errorHz =
        seen ? view.dopplerHz - NcoHz(c) : 0.0;
    const auto word =
        static_cast<int32_t>(std::lround(errorHz * coherent / 1000.0 * 33554432.0)) * idp_;
    SendPacket(type, kIdHssFreq,
               M3Record(static_cast<uint32_t>(word),
                        M3Magnitude(seen ? view.cn0DbHz : -100.0, coherent, 1, samples)));
    // The delay values as mantissa pairs: a triangle on the middle one.
    std::vector<uint32_t> pairs;
    for (uint32_t i = 0; i < kM3Values; i += 2) {
        auto value = [&](uint32_t j) {
            const double d = std::fabs(static_cast<double>(j) - (kM3Values - 1) / 2.0);
            return EncodeFloat16(static_cast<uint32_t>(kM3DelayPeak * (1.0 - d / 5.0)));
        };
        uint32_t w = value(i);
        if (i + 1 < kM3Values) {
            w |= static_cast<uint32_t>(value(i + 1)) << 16;
        }
        pairs.push_back(w);
    }
    SendPacket(type, kIdM3Vector, pairs);
}

void ChipSim::StepPmm(uint8_t channel) {
    Channel& c = channels_[channel];
    const auto correlator = static_cast<uint8_t>(channel + 1);
    if (c.pmmResultPending && nowMs_ >= c.pmmResultMs) {
        c.pmmResultPending = false;
        ++stats_.pmmResults;
        const uint32_t coherent = std::max<uint32_t>(c.programCoherentMs, 1);
        const uint32_t count = std::max<uint32_t>(c.programCount, 1);
        if (c.pmmMode1) {
            SendMode1Packets(channel, kPm1SnrStatus, coherent, c.pmmCorrMs, count);
        } else {
            SendMode3Results(channel, coherent, count);
            std::vector<uint32_t> registers(9, 0);
            registers[0] = c.carrierIncrement;
            registers[4] = kPeakPosition;
            registers[5] = (count - 1) << 16;
            SendPacket(correlator, kIdRegisters, registers);
        }
    }
    if (nowMs_ >= c.pmmNextTriggerMs) {
        const double at = CodeEpochBefore(c.svId, c.pmmNextTriggerMs);
        SendTrigger(channel, at);
        c.pmmResultMs = at + c.pmmCorrMs;
        c.pmmResultPending = true;
        c.pmmNextTriggerMs += c.pmmIntervalMs;
    }
}

void ChipSim::SendMode3Packets(uint8_t channel) {
    Channel& c = channels_[channel];
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    SatView view;
    const bool seen = SignalView(c.svId, GpsTime(), &view) && view.elevationDeg > 0.0;
    // The delay values around the code phase of the last trigger: a
    // symmetric triangle on the middle one.
    const double linear = seen ? std::pow(10.0, view.cn0DbHz / 10.0) : 0.0;
    std::vector<uint32_t> delays;
    for (uint32_t i = 0; i < kM3Values; ++i) {
        const double d = std::fabs(static_cast<double>(i) - (kM3Values - 1) / 2.0);
        delays.push_back(static_cast<uint32_t>(1000.0 + 1000.0 * linear / 1e4 * (1.0 - d / 5.0)));
    }
    SendPacket(type, kIdMiniCv, delays);
    // The bit edge arrives a whole number of milliseconds after the trigger
    // (a code epoch).
    uint32_t edgeMs = 0;
    if (seen) {
        SatView atTrigger;
        const double t = CodeEpochBefore(c.svId, nowMs_ - c.refineDwellMs);
        if (SignalView(c.svId, powerOn_.Plus(t / 1000.0), &atTrigger)) {
            edgeMs = static_cast<uint32_t>(std::lround(20.0 - atTrigger.bitPhaseMs)) % 20u;
        }
    }
    uint32_t energies[20];
    BitEdgeEnergies(seen ? view.cn0DbHz : -100.0, edgeMs, energies);
    SendPacket(type, kIdBitEdges, std::vector<uint32_t>(energies, energies + 20));
    // The frequency error against the NCO, 2^-25 cycles a millisecond.
    const double errorHz =
        seen ? view.dopplerHz - NcoHz(c) : 0.0;
    const auto word = static_cast<int32_t>(std::lround(errorHz * 33554.432)) * idp_;
    SendPacket(type, kIdFreqWord, {static_cast<uint32_t>(word)});
    std::vector<uint32_t> histogram(20, 0);
    if (seen) {
        histogram[edgeMs] = kHistogramCount;
    }
    SendPacket(type, kIdBitHist, histogram);
    // The mode-3 magnitude of its 420 one-millisecond samples.
    SendPacket(type, kIdHssFreq,
               M3Record(static_cast<uint32_t>(word),
                        M3Magnitude(seen ? view.cn0DbHz : -100.0, 1, 1, 420.0)));
}

void ChipSim::SendCwResults(uint8_t channel) {
    Channel& c = channels_[channel];
    const auto type = static_cast<uint8_t>(kBaseChannel + channel);
    const auto correlator = static_cast<uint8_t>(channel + 1);
    ++stats_.cwResults;
    std::vector<uint32_t> registers(9, 0);
    registers[0] = c.carrierIncrement;
    SendPacket(correlator, kIdRegisters, registers);
    // The tone's C/N0 over the front end's noise density; the measurement
    // counts a quarter of its SNR of one millisecond, over the noise of its
    // samples (the programming's count) in its whole seconds' class.
    const double cn0 = toneDbm_ + kThermalDbmHz - kFrontEndNoiseFigureDb;
    const uint32_t seconds = std::max<uint32_t>(c.programCoherentMs, 1);
    const double magnitude = CoherentSnr(cn0, 1) / 4.0 * FrontEndNoise(seconds, 1) *
                             std::max<uint32_t>(c.programCount, 1);
    // The tone against the NCO in 2^-25 cycles over a coherent interval of
    // bins/93 ms.
    const double errorHz = toneOffsetHz_ - NcoHz(c);
    const auto word = static_cast<int32_t>(
        std::lround(errorHz * (c.cwBins / 93.0) / 1000.0 * 33554432.0) * idp_);
    SendPacket(type, kIdHssFreq, M3Record(static_cast<uint32_t>(word), magnitude));
}

void ChipSim::SendHeartbeat() {
    ++stats_.heartbeats;
    const uint32_t ms = nowMs_;
    const double seconds = ms / 1000.0;
    const uint32_t counter = CounterAt(ms);
    // The real-time clock counts 1/4096 s in w2 (high bits) and w4 bits
    // 16-23 (low byte); it runs with the millisecond counter.
    const auto rtc = static_cast<uint64_t>(std::llround(seconds * 4096.0));
    const auto w2 = static_cast<uint32_t>(rtc >> 8);
    const auto w4 = static_cast<uint32_t>(rtc & 0xFF) << 16;
    SendPacket(kTypeChipWide, kIdHeartbeat, {ms, counter, w2, 0, w4, 0, 0});
}

void ChipSim::AdvanceMs(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
        ++nowMs_;
        if (firmware_ && heartbeatPeriodMs_ != 0 && nowMs_ >= nextHeartbeatMs_) {
            SendHeartbeat();
            nextHeartbeatMs_ += heartbeatPeriodMs_;
        }
        for (uint8_t c = 0; firmware_ && c < MAX_CHIP_CHANNELS; ++c) {
            if (channels_[c].searching && nowMs_ >= channels_[c].dueMs) {
                StepSearch(c);
            }
            Channel& ch = channels_[c];
            if (ch.refineStage != 0 && nowMs_ >= ch.refineDueMs) {
                StepRefinement(c);
            }
            if (ch.ccrnStage != 0 && nowMs_ >= ch.ccrnDueMs) {
                StepCcrn(c);
            }
            if (ch.pmmRunning) {
                StepPmm(c);
            }
            if (ch.triggerArmed && nowMs_ >= ch.triggerMs) {
                ch.triggerArmed = false;
                SendTrigger(c, ch.triggerMs);
                if (ch.trackArmed) {
                    StartTrackBlocks(c, ch.triggerMs);
                }
                if (ch.cwArmed) {
                    ch.cwArmed = false;
                    ch.cwDueMs = ch.triggerMs + 1000.0 * std::max<uint32_t>(ch.programCoherentMs, 1);
                }
                if (ch.pmmArmed) {
                    const uint32_t coherent = std::max<uint32_t>(ch.programCoherentMs, 1);
                    ch.pmmArmed = false;
                    ch.pmmRunning = true;
                    ch.pmmCorrMs = ch.programCount * coherent;
                    ch.pmmIntervalMs = std::max(ch.pmmIntervalSums * coherent, ch.pmmCorrMs + 1);
                    ch.pmmResultMs = ch.triggerMs + ch.pmmCorrMs;
                    ch.pmmResultPending = true;
                    ch.pmmNextTriggerMs = ch.triggerMs + ch.pmmIntervalMs;
                }
                if (ch.ccrnArmed) {
                    ch.ccrnArmed = false;
                    ch.ccrnStage = 1;
                    ch.ccrnStartMs = ch.triggerMs;
                    ch.ccrnCycleMs = std::max<uint32_t>(
                        ch.ccrnSums * std::max<uint32_t>(ch.programCoherentMs, 1), kCcrnMinCycleMs);
                    ch.ccrnDueMs = ch.triggerMs + ch.ccrnCycleMs;
                    ch.ccrnEndMs =
                        ch.triggerMs + static_cast<double>(ch.programCount) * ch.programCoherentMs;
                }
                if ((ch.bitSync || ch.bitSync2d) && ch.blockMs != 0) {
                    ch.blocksRunning = true;
                    ch.blockStartMs = ch.triggerMs;
                    ch.nextBlockMs = ch.triggerMs + ch.blockMs;
                }
            }
            if (ch.blocksRunning && nowMs_ >= ch.nextBlockMs) {
                if (ch.bitSync2d) {
                    SendBitSync2dBlock(c);
                } else {
                    SendBitSyncBlock(c);
                }
                ch.nextBlockMs += ch.blockMs;
            }
            if (ch.tracking && nowMs_ >= ch.blockEndMs) {
                SendTrackPacket(c);
            }
            if (ch.cwDueMs >= 0.0 && nowMs_ >= ch.cwDueMs) {
                ch.cwDueMs = -1.0;
                SendCwResults(c);
            }
        }
    }
}

}  // namespace testsupport

