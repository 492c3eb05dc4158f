#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"

// The position engine as the measurement engine reaches it: every report to
// the position engine (measurements, navigation data, chip start and stop,
// capabilities, SYNC_IN progress, failures) and every byte for the chip or
// the host leaves the measurement engine through it. The position engine
// implements it and copies what it keeps during the call. Only the bytes for
// the chip must be answered; the reports default to nothing so that a link
// that only carries bytes need not answer them.
class LxPeIf {
  public:
    // One measurement set per epoch. The position engine may complete the
    // signal strength of entries that carry only a raw level.
    virtual void SetMeasurements(LxMeMsmtSet* set) { (void)set; }
    // A GPS or QZSS subframe.
    virtual void SetSubFrame(const LxMeSubFrame& subframe) { (void)subframe; }
    virtual void SetSbasMsg(const LxMeSbasMsg& message) { (void)message; }
    // A decoded GLONASS string.
    virtual void SetGlnsString(const LxMeTmDecodeInfo& string) { (void)string; }
    // The first bits of a GPS data-bit block, for the bit-based time recovery.
    virtual void SetLtsBit(const LxMeMsmtFlags& bits) { (void)bits; }
    // Once after bring-up: the heartbeat's chip milliseconds, whether the
    // chip's NVRAM record is valid and its first two words, whether the
    // chip's real-time clock is not behind the time stored in that record,
    // and the chip milliseconds of the RTC capture (0 when none was made).
    virtual void AsicStarted(uint32_t chipMs, uint8_t nvRamValid, uint32_t nvFirst,
                             uint32_t nvSecond, uint8_t rtcValid, double rtcTime) {
        (void)chipMs;
        (void)nvRamValid;
        (void)nvFirst;
        (void)nvSecond;
        (void)rtcValid;
        (void)rtcTime;
    }
    // The chip's capabilities after its revision check.
    virtual void SetMeCaps(const LxMeCaps& caps) { (void)caps; }
    virtual void AsicStopped() {}
    virtual void SendToAsic(const uint8_t* bytes, int16_t length) = 0;
    virtual void SendBinaryOut(const uint8_t* bytes, int16_t length) {
        (void)bytes;
        (void)length;
    }
    // SYNC_IN progress: status 0..6 and the two halves of the pulse time, an
    // f64 in chip milliseconds.
    virtual void OnSyncInStatus(uint32_t status, uint32_t timeLow, uint32_t timeHigh) {
        (void)status;
        (void)timeLow;
        (void)timeHigh;
    }
    // The CNTIN measurement: status 1 measured or 3 no answer in time, the
    // frequency ratio and the interval in ms.
    virtual void OnCntinResult(uint32_t status, double ratio, uint32_t intervalMs) {
        (void)status;
        (void)ratio;
        (void)intervalMs;
    }
    // A PPS pulse was captured at this chip time (ms).
    virtual void OnPpsCapture(double chipMs) { (void)chipMs; }
    virtual void OnRefTimeCapture(double highSpeedMs, double rtcMs, uint8_t valid) {
        (void)highSpeedMs;
        (void)rtcMs;
        (void)valid;
    }
    // The measurement engine's status block, after each epoch.
    virtual void OnMeStatus(const LxMeStatus& status) { (void)status; }
    // The factory CW test's result; gps is 0 for a GLONASS channel.
    virtual void OnCwTestResult(uint8_t valid, uint8_t complete, double signalDbm, double frequency,
                                double secondValue, uint8_t gps) {
        (void)valid;
        (void)complete;
        (void)signalDbm;
        (void)frequency;
        (void)secondValue;
        (void)gps;
    }
    virtual void ChipCommunicationFailure() {}
    virtual void ChipMismatch() {}
    virtual void FreqUpdate(uint32_t code) { (void)code; }

  protected:
    ~LxPeIf() = default;
};
