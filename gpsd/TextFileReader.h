#pragma once

#include <cstddef>
#include <memory>

namespace velmora {

// Reads a whole text file into one owned, terminated buffer.
class TextFileReader {
  public:
    static constexpr size_t kInitialCapacity = 1024;
    static constexpr size_t kGrowthFactor = 4;

    TextFileReader() = default;
    ~TextFileReader() { Close(); }
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // 0 with the whole file in the buffer, or -1 (the reader is then empty).
    // A read error after some text keeps the text read so far.
    int ReadFile(const char* path);
    // Closes an open descriptor and frees the buffer.
    void Close();

    // The text (null when empty), its length and the buffer's capacity.
    const char* Text() const { return buffer_.get(); }
    size_t Length() const { return length_; }
    size_t Capacity() const { return capacity_; }

  private:
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    size_t length_ = 0;
    size_t capacity_ = 0;
};

}  // namespace velmora
