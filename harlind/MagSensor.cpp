/*
 * Reads the magnetometer by requesting a measurement, waiting on the injected clock and fetching
 * the counts. Open has to come before Read, which otherwise returns -1.
 */
#include "harlind/MagSensor.h"

#include <fcntl.h>

#include "platform/devshim/DeviceIo.h"

namespace harlind {
namespace {

constexpr const char* kMagIoctlError = "hx514q ioctl 0x%lx error\n";

}  // namespace

MagSensor::MagSensor(DaemonClock& clock, EcsLog& log) : clock_(clock), log_(log) {}

MagSensor::~MagSensor() { Close(); }

int MagSensor::Open() {
    Close();
    fd_ = platform::DeviceOpen(kMagDevicePath, O_RDWR);
    if (fd_ >= 0) {
        // Starts the interval at opening, so the first pulse pair runs only once 3 s have passed.
        last_set_reset_micros_ = clock_.NowMicros();
    }
    return fd_;
}

void MagSensor::Close() {
    if (fd_ >= 0) {
        platform::DeviceClose(fd_);
        fd_ = -1;
    }
}

int MagSensor::Read(std::array<int32_t, 3>& counts) {
    if (fd_ < 0) {
        return -1;
    }
    auto request = [this](unsigned long code, void* arg) {
        int rc = platform::DeviceIoctl(fd_, code, arg);
        if (rc < 0) {
            log_.Print(kMagIoctlError, code);
        }
        return rc;
    };
    // The time is stamped after the whole sequence, so a failed step makes the next Read begin
    // again at the set pulse. The waits come to 100 + 50000 + 100000 = 150100 us.
    if (clock_.NowMicros() - last_set_reset_micros_ > kSetResetIntervalMicros) {
        if (request(kMagSetPulse, nullptr) < 0) {
            return -1;
        }
        clock_.SleepMicros(100);
        if (request(kMagTakeMeasurement, nullptr) < 0) {
            return -1;
        }
        clock_.SleepMicros(50000);
        if (request(kMagResetPulse, nullptr) < 0) {
            return -1;
        }
        clock_.SleepMicros(100000);
        last_set_reset_micros_ = clock_.NowMicros();
    }
    if (request(kMagTakeMeasurement, nullptr) < 0) {
        return -1;
    }
    clock_.SleepMicros(10000);
    int32_t raw[3] = {0, 0, 0};
    if (request(kMagReadCounts, raw) < 0) {
        return -1;
    }
    // The caller's counts are written only on success.
    counts = {raw[0], raw[1], raw[2]};
    return 0;
}

}  // namespace harlind
