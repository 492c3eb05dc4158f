// The boot ROM's messages as the bring-up receives them: a ROM chip is being
// started, and whatever it says arrives in reads of the size the first input
// byte gives (1 to 128), one millisecond apart, into the bring-up machine,
// which reads every message it is handed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/chip/tests/BringUpFixture.h"

namespace {

class RomChip : public BringUpTest {
  public:
    RomChip() {
        cfg.SetRefClockHz(26000000);
        cfg.SetRfType(6, 0);
        Build();
        Dispatch(ME2AS_START_ASIC);
    }
    void TestBody() override {}

    void Run(const uint8_t* data, size_t size) {
        const size_t piece = 1 + (data[0] & 0x7Fu);
        for (size_t at = 1; at < size; at += piece) {
            const size_t n = size - at < piece ? size - at : piece;
            init->FeedRomBytes(data + at, static_cast<uint16_t>(n));
            Step(1);
            Stop();
        }
    }

  private:
    // An engine assertion on the chip's bytes is a finding: they must be
    // refused, never stop the engine.
    void Stop() const {
        if (!host.panics.empty()) {
            std::fprintf(stderr, "engine stopped on outside bytes: %s", host.panics[0].c_str());
            std::abort();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    RomChip chip;
    chip.Run(data, size);
    return 0;
}
