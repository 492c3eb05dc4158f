#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/frame/LxEngine.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "fuzz/FuzzEngineHost.h"

// The host of a recording and of its replay through the engine's C
// callbacks: a session without a chip is recorded into the log lines, and a
// recording is replayed from memory in reads of a chosen size.
namespace replay_session {

struct Host {
    uint32_t nowMs = 5000;
    std::string log;
    // The first stop texts of a stop on a fault, their count, and the
    // first other stop codes.
    static constexpr size_t kKept = 16;
    std::vector<std::string> faults;
    size_t faultCount = 0;
    std::vector<uint32_t> stops;
    const uint8_t* input = nullptr;
    size_t size = 0;
    size_t position = 0;
    size_t chunk = 97;
    bool recording = false;
    // An engine assertion stops the process instead of ending the replay.
    bool stopOnAssertion = false;
};

inline Host*& Current() {
    static Host* host = nullptr;
    return host;
}

inline int16_t OnStart(LxEngine*, LxSettings* settings) {
    if (Current()->recording) {
        settings->SetName("session");
        settings->SetNoChip();
    }
    return 0;
}
inline void OnStop(LxEngine*, uint32_t code, const char* text) {
    Host& host = *Current();
    if (code == LX_STOP_SW_PANIC) {
        if (host.stopOnAssertion && FuzzIsEngineAssertion(text)) {
            FuzzStopOnAssertion(text);
        }
        ++host.faultCount;
        if (host.faults.size() < Host::kKept) {
            host.faults.emplace_back(text != nullptr ? text : "");
        }
        return;
    }
    if (host.stops.size() < Host::kKept) {
        host.stops.push_back(code);
    }
}
inline uint32_t GetTimeMs(LxEngine*) {
    return Current()->nowMs;
}
inline void OnLog(LxEngine*, const char* line) {
    if (Current()->recording) {
        Current()->log += line;
    }
}
inline int32_t ReadInput(void* buffer, uint32_t size) {
    Host& host = *Current();
    size_t n = host.size - host.position;
    n = n < size ? n : size;
    n = n < host.chunk ? n : host.chunk;
    std::memcpy(buffer, host.input + host.position, n);
    host.position += n;
    return static_cast<int32_t>(n);
}

inline LxEngine* Create() {
    return LxEngine::Create(&OnStart, &OnStop, &GetTimeMs, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr);
}

// Start, assistance, a request, ticks, a stop and the shutdown.
inline std::string Record(Host& host) {
    Current() = &host;
    host.recording = true;
    LxEngine* engine = Create();
    if (engine == nullptr) {
        return {};
    }
    engine->SetOnSysLogLine(&OnLog);
    LxAsstTimeRecord time{};
    time.week = 2400;
    time.msOfWeek = 345600000;
    engine->SetAsstTime(&time, 2000);
    LxAsstPosRecord position{51.5, -0.12, 30.0, 3000.0, 100.0};
    engine->SetAsstPos(&position, 0);
    LxIonoRecord iono{};
    for (uint8_t i = 0; i < 8; ++i) {
        iono.bytes[i] = static_cast<uint8_t>(i * 3);
    }
    engine->SetAsstIono(&iono);
    for (int i = 0; i < 3; ++i) {
        host.nowMs += 1000;
        engine->Tick();
    }
    LxRequest* request = LxRequest::MakePosReqSingle(30, 50, 0, nullptr, nullptr, 7);
    engine->StartRequest(request);
    host.nowMs += 1000;
    engine->Tick();
    engine->StopAllRequests(1);
    host.nowMs += 10;
    engine->Tick();
    engine->Shutdown(0);
    LxEngine::Destroy(engine);
    Current() = nullptr;
    return host.log;
}

// Replays the recording into a fresh engine; the host keeps its faults.
inline void Replay(Host& host, bool strict) {
    Current() = &host;
    host.recording = false;
    host.position = 0;
    LxEngine* engine = Create();
    if (engine != nullptr) {
        engine->SetReplayInput(&ReadInput, strict ? 1 : 0, 1, 0x3F);
        LxEngine::Destroy(engine);
    }
    Current() = nullptr;
}

}  // namespace replay_session
