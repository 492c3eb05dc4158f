// The daemon's cached long-term orbit file as it finds it on disk: read
// whole into a shared record of exactly its size (an empty file gives
// none), handed out by reference, and dropped with its last reference.
//
// Input: the file's bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/GpsdFuzzRoot.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/XeoCache.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::GpsdFuzzRoot("xeo_cache_fuzz");
    g_main_thread_id = pthread_self();
    const std::string path = XeoCache::XeoFilePath();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    close(fd);

    XeoCacheRecord*& current = XeoCache::Current();
    XeoCache read;
    XeoCache::ReadXeoFile(read, current);
    if (size == 0) {
        if (read.data() != nullptr || current != nullptr) {
            std::abort();
        }
    } else if (read.size() != size || std::memcmp(read.data(), data, size) != 0 ||
               current == nullptr) {
        std::abort();
    }
    {
        // A second handle shares the record; the cache hands it out again.
        XeoCache again;
        XeoCache::GetXeoData(again, current);
        XeoCache copy = again;
        if (copy.data() != read.data()) {
            std::abort();
        }
    }
    XeoCache::ReleaseCache(read);
    if (current != nullptr) {
        std::abort();
    }
    unlink(path.c_str());
    return 0;
}
