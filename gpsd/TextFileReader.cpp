/*
 * Loads a file into one heap buffer that grows by copying and ends in a null that the length does
 * not count. Reading drops earlier content first and holds the descriptor only until the loop
 * ends. The same clean-up serves as the reset before a read and as the way out when an open or a
 * growth step fails.
 */
#include "gpsd/TextFileReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"

namespace velmora {

void TextFileReader::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    buffer_.reset();
    length_ = 0;
    capacity_ = 0;
}

int TextFileReader::ReadFile(const char* path) {
    Close();
    buffer_.reset(new (std::nothrow) char[kInitialCapacity]);
    if (buffer_ == nullptr) {
        GpsHalPlatfLog(kGpsHalLogLevelError,
                       "TextFileReader::ReadFile(): Couldn't allocate %u bytes.\n",
                       static_cast<unsigned>(kInitialCapacity));
        return -1;
    }
    capacity_ = kInitialCapacity;
    fd_ = open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        fprintf(stderr, "GPS %s ", path);
        GpsHalPlatfLog(kGpsHalLogLevelError,
                       "TextFileReader::ReadFile(): Couldn't open configuration file '%s' for "
                       "read.\n",
                       path);
        Close();
        return -1;
    }
    for (;;) {
        // One byte stays reserved for the null. At length 1023 of 1024 the buffer grows to 4096,
        // so the next read may take 3072 bytes; without this the read would ask for zero bytes and
        // its 0 would pass for the end of the file.
        if (length_ + 1 >= capacity_) {
            const size_t grown = capacity_ * kGrowthFactor;
            std::unique_ptr<char[]> bigger(new (std::nothrow) char[grown]);
            if (bigger == nullptr) {
                GpsHalPlatfLog(kGpsHalLogLevelError,
                               "TextFileReader::ReadFile(): Couldn't (re)allocate %u bytes.\n",
                               static_cast<unsigned>(grown));
                Close();
                return -1;
            }
            memcpy(bigger.get(), buffer_.get(), length_);
            buffer_ = std::move(bigger);
            capacity_ = grown;
        }
        const ssize_t count = read(fd_, buffer_.get() + length_, capacity_ - 1 - length_);
        // A signal that arrives before any data is not the end of the file, so the read is
        // repeated.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        length_ += static_cast<size_t>(count);
        if (length_ > capacity_ - 1) {
            GpsHalAssert(__FILE__, __LINE__, "%s", "str_len <= str_sz-sizeof('\\0')");
        }
    }
    // The reserved byte keeps this index in range, and an empty file gives an empty string rather
    // than null.
    buffer_[length_] = '\0';
    close(fd_);
    fd_ = -1;
    return 0;
}

}  // namespace velmora
