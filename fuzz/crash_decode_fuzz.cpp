// The modem's crash dump information as obrin_log_serial splits it: Base64
// sections between boundary lines, each written to a file of the output
// directory, which no section name may leave.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "obrin_log_serial/common/KcB64.h"
#include "obrin_log_serial/common/KcCrashDecode.h"

namespace {

std::filesystem::path WorkDir() {
    static const std::filesystem::path dir = [] {
        char templ[] = "/tmp/crash_decode_fuzz.XXXXXX";
        const char* made = mkdtemp(templ);
        if (made == nullptr) {
            std::abort();
        }
        return std::filesystem::path(made);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string decoded;
    size_t count = 0;
    KcB64::Decode(reinterpret_cast<const char*>(data), size, decoded, count);

    const std::filesystem::path root = WorkDir();
    const std::filesystem::path out = root / "out";
    std::filesystem::create_directories(out);
    const std::filesystem::path input = root / "crash.txt";
    // A new file each time: rewriting one in place makes the file system
    // flush it at every close.
    std::filesystem::remove(input);
    FILE* f = std::fopen(input.c_str(), "wb");
    if (f == nullptr) {
        std::abort();
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    KcCrashDecode decoder;
    decoder.Decode(input.c_str(), out.c_str());
    // Nothing may have been written beside the output directory.
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (entry.path() != out && entry.path() != input) {
            std::fprintf(stderr, "written outside the output directory: %s\n",
                         entry.path().c_str());
            std::abort();
        }
    }
    std::filesystem::remove_all(out);
    return 0;
}
