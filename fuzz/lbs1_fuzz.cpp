// libFuzzer target: bytes from the location server into the LBS1 decoder.
// The input is taken as the frame in clear, so that the fuzzer reaches the
// body; streamed lists go into real databases. Whatever decodes, or fails
// half-way, must give back every heap block on release.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "location_service/library/LbsConfig.h"
#include "location_service/library/LbsOs.h"
#include "location_service/library/managers/LbsRilMgr.h"
#include "location_service/library/protocol/Lbs1Codec.h"

namespace {

void Log(int32_t, int32_t, const char*, va_list) {}
void* Alloc(int32_t size) {
    return size > 0 ? std::calloc(1, static_cast<size_t>(size)) : nullptr;
}
void DeAlloc(void* block) {
    std::free(block);
}
uint32_t Now() {
    return 1000;
}

struct Setup {
    std::vector<uint8_t> downloaded = std::vector<uint8_t>(12 + 32 * 64);
    std::vector<uint8_t> learned = std::vector<uint8_t>(16 + 36 * 16);
    LbsRilMgr ril{LbsConfig::kDefaultDbKey};

    Setup() {
        LbsOsCallbacks callbacks{};
        callbacks.log = Log;
        callbacks.cbLbsOsMemAlloc = Alloc;
        callbacks.cbLbsOsMemDeAlloc = DeAlloc;
        callbacks.cbLbsOsGetMsTime = Now;
        LbsOsInstallCallbacks(callbacks);
        ril.Init(LbsRilCallbacks{}, downloaded.data(), static_cast<uint32_t>(downloaded.size()),
                 learned.data(), static_cast<uint32_t>(learned.size()));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    std::vector<uint8_t> frame(data, data + size);
    if (frame.size() > 2)
        frame[2] = Lbs1Codec::kMajorVersion;
    Lbs1CipherBody(frame.data(), static_cast<uint32_t>(frame.size()), LbsConfig::kDefaultMsgKey,
                   true);
    Lbs1Context context(LbsConfig::kDefaultMsgKey, 1u << 18);
    context.SetManagers(&setup.ril, nullptr);
    Lbs1Codec codec;
    lbs1::LbsPdu pdu;
    codec.Decode(context, frame.empty() ? nullptr : frame.data(),
                 static_cast<int32_t>(frame.size()), pdu);
    codec.Release(context, pdu);
    if (context.LiveBlocks() != 0)
        std::abort();
    return 0;
}
