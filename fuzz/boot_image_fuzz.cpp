// A boot or configuration file as the boot daemon checks it before handing
// it to the modem: the input's first byte picks the file id the daemon
// expects, the rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bootfsd/WrappedFile.h"
#include "platform/PlatformLog.h"

namespace {

constexpr uint32_t kIds[] = {
    velmora::kFileIdSecondaryBoot,  velmora::kFileIdTertiaryBootNew, velmora::kFileIdTertiaryBoot,
    velmora::kFileIdFactoryTestApp, velmora::kFileIdModemApp,        velmora::kFileIdImei,
    velmora::kFileIdAudioConfig,    velmora::kFileIdDeviceConfig,    velmora::kFileIdProductConfig,
};

const std::string& FilePath() {
    static const std::string path = [] {
        char templ[] = "/tmp/boot_image_fuzz.XXXXXX";
        const char* made = mkdtemp(templ);
        if (made == nullptr) {
            std::abort();
        }
        // Lines are still formatted, then dropped.
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        return std::string(made) + "/image.bin";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string& path = FilePath();
    // A new file each time: rewriting one in place makes the file system
    // flush it at every close.
    unlink(path.c_str());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::abort();
    }
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    const uint32_t id = kIds[data[0] % (sizeof(kIds) / sizeof(kIds[0]))];
    uint32_t version = velmora::kDaemonCompatibilityVersion;
    velmora::CheckWrappedFileContent(path, id,
                                     id == velmora::kFileIdSecondaryBoot ? &version : nullptr);
    if (version > velmora::kDaemonCompatibilityVersion) {
        std::fprintf(stderr, "compatibility version raised to %#x\n", version);
        std::abort();
    }
    return 0;
}
