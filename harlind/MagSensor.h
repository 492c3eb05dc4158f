#pragma once

#include <array>
#include <cstdint>

#include "harlind/DaemonClock.h"
#include "harlind/EcsLog.h"

namespace harlind {

inline constexpr const char* kMagDevicePath = "/dev/hx514q";

// Magnetometer ioctls (type 'm').
inline constexpr unsigned long kMagTakeMeasurement = 0x6D00;
inline constexpr unsigned long kMagSetPulse = 0x6D01;
inline constexpr unsigned long kMagResetPulse = 0x6D04;
inline constexpr unsigned long kMagReadCounts = 0x800C6D02;

// The magnetometer's access table: init, open, close, read, offsets,
// sensitivities, layout.
class MagSensor {
public:
    static constexpr int kOffsetCounts = 4096;
    static constexpr int kCountsPerGauss = 512;
    static constexpr int kLayout = 4;
    // A set/reset pulse pair re-magnetises the sensor; it costs 150 ms, so
    // it runs at most this often.
    static constexpr int64_t kSetResetIntervalMicros = 2999999;

    MagSensor(DaemonClock& clock, EcsLog& log);
    ~MagSensor();
    MagSensor(const MagSensor&) = delete;
    MagSensor& operator=(const MagSensor&) = delete;

    int Init() { return 0; }
    // Returns the descriptor or -1.
    int Open();
    void Close();
    // Three raw counts (x, y, z); 0 or -1.
    int Read(std::array<int32_t, 3>& counts);
    std::array<int, 3> Offsets() const { return {kOffsetCounts, kOffsetCounts, kOffsetCounts}; }
    std::array<int, 3> Sensitivities() const { return {kCountsPerGauss, kCountsPerGauss, kCountsPerGauss}; }
    int Layout() const { return kLayout; }

private:
    DaemonClock& clock_;
    EcsLog& log_;
    int fd_ = -1;
    int64_t last_set_reset_micros_ = 0;
};

}  // namespace harlind
