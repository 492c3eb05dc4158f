// The compass daemon's stored calibration as it starts from it: the input's
// first byte gives the length of the calibration file (its mapped size at
// most), which holds the bytes that follow; the rest are magnetometer and
// accelerometer samples, which the algorithm calibrates and turns into an
// orientation from the stored starting point.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harlind/CompassAlgorithm.h"
#include "harlind/CompassNvm.h"
#include "harlind/CompassTypes.h"
#include "harlind/EcsLog.h"
#include "platform/PlatformPath.h"

namespace {

struct Paths {
    std::string nvm;
    std::string log;
    std::FILE* out = nullptr;
};

const Paths& Setup() {
    static const Paths paths = [] {
        char templ[] = "/tmp/compass_nvm_fuzz.XXXXXX";
        const char* made = mkdtemp(templ);
        if (made == nullptr) {
            std::abort();
        }
        const std::string root = made;
        setenv(platform::kPlatformRootVariable, made, 1);
        for (const char* sub : {"/data", "/data/misc", "/data/misc/sensors"}) {
            mkdir((root + sub).c_str(), 0700);
        }
        Paths p;
        p.nvm = platform::ResolvePath(harlind::kNvmFilePath);
        p.log = root + "/ecs.log";
        p.out = std::fopen("/dev/null", "w");
        if (p.out == nullptr) {
            std::abort();
        }
        return p;
    }();
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const Paths& paths = Setup();
    size_t file_length = data[0];
    if (file_length > size - 1) {
        file_length = size - 1;
    }
    unlink(paths.nvm.c_str());
    unlink(paths.log.c_str());
    FILE* f = std::fopen(paths.nvm.c_str(), "wb");
    if (f == nullptr) {
        std::abort();
    }
    std::fwrite(data + 1, 1, file_length, f);
    std::fclose(f);

    harlind::EcsLog log(paths.log.c_str());
    harlind::CompassAlgorithm algorithm(log, paths.out);
    algorithm.Init();
    size_t at = 1 + file_length;
    harlind::Sample sample;
    constexpr size_t kSampleBytes = sizeof(sample.m) + sizeof(sample.a);
    for (int count = 0; count < 64 && size - at >= kSampleBytes; ++count) {
        std::memcpy(sample.m.data(), data + at, sizeof(sample.m));
        std::memcpy(sample.a.data(), data + at + sizeof(sample.m), sizeof(sample.a));
        at += kSampleBytes;
        algorithm.FeedSample(sample);
        algorithm.Calibrate();
        algorithm.GetCalibratedField(sample);
        algorithm.GetOrientation(sample);
    }
    algorithm.Shutdown();
    return 0;
}
