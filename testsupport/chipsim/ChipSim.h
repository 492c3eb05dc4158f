#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "testsupport/chipsim/GlonassModel.h"
#include "testsupport/chipsim/Multipath.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/SbasModel.h"

namespace testsupport {

constexpr uint8_t MAX_CHIP_CHANNELS = 18;

// Which chip is simulated: its boot ROM, its firmware and its clocks.
struct ChipProfile {
    const char* name = "";
    // The revision word of the start-up report and of the autobaud reply.
    uint32_t revision = 0;
    // The boot ROM's configuration values (ROM-mode dialogue) and the RAM
    // patch image it expects; romImage < 0: the chip powers up running its
    // firmware and never speaks the ROM dialogue.
    uint16_t romVersion = 0;
    uint32_t romVariant = 0;
    int romImage = -1;
    // What the firmware answers to the ROM checksum request.
    uint32_t ecpuRomChecksum = 0;
    // This firmware checksums one byte less than the length it is asked
    // for: the host asks one past the patch it checksummed itself.
    bool checksumsOneShort = false;
    // The chip configuration's RF kind and reference clock, from which the
    // sample clock (the heartbeat counter's rate) follows.
    int32_t rfKind = 0;
    uint32_t refClockHz = 0;
    // Whether the front end receives the GLONASS band.
    bool glonass = false;
    // The ECPU version word the firmware reports after its start-up
    // report (0: this firmware reports none).
    uint32_t ecpuVersion = 0;
    // Length of one heartbeat interval unit of command 2.
    uint16_t heartbeatUnitMs = 1000;

    // The chip of the project's sample configuration: a tarnB ASIC whose
    // A1 boot ROM needs RAM patch image 1, on a 26 MHz reference.
    static ChipProfile TarnBA1();
    // A tarnF (RF kind 7): the GPS and GLONASS front end, its revision
    // one of the GLONASS hardware's.
    static ChipProfile TarnFA1();
    // A Quellfin (RF kind 3) whose firmware already runs and whose ECPU
    // ROM is the tarnA A1 one, which needs the checksummed ECPU patch.
    static ChipProfile QuellfinTarnAA1();
};

// Faults injected into what the chip sends in packet mode, from the
// host's heartbeat start on (a chip that cannot even be brought up shows
// only the bring-up's time-out; silence is the option for that).
struct ChipFaults {
    uint16_t corruptCrcPer1000 = 0;
    uint16_t dropPer1000 = 0;
    bool split = false;
    bool silent = false;
    uint32_t seed = 1;
};

// Counts of what the chip saw and did, for tests and the -v log.
struct ChipSimStats {
    uint32_t hostFrames = 0;
    uint32_t hostCrcErrors = 0;
    uint32_t hostSeqErrors = 0;
    uint32_t hostMalformed = 0;
    uint32_t meifMessages = 0;
    uint32_t meifBadChecksums = 0;
    uint32_t patchRecordsAccepted = 0;
    uint32_t patchRecordsRefused = 0;
    uint32_t guardRefused = 0;
    uint32_t framesSent = 0;
    uint32_t framesDropped = 0;
    uint32_t framesCorrupted = 0;
    uint32_t framesSplit = 0;
    uint32_t heartbeats = 0;
    uint32_t softResets = 0;
    uint32_t killsConfirmed = 0;
    uint32_t searchesStarted = 0;
    uint32_t coarseResults = 0;
    uint32_t triggers = 0;
    uint32_t searchesEnded = 0;
    uint32_t refinements = 0;
    // Refinements of GLONASS signals: the chip found their energy.
    uint32_t glonassRefinements = 0;
    uint32_t refinementsDone = 0;
    uint32_t ccrnCycles = 0;
    uint32_t ccrnMode3 = 0;
    uint32_t ccrnEnded = 0;
    uint32_t pmmResults = 0;
    uint32_t cwResults = 0;
    uint32_t bitSyncBlocks = 0;
    uint32_t bitSync2dBlocks = 0;
    uint32_t tracksStarted = 0;
    uint32_t trackPackets = 0;
    uint32_t codeHits = 0;
    uint32_t carrierSets = 0;
    uint32_t frequencySteps = 0;
    uint32_t loopInits = 0;
};

// The receiver chip at the far end of the host's chip link: its boot ROM's
// message dialogue, then its firmware's packet protocol with heartbeats,
// checksums and channel reports. Driven by the bytes the host writes and by
// simulated time; everything it says leaves through the output callback.
// Everything the host sends is outside bytes: lengths and ranges are
// checked, bad frames are counted and answered as the chip would.
class ChipSim {
  public:
    using Output = std::function<void(const uint8_t* bytes, size_t count)>;
    using Log = std::function<void(const std::string& line)>;

    // sky may be null (no satellites); it must outlive the chip.
    ChipSim(const ChipProfile& profile, const SatModel* sky, const SimGpsTime& powerOnTime,
            Output output);

    void SetFaults(const ChipFaults& faults);
    // The GLONASS satellites of the sky (null: none); it must outlive the
    // chip. Only a GLONASS-capable chip's channels receive them.
    void SetGlonassSky(const GlonassModel* glonass) { glonass_ = glonass; }
    // The geostationary SBAS satellites of the sky (null: none); it must
    // outlive the chip.
    void SetSbasSky(const SbasModel* sbas) { sbas_ = sbas; }
    // A signal generator's continuous tone at the antenna, its power in dBm
    // and its offset from the GPS L1 carrier in Hz; a CW measurement of a
    // channel sees it (no tone: -200 dBm).
    void SetCwTone(double dbm, double offsetHz) {
        toneDbm_ = dbm;
        toneOffsetHz_ = offsetHz;
    }
    // Reflected copies of satellites' signals, in every mode-1 correlation
    // vector the chip reports of them.
    void SetMultipath(const Multipath& multipath) { multipath_ = multipath; }
    void SetLog(Log log) { log_ = std::move(log); }

    // Bytes the host wrote to the chip.
    void OnHostBytes(const uint8_t* bytes, size_t count);
    // Moves the chip's clock on; heartbeats and channel reports fall due.
    void AdvanceMs(uint32_t ms);

    uint32_t NowMs() const { return nowMs_; }
    SimGpsTime GpsTime() const { return powerOn_.Plus(nowMs_ / 1000.0); }
    bool FirmwareRunning() const { return firmware_; }
    bool HeartbeatRunning() const { return heartbeatPeriodMs_ != 0; }
    double SampleClockHz() const { return clockHz_; }
    const ChipSimStats& Stats() const { return stats_; }

    // What one channel's track does against the sky now: the satellite, how
    // far the signal's code lies ahead of the local one (chips), and the
    // signal's Doppler less the carrier NCO's (Hz). False when the channel
    // does not track.
    struct TrackView {
        uint8_t svId = 0;
        double codeAheadChips = 0.0;
        double dopplerErrorHz = 0.0;
    };
    bool ViewTrack(uint8_t channel, TrackView* out) const;

    // A packet frame as the chip's firmware sends it (tests build
    // deliberately bad ones from it).
    // The SNR byte of a coarse bin result for a signal of c/n0 that lies
    // frequencyErrorHz off the bin, integrated coherently for coherentMs
    // and summed over totalMs.
    static uint8_t CoarseSnr(double cn0DbHz, double frequencyErrorHz, uint32_t coherentMs,
                             uint32_t totalMs);
    // The data-bit edge energies of a bit synchronisation block: 20
    // hypotheses, hypothesis k meaning that an edge arrives k ms after the
    // block's time; the true one is edgeMs (0 .. 19).
    static void BitEdgeEnergies(double cn0DbHz, uint32_t edgeMs, uint32_t out[20]);
    // The same over a 2-D grid's row, in the grid's scale: the signal part
    // scaled by the row's coherent loss (frequencyErrorHz over a 20 ms bit).
    static void GridRowEnergies(double cn0DbHz, double frequencyErrorHz, uint32_t edgeMs,
                                uint32_t out[20]);
    // The chip's 16-bit mantissa form of a magnitude (11-bit mantissa in
    // bits 5-15, right shift in bits 0-4).
    static uint16_t EncodeFloat16(uint32_t value);
    // Carrier NCO increment to Doppler (fraction of L1), the inverse of the
    // host's programming for the simulated RF kind.
    double IncrementToDoppler(uint32_t increment) const;
    uint32_t DopplerToIncrement(double doppler) const;

    // The words of a track packet (code 0x210E) as the host's decoders
    // read them; public so that tests can build deliberately bad ones.
    struct TrackContent {
        uint32_t counter = 0;
        uint8_t counterFraction = 0;
        double carrierCycles = 0.0;
        int16_t blockFrequency = 0;
        uint32_t power = 0;
        uint16_t pllPhase = 0;
        uint16_t fllPhase = 0;
        // Where the signal's peak lies from the prompt tap, in taps (half
        // chips), and the amplitude of the 5 ms vector's peak.
        double peakOffsetTaps = 0.0;
        double peakAmplitude = 0.0;
        // Taps each side of the prompt one in the correlation vectors.
        uint32_t delays = 3;
        // The packet's data bits or symbols (50 GPS bits, 100 GLONASS
        // symbols), the first in the top bit of word 0; the last word's
        // remainder is right-aligned.
        static constexpr uint32_t kMaxBits = 500;
        uint32_t bitCount = 50;
        // Whether the FLL side's section follows the PLL one (a long
        // section, as SBAS symbols fill, goes alone).
        bool fllSection = true;
        uint32_t pllBits[(kMaxBits + 31) / 32] = {};
        uint32_t fllBits[(kMaxBits + 31) / 32] = {};
    };
    static std::vector<uint32_t> TrackWords(const TrackContent& content);
    // The code NCO rate (chips per ms) of an increment on this chip's
    // sample clock, for a GPS or a GLONASS code.
    double CodeChipsPerMs(uint32_t increment, bool glonass = false) const;

    static std::vector<uint8_t> Frame(uint8_t type, uint8_t id, uint8_t seq, const uint32_t* words,
                                      size_t count);

  private:
    struct HostFrame {
        bool headerOnly;
        uint8_t length;  // word count - 1, also of a header-only frame
        uint8_t type;
        uint8_t id;
        uint8_t seq;
        std::vector<uint32_t> words;
    };

    void Emit(const std::vector<uint8_t>& bytes);
    void Say(const char* format, ...);
    void SendPacket(uint8_t type, uint8_t id, const std::vector<uint32_t>& words);
    void SendFirmwareStartup();
    void SendAutobaudReply();

    // ROM mode.
    void TakeMeifByte(uint8_t b);
    void OnMeifMessage(const std::vector<uint8_t>& body);
    void SendMeif(uint16_t id, uint8_t acked, const std::vector<uint8_t>& payload);
    void OnPatchRecord(uint8_t serial, const std::vector<uint8_t>& payload);

    // Packet mode.
    void ParseHostFrames();
    void OnHostFrame(const HostFrame& frame);
    void OnChipWide(const HostFrame& frame);
    void OnRegisterRead(const HostFrame& frame, bool radio);
    void OnChannelCommand(uint8_t channel, const HostFrame& frame);
    void SoftReset();
    void SendHeartbeat();

    // One chip channel walking the frequency bins of its satellite.
    struct Channel {
        bool searching = false;
        uint8_t svId = 0;
        uint8_t slot = 0;
        uint32_t centreIncrement = 0;
        uint8_t bin = 0;
        uint8_t bestSnr = 0;
        uint32_t dueMs = 0;
        // The bin type of the search (its slot): a scan pass only reports
        // its bins, the other searches go on from their energy to the
        // refinement stages on the bin that held it.
        uint8_t binType = 0;
        uint32_t binIncrement = 0;
        uint8_t refineStage = 0;
        double refineDueMs = 0.0;
        uint32_t refineDwellMs = 0;
        // The correlator programming's coherent length, count of coherent
        // sums and kind (zoomed around a known code phase, or normal over the
        // code period), and the refinement task's setup (command 15): sums a
        // cycle, whether mode 3 follows.
        uint32_t programCoherentMs = 1;
        // The taps of the mode-3 zoomed correlation the host programmed
        // last (its delay code): the track's correlation vectors.
        uint32_t zoomTaps = 7;
        uint32_t programCount = 0;
        bool programZoom = true;
        // A CW measurement's programming: its sums (the mode word's bin
        // count), armed until its trigger, its results due at the end of its
        // whole seconds.
        bool cwArmed = false;
        uint32_t cwBins = 0;
        double cwDueMs = -1.0;
        bool ccrnArmed = false;
        bool ccrnMode3 = false;
        uint32_t ccrnSums = 0;
        uint8_t ccrnStage = 0;
        double ccrnDueMs = 0.0;
        double ccrnEndMs = 0.0;
        double ccrnStartMs = 0.0;
        uint32_t ccrnCycleMs = 0;
        // The power-mode track (command 20): from its trigger on, one
        // correlation of the programmed length each report interval, a
        // trigger at its start and its mode-3 results at its end.
        bool pmmArmed = false;
        bool pmmRunning = false;
        uint32_t pmmIntervalSums = 0;
        uint32_t pmmIntervalMs = 0;
        uint32_t pmmCorrMs = 0;
        double pmmResultMs = 0.0;
        double pmmNextTriggerMs = 0.0;
        bool pmmResultPending = false;
        // The power-mode reacquisition (command 19) runs the same cadence
        // with mode-1 correlations.
        bool pmmMode1 = false;
        // A trigger the host asked for, in chip milliseconds.
        bool triggerArmed = false;
        double triggerMs = 0.0;
        // The correlator's carrier NCO as the host programmed it, and the
        // bit synchronisation's blocks that run from the trigger on.
        uint32_t carrierIncrement = 0;
        // A carrier word the host wrote while the channel tracks: the NCO
        // takes it at the end of the block it came in (0: none), so that
        // every block's channel-time reading ran one word throughout.
        uint32_t pendingCarrierIncrement = 0;
        uint32_t codeIncrement = 0;
        // The satellite clock step the carrier count has taken in so far.
        double carrierStepM = 0.0;
        bool carrierStepKnown = false;
        bool bitSync = false;
        uint32_t blockMs = 0;
        double blockStartMs = 0.0;
        double nextBlockMs = 0.0;
        bool blocksRunning = false;
        // The 2-D bit synchronisation: rows of frequency around the NCO,
        // rowHz apart, each with its bit-edge energies.
        bool bitSync2d = false;
        uint32_t rows2d = 0;
        double rowHz = 0.0;
        // A track the host programmed, running from its trigger on: the
        // local code's phase (chips since the trigger) as a line in chip
        // time, moved by the host's code hits; the carrier NCO's cycles
        // since the trigger, counted in whole sample-clock ticks as the host
        // divides them; the loops' phase words and the FLL's
        // differential coder.
        bool trackArmed = false;
        bool tracking = false;
        uint32_t trackCoherentMs = 5;
        // Coherent sums the correlator adds into a block: the mode word's
        // top flagged byte.
        uint32_t trackSumsPerBlock = 1;
        double codeRefMs = 0.0;
        double codeRefChips = 0.0;
        double codeChipsPerMs = 0.0;
        double trackStartMs = 0.0;
        double blockEndMs = 0.0;
        uint32_t blocksDone = 0;
        double carrierCycles = 0.0;
        double carrierAtTick = 0.0;
        double pllPhase = 0.0;
        double fllPhase = 0.0;
        uint8_t fllCoderState = 0;
        // Code hits the correlator has not taken yet, and the block count
        // at whose end each is taken.
        static constexpr uint8_t kMaxPendingHitsPerChannel = 4;
        uint8_t pendingHits = 0;
        double hitTaps[kMaxPendingHitsPerChannel] = {};
        uint32_t hitAtBlock[kMaxPendingHitsPerChannel] = {};
    };
    // What a slot never programmed walks: offsets 0, +1, -1, ... +-9.
    static constexpr uint8_t kUnprogrammedBins = 19;
    // A bin slot as command 4 programs it.
    struct BinSlot {
        bool set = false;
        uint32_t coherentMs = 1;
        uint32_t totalMs = 100;
        int32_t step = 0;
        // The bins of the grid, numbered 0, 1, 2, ... outwards from its
        // centre; a pass walks them from its start bin to the last.
        uint8_t bins = kUnprogrammedBins;
    };
    void StartSearch(uint8_t channel, const HostFrame& frame);
    // The stages after a search's trigger: two mode-1 ranges on the bin,
    // then the mode-3 stage with the bit edge, and the end report.
    void StartRefinement(uint8_t channel);
    void StepRefinement(uint8_t channel);
    // One mode-1 zoomed correlation's packets (SNR with its status byte,
    // zoomed taps, the correlator registers) over coherentMs sums of
    // totalMs, ncCount non-coherent sums so far; a zoomed vector of
    // zoomTaps (14, or a refinement task's 30), its code search on the
    // local code's epoch at localEpochMs (negative: on the signal's).
    void SendMode1Packets(uint8_t channel, uint8_t status, uint32_t coherentMs, uint32_t totalMs,
                          uint32_t ncCount, uint32_t zoomTaps = 14, double localEpochMs = -1.0);
    // The refinement task's cycles: from the trigger of its programming on,
    // a correlation each cycle until it holds energy, then (with mode 3) a
    // trigger and the mode-3 frequency and delay values; without energy the
    // end report when its dwell is over.
    void StepCcrn(uint8_t channel);
    // A normal correlation's packets: SNR, the mini vector around the code
    // search's peak and the registers with the peak's place, in samples
    // after the local code's epoch at localEpochMs, with the satellite's
    // echo (if any) in the vector.
    void SendNormalPackets(uint8_t channel, uint8_t status, uint8_t snr, uint32_t ncCount,
                           double localEpochMs, const EchoShape& echo);
    void SendCcrnMode3(uint8_t channel);
    void StepPmm(uint8_t channel);
    // The mode-3 frequency packet and the delay values (mantissa pairs) of
    // a correlation of coherentMs sums, count of them.
    void SendMode3Results(uint8_t channel, uint32_t coherentMs, double samples);
    // The coherent SNR (linear) of a sum of coherentMs at a C/N0.
    static double CoherentSnr(double cn0DbHz, uint32_t coherentMs);
    // The front end's noise power of a sample of a coherent sum on one of
    // the correlator's two noise paths.
    static double FrontEndNoise(uint32_t coherentMs, uint32_t path);
    // A mode-3 magnitude: the coherent SNR over the noise of the samples.
    static double M3Magnitude(double cn0DbHz, uint32_t coherentMs, uint32_t path,
                              double samples);
    // The mode-3 frequency packet: frequency word, magnitude and power
    // term with their common exponent.
    static std::vector<uint32_t> M3Record(uint32_t frequencyWord, double magnitude);
    void SendMode3Packets(uint8_t channel);
    // The end of a CW measurement: the correlator registers, then the
    // frequency packet of the tone.
    void SendCwResults(uint8_t channel);
    // What a channel set to an engine SV id receives: a GPS satellite by
    // its code, a GLONASS one by its frequency channel (the one of the
    // channel's satellites highest in the sky). False without a signal
    // above the horizon.
    bool SignalView(uint8_t svId, const SimGpsTime& t, SatView* out) const;
    // The carrier NCO's frequency offset (Hz) of the channel against its
    // signal's carrier, and the increment for an offset.
    double NcoHz(const Channel& c) const;
    uint32_t IncrementForHz(uint8_t svId, double hz) const;
    // The last arrival of the satellite's code epoch at or before a time
    // (the time itself without a signal).
    double CodeEpochBefore(uint8_t svId, double ms) const;
    // The SNR byte of a correlation of coherentMs sums over totalMs on the
    // channel's NCO, of a path gainDb stronger than the direct one.
    uint8_t CorrelationSnr(const Channel& c, const SatView& view, uint32_t coherentMs,
                           uint32_t totalMs, double gainDb = 0.0) const;
    void StepSearch(uint8_t channel);
    uint32_t CounterAt(double ms) const;
    void SendTrigger(uint8_t channel, double ms);
    void SendBitSyncBlock(uint8_t channel);
    void SendChannelTime(uint8_t channel, double endMs);
    void SendM3Vector(uint8_t channel, double linear);
    void SendBitSync2dBlock(uint8_t channel);
    // Tracking.
    void StartTrackBlocks(uint8_t channel, double triggerMs);
    void SendTrackPacket(uint8_t channel);
    void AdvanceCarrier(Channel& c, double toMs) const;
    // Carries a satellite clock step the signal took since the last block
    // into the channel's carrier count.
    void TakeClockStep(Channel& c, const SatView& view) const;
    void ApplyDueHits(Channel& c, double atMs) const;
    static bool LoopClosed(const Channel& c);
    // The counter's first tick at or after a time, unwrapped.
    double TickAt(double ms) const;
    void SetCodeRate(Channel& c, double atMs) const;
    double LocalCodeChips(const Channel& c, double ms) const;
    double TimeOfLocalChips(const Channel& c, double chips) const;

    uint8_t NextSeq(uint8_t index);
    static uint8_t SeqIndex(uint8_t type);

    ChipProfile profile_;
    const SatModel* sky_;
    const GlonassModel* glonass_ = nullptr;
    const SbasModel* sbas_ = nullptr;
    SimGpsTime powerOn_;
    Output output_;
    Log log_;
    ChipFaults faults_;
    Multipath multipath_;
    double toneDbm_ = -200.0;
    double toneOffsetHz_ = 0.0;
    std::mt19937 random_;
    ChipSimStats stats_;
    double clockHz_ = 0.0;

    uint32_t nowMs_ = 0;
    bool firmware_ = false;
    uint32_t autobaudRun_ = 0;

    // ROM dialogue.
    int meifState_ = 0;
    std::vector<uint8_t> meifBody_;
    uint8_t meifSerial_ = 0;
    uint32_t patchRecordsDone_ = 0;

    // Packet link.
    std::vector<uint8_t> rx_;
    uint8_t txSeq_[32] = {};
    uint8_t rxExpected_[32] = {};
    bool rxSeen_[32] = {};

    // Firmware state.
    uint32_t heartbeatPeriodMs_ = 0;
    uint32_t heartbeatPhaseMs_ = 0;
    uint32_t nextHeartbeatMs_ = 0;
    bool faultsArmed_ = false;
    std::vector<uint8_t> patch_;
    bool patchEnabled_ = false;
    bool romChecksumSent_ = false;
    // The battery-backed NVRAM record the host writes before a standby: it
    // survives standby and resets, and the firmware reports it at start-up.
    uint32_t nvRam_[4] = {};
    bool nvRamWritten_ = false;
    Channel channels_[MAX_CHIP_CHANNELS];
    BinSlot binSlots_[8];
    // The host's own configuration of this RF kind, for the NCO scales.
    uint32_t zeroDopplerIncrement_ = 0;
    double incrementsPerDoppler_ = 0.0;
    int32_t idp_ = 1;
    // The host's GLONASS channels' zero-Doppler increments and increments
    // per unit of Doppler (frequency channel -7 first); a chip without
    // GLONASS has none.
    bool glonassCapable_ = false;
    int32_t glonassZeroIncrement_[14] = {};
    double glonassIncrementsPerDoppler_[14] = {};
};

}  // namespace testsupport
