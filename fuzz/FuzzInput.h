#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads a fuzz input as a script: bytes, little-endian words and runs of
// bytes, each giving zeros (or what is left) once the input runs out.
namespace velmora::fuzzing {

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    size_t Left() const { return size_ - at_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() {
        const uint16_t low = Byte();
        return static_cast<uint16_t>(low | (Byte() << 8));
    }
    uint32_t U32() {
        const uint32_t low = U16();
        return low | (static_cast<uint32_t>(U16()) << 16);
    }
    std::vector<uint8_t> Take(size_t n) {
        n = std::min(n, Left());
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    // A run whose length comes first as a 16-bit word.
    std::vector<uint8_t> Run() { return Take(U16()); }
    std::vector<uint8_t> Rest() { return Take(Left()); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Writes the scripts the readers above take.
struct ScriptWriter {
    std::string bytes;
    void Byte(uint8_t b) { bytes.push_back(static_cast<char>(b)); }
    void U16(uint16_t w) {
        Byte(static_cast<uint8_t>(w));
        Byte(static_cast<uint8_t>(w >> 8));
    }
    void U32(uint32_t w) {
        U16(static_cast<uint16_t>(w));
        U16(static_cast<uint16_t>(w >> 16));
    }
    void Raw(const std::vector<uint8_t>& v) { bytes.append(v.begin(), v.end()); }
    void Run(const std::vector<uint8_t>& v) {
        U16(static_cast<uint16_t>(v.size()));
        Raw(v);
    }
};

}  // namespace velmora::fuzzing
