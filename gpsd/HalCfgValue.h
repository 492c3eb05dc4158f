#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

namespace velmora {

// One numeric configuration value. The main thread writes configuration
// values; a few of them (log switch, log level, back end kind, assertion
// mode) are read on every thread. Each value is therefore an atomic word of
// the field's own size, so a key table row can point at it and any thread
// can read it, while the records that hold such values stay copyable for the
// configuration's save and restore.
template <typename T>
class HalCfgValue {
  public:
    constexpr HalCfgValue(T value = T{}) : value_(value) {}  // NOLINT(google-explicit-constructor)
    HalCfgValue(const HalCfgValue& other) : value_(other.load()) {}
    HalCfgValue& operator=(const HalCfgValue& other) {
        store(other.load());
        return *this;
    }
    HalCfgValue& operator=(T value) {
        store(value);
        return *this;
    }
    operator T() const { return load(); }  // NOLINT(google-explicit-constructor)
    T load() const { return value_.load(std::memory_order_relaxed); }
    void store(T value) { value_.store(value, std::memory_order_relaxed); }

  private:
    std::atomic<T> value_;
};

static_assert(sizeof(HalCfgValue<bool>) == 1 && sizeof(HalCfgValue<uint8_t>) == 1 &&
                  sizeof(HalCfgValue<int32_t>) == 4,
              "key table rows give the field sizes of the values");

// A row of a configuration key table: the key, its type letter ("s" text,
// "l" 32-bit integer, "b" one-byte boolean, "uc" unsigned byte), the field
// and its size (for text: the buffer size with the terminator). Text fields
// are char arrays; numeric fields are HalCfgValue of the row's size. The
// tables end with an all-zero row.
struct HalPlatfKeyRow {
    const char* name;
    const char* type;
    void* value;
    uint32_t size;
};

// Copies `value` into a text field of `size` bytes: at most size - 1
// characters, always terminated.
inline void HalCopyText(char* field, uint32_t size, const char* value) {
    if (size == 0) {
        return;
    }
    const size_t length = strnlen(value, size - 1);
    memcpy(field, value, length);
    field[length] = '\0';
}

}  // namespace velmora
