/*
 * Runs the compass daemon without hardware or real waiting: a fake clock advances only by the
 * sleeps asked of it, and two fake devices answer ioctls from one shared script. A test edits the
 * script under its mutex, the daemon's next ioctl sees the change, and the records and pulse times
 * that result are collected in the same script for the test to read back. Script and clock are
 * borrowed, so both must outlive the drivers.
 */
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "harlind/DaemonClock.h"
#include "harlind/EcompassDaemon.h"
#include "harlind/MagSensor.h"
#include "harlind/tests/SpherePoints.h"
#include "platform/devshim/FakeDevice.h"

namespace harlind::testing {

// Time that moves only when the daemon sleeps.
class FakeClock : public DaemonClock {
public:
    int64_t NowMicros() override { return now_.load(); }
    void SleepMicros(int64_t micros) override {
        // The mutex covers the list of sleeps; the time itself is atomic, so a driver handler can
        // call NowMicros without waiting for this lock.
        std::lock_guard lock(mutex_);
        sleeps_.push_back(micros);
        now_ += micros;
    }
    std::vector<int64_t> sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    std::atomic<int64_t> now_ {5'000'000};
    std::mutex mutex_;
    std::vector<int64_t> sleeps_;
};

// What the two scripted drivers answer; change under `mutex`.
struct DriverScript {
    std::mutex mutex;
    int16_t flags[3] = {1, 1, 1};
    bool flag_fails[3] = {false, false, false};
    DelayRecord delay {};
    bool delay_fails = false;
    std::array<int16_t, 3> accel {0, 0, 1024};
    bool accel_fails = false;
    bool ypr_fails = false;
    bool mag_fails = false;
    // Raw magnetometer counts for the n-th read.
    std::function<std::array<int32_t, 3>(int)> counts = [](int) {
        // By the mapping in CountsForPoint this is the field point (4096, 4096, 4095), since the
        // third axis subtracts from 8191 and not 8192.
        return std::array<int32_t, 3> {4096, 4096, 4096};
    };
    int reads = 0;
    std::vector<YprRecord> yprs;
    std::vector<int64_t> set_pulse_times;  // on the daemon's clock
};

// Both devices of the compass, played by fake drivers under the current
// platform root.
class CompassDrivers {
public:
    CompassDrivers(DriverScript& script, DaemonClock* clock = nullptr)
        : script_(script), clock_(clock), ctrl_(kControlDevicePath), mag_(kMagDevicePath) {
        ctrl_.OnIoctl([this](uint32_t code, uint64_t, std::vector<uint8_t>& arg) { return Control(code, arg); });
        mag_.OnIoctl([this](uint32_t code, uint64_t, std::vector<uint8_t>& arg) { return Mag(code, arg); });
    }
    int Start() {
        int rc = ctrl_.Start();
        // A negative result from the control device is returned at once, and the magnetometer is
        // then not started.
        return rc < 0 ? rc : mag_.Start();
    }
    platform::FakeDevice& ctrl() { return ctrl_; }
    platform::FakeDevice& mag() { return mag_; }

private:
    int Control(uint32_t code, std::vector<uint8_t>& arg) {
        std::lock_guard lock(script_.mutex);
        // Same order as flags and flag_fails, so one index picks the code, the answer and the
        // fault.
        const uint32_t flag_codes[3] = {ECOMPASS_IOC_GET_AFLAG, ECOMPASS_IOC_GET_MFLAG, ECOMPASS_IOC_GET_OFLAG};
        for (int i = 0; i < 3; ++i) {
            if (code == flag_codes[i]) {
                if (script_.flag_fails[i]) {
                    return -EIO;
                }
                platform::WriteArgument(arg, script_.flags[i]);
                return 0;
            }
        }
        switch (code) {
        case kEcompassIocGetDelay:
            if (script_.delay_fails) {
                return -EIO;
            }
            platform::WriteArgument(arg, script_.delay);
            return 0;
        case ECOMPASS_IOC_GET_ACCEL:
            if (script_.accel_fails) {
                return -EIO;
            }
            platform::WriteArgument(arg, script_.accel);
            return 0;
        case ECOMPASS_IOC_SET_YPR: {
            // A refused write returns before the push, so yprs holds just the records the driver
            // accepted.
            if (script_.ypr_fails) {
                return -EIO;
            }
            YprRecord record;
            if (!platform::ReadArgument(arg, record)) {
                return -EINVAL;
            }
            script_.yprs.push_back(record);
            return 0;
        }
        default:
            return -ENOTTY;
        }
    }

    int Mag(uint32_t code, std::vector<uint8_t>& arg) {
        std::lock_guard lock(script_.mutex);
        // This fault hits every magnetometer ioctl, pulses and measurements included, not just the
        // read.
        if (script_.mag_fails) {
            return -EIO;
        }
        switch (code) {
        case kMagSetPulse:
            if (clock_ != nullptr) {
                script_.set_pulse_times.push_back(clock_->NowMicros());
            }
            return 0;
        case kMagTakeMeasurement:
        case kMagResetPulse:
            return 0;
        case kMagReadCounts: {
            // The read number starts at 0 and grows only on reads that get this far. The counts
            // function runs with the script's mutex held, so it must not lock it again.
            auto counts = script_.counts(script_.reads++);
            platform::WriteArgument(arg, counts);
            return 0;
        }
        default:
            return -ENOTTY;
        }
    }

    DriverScript& script_;
    DaemonClock* clock_;
    platform::FakeDevice ctrl_;
    platform::FakeDevice mag_;
};

// Raw magnetometer counts whose field point (after the board's mounting and
// the algorithm's axis order) is p: the inverse of the mapping the daemon
// applies, worked out by hand.
inline std::array<int32_t, 3> CountsForPoint(const std::array<int, 3>& p) {
    // Point (4608, 3840, 4096) gives counts {4352, 3584, 4095}: the first count carries the second
    // coordinate and the second count the first.
    return {8192 - p[1], 8192 - p[0], 8191 - p[2]};
}

}  // namespace harlind::testing
