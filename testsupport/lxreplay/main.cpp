// lxreplay: replays the engine records of a daemon's logs ("~^~" lines, as
// the daemon writes them with the facility LOG_LXLIO) into a fresh engine,
// and writes what the replayed engine made again: its NMEA sentences and
// one line per fix status.
//
//   lxreplay [--tolerant] [--nmea FILE] [--fixes FILE] [--log FILE] LOG...
//
// The logs are read one after the other, as one stream. Every replay fault
// is printed on standard error; the exit status is 0 when there was none,
// 1 after a fault, 2 on a usage or file error.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/frame/LxEngine.h"
#include "engine/frame/LxSettings.h"
#include "engine/product/LxEngineProduct.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxPeFixReport.h"

namespace {

struct Replay {
    std::string input;
    size_t position = 0;
    FILE* nmea = nullptr;
    FILE* fixes = nullptr;
    FILE* log = nullptr;
    uint32_t faults = 0;
};
Replay* g_replay = nullptr;

// In a replay the host's callbacks are not called but for a stop; the
// others are there because the daemon has them.
int16_t OnStart(LxEngine*, LxSettings*) {
    return 0;
}
void OnStop(LxEngine*, uint32_t code, const char* text) {
    if (code == LX_STOP_SW_PANIC) {
        ++g_replay->faults;
        std::fprintf(stderr, "replay fault: %s\n", text != nullptr ? text : "");
        return;
    }
    std::fprintf(stderr, "engine stop %" PRIu32 ": %s\n", code, text != nullptr ? text : "");
}
uint32_t GetTimeMs(LxEngine*) {
    return 0;
}
void OnAsicData(LxEngine*, const uint8_t*, uint16_t) {}
void OnNvStgRead(LxEngine*, LxNvStorageReader*) {}
void OnNvStgWrite(LxEngine*, uint32_t, const uint8_t*, uint32_t) {}
void OnXeoFileRead(LxEngine*, LxXeoFileReader*) {}

void OnLog(LxEngine*, const char* line) {
    if (g_replay->log != nullptr && line != nullptr) {
        std::fputs(line, g_replay->log);
    }
}

int32_t ReadInput(void* buffer, uint32_t size) {
    Replay& r = *g_replay;
    const size_t n = std::min<size_t>(size, r.input.size() - r.position);
    std::memcpy(buffer, r.input.data() + r.position, n);
    r.position += n;
    return static_cast<int32_t>(n);
}

void OnSentence(void* user, const char* text, uint32_t length) {
    auto& r = *static_cast<Replay*>(user);
    if (r.nmea == nullptr) {
        return;
    }
    // One sentence a line, as a reader of the daemon's NMEA FIFO sees it.
    std::string sentence(text, length);
    while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r')) {
        sentence.pop_back();
    }
    std::fprintf(r.nmea, "%s\n", sentence.c_str());
}

void OnFixStatus(void* user, const LxPeFixReport& f) {
    auto& r = *static_cast<Replay*>(user);
    if (r.fixes == nullptr) {
        return;
    }
    std::fprintf(r.fixes,
                 "fix %" PRIu32 " %u %" PRIu32 " valid %u type %" PRIu32 " flags %" PRIu32
                 " lla %.17g %.17g %.17g dop %.17g %.17g %.17g acc %.17g %.17g"
                 " speed %.17g course %.17g bias %.17g osc %" PRId32 " svs %d used %d"
                 " dist %.9g state %" PRIu32 "\n",
                 f.lms, static_cast<unsigned>(f.gpsTime.week), f.gpsTime.msOfWeek,
                 static_cast<unsigned>(f.fixValid), f.fixType, f.fixFlags, f.latitudeDeg,
                 f.longitudeDeg, f.altitudeM, f.hdop, f.vdop, f.pdop, f.estimatedAccuracyM,
                 f.altitudeAccuracyM, f.speedMps, f.courseDeg, f.clockBiasS, f.oscOffsetPpb,
                 static_cast<int>(f.svCount), static_cast<int>(f.svsUsed),
                 static_cast<double>(f.travelledDistanceM), f.fixState);
}

FILE* OpenOutput(const char* path) {
    FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        std::fprintf(stderr, "lxreplay: cannot write %s\n", path);
    }
    return file;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: lxreplay [--tolerant] [--nmea FILE] [--fixes FILE] [--log FILE] LOG...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Replay replay;
    g_replay = &replay;
    uint8_t strict = 1;
    std::vector<std::string> logs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--tolerant") {
            strict = 0;
        } else if ((arg == "--nmea" || arg == "--fixes" || arg == "--log") && hasValue) {
            FILE* file = OpenOutput(argv[++i]);
            if (file == nullptr) {
                return 2;
            }
            (arg == "--nmea" ? replay.nmea : arg == "--fixes" ? replay.fixes : replay.log) = file;
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else {
            logs.push_back(arg);
        }
    }
    if (logs.empty()) {
        return Usage();
    }
    for (const std::string& path : logs) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "lxreplay: cannot read %s\n", path.c_str());
            return 2;
        }
        replay.input.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    LxEngineCreateCallbacks callbacks;
    callbacks.onStart = &OnStart;
    callbacks.onStop = &OnStop;
    callbacks.getTimeMs = &GetTimeMs;
    callbacks.onAsicData = &OnAsicData;
    callbacks.onNvStgRead = &OnNvStgRead;
    callbacks.onNvStgWrite = &OnNvStgWrite;
    callbacks.onXeoFileRead = &OnXeoFileRead;
    LxEngine* engine = LxEngineProduct::Create(callbacks);
    if (engine == nullptr) {
        std::fprintf(stderr, "lxreplay: no engine\n");
        return 2;
    }
    engine->SetOnSysLogLine(&OnLog);
    LxDebugProxy::ReplayEcho echo;
    echo.sentence = &OnSentence;
    echo.fixStatus = &OnFixStatus;
    echo.user = &replay;
    LxDebugProxy::Live()->SetReplayEcho(echo);
    engine->SetReplayInput(&ReadInput, strict, 1, 0x3F);
    LxEngineProduct::Destroy(engine);
    for (FILE* file : {replay.nmea, replay.fixes, replay.log}) {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    std::fprintf(stderr, "lxreplay: %zu bytes, %" PRIu32 " faults\n", replay.input.size(),
                 replay.faults);
    return replay.faults == 0 ? 0 : 1;
}
