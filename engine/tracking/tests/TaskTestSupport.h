#pragma once

#include <cstdint>
#include <vector>

#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/tracking/tests/DspTestSupport.h"

// The chip interface whose current packet the test sets.
class PacketAsicIf : public LxMeAsicIf {
  public:
    using LxMeAsicIf::LxMeAsicIf;
    LxMeRspPacket* GetRspPacket() override { return current; }
    LxMeRspPacket* current = nullptr;
};

// The search object's side of a refinement, CW or power-mode task.
class TaskAdapter : public FakeAdapter {
  public:
    bool GetMeAcqWindow(double, const LxSet32& flags, LxMeAcqWindow* out) override {
        windowFlagSets.push_back(flags.GetWord(0));
        if (!haveWindow) {
            return false;
        }
        *out = window;
        return windowAided;
    }
    bool GetSatAidDoppler(double, double* doppler) override {
        *doppler = aidDoppler;
        return haveAid;
    }
    LxDspDopplerResidual GetDopplerResidualEst() override { return residual; }
    LxDspClockDrift GetDriftEstimator() override { return drift; }
    bool GetAidFilterFlag() override { return aidFilterFlag; }
    bool GetAcqMgrTestFlag() override { return testFlag; }
    double GetAsstScanEntry(const LxSet32&) override { return scanEntry; }
    LxDspCwTestParams GetCwTestParams() override { return cwParams; }
    void ReportCwMeas(const LxMeDspMeas& meas) override { cwMeas.push_back(meas); }
    double GetTargetTimeLms() override { return targetMs; }
    int16_t GetSniffedDoppler() override { return sniffedPpb; }
    void SetSniffedDoppler(int16_t ppb) override { sniffedPpb = ppb; }
    uint8_t GetContinuousTrackFlag() override { return continuousTrackFlag; }

    bool haveWindow = true;
    // The filter's answer for a window it filled: whether the SV has aiding.
    bool windowAided = true;
    LxMeAcqWindow window;
    bool haveAid = false;
    double aidDoppler = 0.0;
    LxDspDopplerResidual residual;
    LxDspClockDrift drift;
    bool aidFilterFlag = false;
    bool testFlag = false;
    double scanEntry = 0.0;
    LxDspCwTestParams cwParams;
    double targetMs = 100000.0;
    int16_t sniffedPpb = 0;
    uint8_t continuousTrackFlag = 0;
    std::vector<uint32_t> windowFlagSets;
    std::vector<LxMeDspMeas> cwMeas;
};

// A chip link whose packets the test hands to a task, and the adapter that
// joins it to the recording router.
class TaskTest : public DspTest {
  protected:
    TaskTest() {
        task.asicIf = &chipIf;
        task.cfg = &cfg;
        task.router = &router;
        task.window.trigTimeStampS = 100.0;
        task.window.trigTimeUncS = 1e-5;
        task.window.dopplerCentre = 1e-6;
    }

    // Delivers a packet of a code to a machine with the given signal.
    void Deliver(QHsm& machine, uint32_t code, std::vector<uint32_t> words = {0, 0, 0, 0, 0, 0},
                 uint8_t signal = AI2DSP_GOT_PACKET_SEQ_OK) {
        words_ = std::move(words);
        packet_.Set(code, static_cast<uint16_t>(words_.size()), task.channel, words_.data());
        chipIf.current = &packet_;
        const LxHsmEvent e = {signal, 0};
        machine.Dispatch(&e);
        chipIf.current = nullptr;
    }
    static void Signal(QHsm& machine, uint8_t signal) {
        const LxHsmEvent e = {signal, 0};
        machine.Dispatch(&e);
    }
    size_t CountPosts(uint8_t signal) const {
        size_t n = 0;
        for (const auto& p : router.posts) {
            n += p.signal == signal ? 1 : 0;
        }
        return n;
    }
    // The frames sent so far on a channel of the command a reference sends.
    template <class Command>
    std::vector<CommandCapture::Frame> FramesLike(Command&& reference, uint8_t channel) {
        const size_t before = chip.frames.size();
        reference.Send(channel);
        if (chip.frames.size() != before + 1) {
            return {};
        }
        const CommandCapture::Frame key = chip.frames.back();
        chip.frames.pop_back();
        std::vector<CommandCapture::Frame> out;
        for (const auto& f : chip.frames) {
            if (f.type == key.type && f.id == key.id) {
                out.push_back(f);
            }
        }
        return out;
    }

    PacketAsicIf chipIf{&sender, nullptr, &cfg};
    TaskAdapter task;

  private:
    std::vector<uint32_t> words_;
    LxMeRspPacket packet_;
};

// The M3 delay values of a block, as the chip packs them: two mantissa-coded
// values a word, low half first; value k is sent as k x 2^16.
inline std::vector<uint32_t> M3Values(const std::vector<uint32_t>& values) {
    std::vector<uint32_t> words((values.size() + 1) / 2, 0);
    for (size_t i = 0; i < values.size(); ++i) {
        words[i / 2] |= ((values[i] << 5) | 5u) << (16 * (i % 2));
    }
    return words;
}

// Delay values whose fitted peak lies a known distance from their centre.
struct M3PeakCase {
    const char* label;
    std::vector<uint32_t> values;
    float offsetSamples;  // of the peak from the centre
};
inline const std::vector<M3PeakCase>& M3PeakCases() {
    static const std::vector<M3PeakCase> cases = {
        {"centred", {100, 300, 500, 700, 500, 300, 100}, 0.0f},
        {"one later", {100, 300, 500, 700, 900, 700, 500}, 1.0f},
        {"one earlier", {500, 700, 900, 700, 500, 300, 100}, -1.0f},
        {"half later", {100, 300, 500, 700, 700, 500, 300}, 0.5f},
    };
    return cases;
}
