#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/frame/LxSet.h"
#include "engine/replay/LxDebugCodecBase.h"

// The typed fields of the records. Each value travels big-endian in its
// natural width; floats as their IEEE 754 bits (a NaN as the quiet pattern
// with mantissa 1). Every compound type has one field walk (LxDebugLayouts.h)
// that serves three directions: write records it, read takes the recorded
// value, check compares the recorded value with the live one and reports the
// first difference of each field. A fault never stops the walk.
class LxDebugCodec : public LxDebugCodecBase {
  public:
    enum Mode : uint32_t { kRead = 0, kCheck = 1, kWrite = 2 };

    // Lines of the check faults, one per kind; lengths and counts.
    static constexpr int kLineBool = 635;
    static constexpr int kLineChar = 642;
    static constexpr int kLineI8 = 649;
    static constexpr int kLineI16 = 656;
    static constexpr int kLineI32 = 663;
    static constexpr int kLineI64 = 677;
    static constexpr int kLineU8 = 684;
    static constexpr int kLineU16 = 691;
    static constexpr int kLineU32 = 698;
    static constexpr int kLineU64 = 712;
    static constexpr int kLineF32 = 719;
    static constexpr int kLineF64 = 726;
    static constexpr int kLineShortLength = 492;
    static constexpr int kLineLongLength = 499;
    static constexpr int kLineBlockLength = 506;
    static constexpr int kLineSetSize = 3040;
    static constexpr int kLineBytesDiffer = 3476;
    static constexpr int kLineUnionKind = 3215;

    Mode GetMode() const { return mode_; }
    void SetMode(Mode mode) { mode_ = mode; }

    // ---- primitives in the current mode
    void F(bool& v) { Scalar(v, kLineBool); }
    void F(char& v) { Scalar(v, kLineChar); }
    void F(int8_t& v) { Scalar(v, kLineI8); }
    void F(int16_t& v) { Scalar(v, kLineI16); }
    void F(int32_t& v) { Scalar(v, kLineI32); }
    void F(int64_t& v) { Scalar(v, kLineI64); }
    void F(uint8_t& v) { Scalar(v, kLineU8); }
    void F(uint16_t& v) { Scalar(v, kLineU16); }
    void F(uint32_t& v) { Scalar(v, kLineU32); }
    void F(uint64_t& v) { Scalar(v, kLineU64); }
    void F(float& v) { Scalar(v, kLineF32); }
    void F(double& v) { Scalar(v, kLineF64); }
    // An enumeration held in 32 bits and carried in its low byte.
    void E8(uint32_t& v);
    void E16(uint32_t& v);
    // A fixed array: the count n as u32 (a different recorded count is a
    // fault), then n elements.
    template <typename T, uint32_t N>
    void A(T (&array)[N]) {
        Count(N);
        for (uint32_t i = 0; i < N; ++i) {
            Any(array[i]);
        }
    }
    // n consecutive values without a count.
    template <typename T, uint32_t N>
    void Seq(T (&array)[N]) {
        for (uint32_t i = 0; i < N; ++i) {
            Any(array[i]);
        }
    }
    // A primitive or a compound value in the current mode.
    template <typename T>
    void Any(T& value) {
        if constexpr (std::is_arithmetic_v<T>) {
            F(value);
        } else if constexpr (std::is_array_v<T>) {
            A(value);
        } else {
            LxDebugWalk(*this, value);
        }
    }
    void Count(uint32_t n);
    // A fixed byte block: the count, then the raw bytes.
    void Block(uint8_t* bytes, uint32_t n);
    // A set: u8 number of words, then the words.
    void Set(LxSet& set);
    // Bytes with a u32 (or i16) length in front. Read mode stores at most
    // capacity bytes and reports a longer length; the rest of the recorded
    // bytes is consumed so that the next field lines up.
    void Bytes32(uint8_t* bytes, uint32_t* length, uint32_t capacity, int lineTooLong);
    void Bytes16(uint8_t* bytes, int16_t* length, uint32_t capacity, int lineTooLong);

    // ---- whole values in one direction
    template <typename T>
    void Write(const T& value) {
        if (!IsRecording()) {
            return;
        }
        mode_ = kWrite;
        Any(const_cast<T&>(value));
    }
    template <typename T>
    void Read(T& value) {
        mode_ = kRead;
        Any(value);
    }
    template <typename T>
    void Check(const T& value) {
        mode_ = kCheck;
        Any(const_cast<T&>(value));
    }
    // Direct forms for one primitive.
    template <typename T>
    void Put(T value) {
        Write(value);
    }
    template <typename T>
    T Get() {
        T value{};
        Read(value);
        return value;
    }

  private:
    template <typename T>
    void Scalar(T& v, int line) {
        using U = std::conditional_t<
            sizeof(T) == 1, uint8_t,
            std::conditional_t<sizeof(T) == 2, uint16_t,
                               std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
        uint8_t wire[sizeof(T)];
        if (mode_ == kWrite) {
            uint64_t bits = static_cast<U>(ToWire(v));
            for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) {
                wire[i] = static_cast<uint8_t>(bits & 0xFF);
                bits >>= 8;
            }
            WriteBytes(wire, sizeof(T));
            return;
        }
        ReadBytes(wire, sizeof(T));
        U bits = 0;
        for (uint32_t i = 0; i < sizeof(T); ++i) {
            bits = static_cast<U>((static_cast<uint64_t>(bits) << 8) | wire[i]);
        }
        const T recorded = FromWire<T>(bits);
        if (mode_ == kRead) {
            v = recorded;
            return;
        }
        if (!Same(recorded, v)) {
            ReportFault(0, kModuleCodec, line);
        }
    }

    template <typename T>
    static auto ToWire(T v) {
        if constexpr (std::is_same_v<T, float>) {
            uint32_t bits = std::bit_cast<uint32_t>(v);
            if (v != v) {
                bits = (bits & 0x80000000u) | 0x7F800001u;
            }
            return bits;
        } else if constexpr (std::is_same_v<T, double>) {
            uint64_t bits = std::bit_cast<uint64_t>(v);
            if (v != v) {
                bits = (bits & 0x8000000000000000ull) | 0x7FF0000000000001ull;
            }
            return bits;
        } else if constexpr (std::is_same_v<T, bool>) {
            return static_cast<uint8_t>(v ? 1 : 0);
        } else {
            return static_cast<std::make_unsigned_t<T>>(v);
        }
    }
    template <typename T, typename U>
    static T FromWire(U bits) {
        if constexpr (std::is_same_v<T, float>) {
            float v = std::bit_cast<float>(static_cast<uint32_t>(bits));
            if (v != v) {
                v = std::bit_cast<float>((static_cast<uint32_t>(bits) & 0x80000000u) | 0x7FC00000u);
            }
            return v;
        } else if constexpr (std::is_same_v<T, double>) {
            double v = std::bit_cast<double>(static_cast<uint64_t>(bits));
            if (v != v) {
                v = std::bit_cast<double>((static_cast<uint64_t>(bits) & 0x8000000000000000ull) |
                                          0x7FF8000000000000ull);
            }
            return v;
        } else if constexpr (std::is_same_v<T, bool>) {
            return bits != 0;
        } else {
            return static_cast<T>(bits);
        }
    }
    template <typename T>
    static bool Same(T a, T b) {
        if constexpr (std::is_floating_point_v<T>) {
            if (a != a && b != b) {
                return true;
            }
        }
        return a == b;
    }

    Mode mode_ = kRead;
};
