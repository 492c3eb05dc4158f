// A network-initiated SUPL message as the RIL hands it over (an SMS or a
// WAP push): its container chain unwrapped, the SUPL INIT decoded outside
// any session, the engine's network request with its HMAC over the message
// (SHA-1 or SHA-256, with the SLP host as given), during a session or not,
// and the SUPL END that answers it when busy.
//
// Input: a flags byte (bit 0 a session runs already, bit 1 SHA-256, bit 2
// the SET id is not known), then the message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gpsd/AGpsRilInterfaceImpl.h"
#include "supl/engine/LxSupl10State.h"
#include "supl/engine/LxSupl10States.h"
#include "supl/engine/LxSuplEngine.h"
#include "supl/engine/LxSuplInitTools.h"
#include "supl/engine/LxSuplLog.h"
#include "supl/engine/tests/SuplTestHost.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t flags = data[0];
    // A copy of the exact length, so that reads past the message show.
    std::vector<uint8_t> message(data + 1, data + size);
    uint32_t length = static_cast<uint32_t>(message.size());
    const uint8_t* found = AGpsRilInterfaceImpl::UnwrapNiMessage(message.data(), &length);
    if (found < message.data() || found + length > message.data() + message.size()) {
        __builtin_trap();
    }

    LxSuplInitSummary summary;
    if (lxsupl_DecodeSuplInit10(found, length, &summary) == 0) {
        uint8_t out[512];
        lxsupl_PrepareSuplEnd(0, summary, found, length, "slp.example.org", out, sizeof out, 0);
    }

    LxSupl10States::Install();
    testing::FakeHost host;
    testing::FakeAdapter adapter;
    LxSuplEngine* engine = LxSuplEngine::Create(host, adapter);
    if (engine == nullptr) {
        return 0;
    }
    engine->SetHmacHash((flags & 2) != 0 ? 1 : 0);
    if ((flags & 4) == 0) {
        LxSuplSetId id;
        id.kind = 4;
        const uint8_t imsi[8] = {0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0xF5};
        std::memcpy(id.bytes, imsi, 8);
        engine->SetID(id);
    }
    if ((flags & 1) != 0) {
        LxSuplAssistRequest request;
        request.assistanceBits = 0x1F;
        request.horizontalAccuracy = 100;
        engine->StartSuplSession(request, nullptr);
    }
    engine->OnNetworkRequest(found, length, "slp.example.org");
    // A second host for the same message's hash.
    engine->OnNetworkRequest(nullptr, 0, "h-slp.example.net");
    engine->Release();
    LxSuplLog::SetSink(nullptr);
    return 0;
}
