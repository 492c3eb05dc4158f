#pragma once

#include <cstdint>

#include "engine/frame/LxSlogRecord.h"

// Health states of a satellite beyond what its ephemeris says.
enum LxPeSvHealthState : uint8_t {
    SAT_USABLE = 0,
    BAD_BY_RTI = 1,
    BAD_BY_DCD = 2,
    KF_SUSPECT = 3,
    QUARANTINE = 4,
};

class LxPeRtiRequestor;

// Record 57: the 3-bit state of each of 80 satellites, the quarantine
// timeouts of the non-GPS ones and the running countdown.
class LxPeSvHealthRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 57;
    static constexpr uint32_t kWords = 29;
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    uint32_t Get(uint32_t first, uint32_t width) const;
    void Set(uint32_t first, uint32_t width, uint32_t value);

    uint32_t bits[kWords] = {};
    uint32_t countdownS = 0;
};

// The navigation filter's view of satellite health: decoded health, real-time
// integrity reports and the filter's own detections.
class LxPeSvHealthMgr {
  public:
    static constexpr uint32_t kSats = 80;
    static constexpr uint32_t kQuarantineS = 10800;
    static constexpr uint32_t kNoOffTime = 0xFFFFFFFFu;

    // Connected mode: engine settings bit 18 (0x40000) is clear.
    LxPeSvHealthMgr(LxPeRtiRequestor* rti, uint32_t engineSettings);
    virtual ~LxPeSvHealthMgr() = default;

    bool IsUsableByKf(uint32_t constellation, uint32_t number) const;
    void OnDetected(uint32_t constellation, uint32_t number);
    virtual void OnDecoded(bool healthy, uint32_t constellation, uint32_t number);
    void OnRti(const uint32_t listed[4], const uint32_t bad[4]);
    void Tick(uint32_t lms);
    void Reset();
    int Write(LxSlogSink* destination);
    // Reads record 57 once per run; offTimeS is the engine's time off.
    int Read(SysLogEntry& entry, uint32_t offTimeS);

    uint8_t GetState(uint32_t constellation, uint32_t number) const;
    uint32_t GetTimeoutS(uint32_t constellation, uint32_t number) const;
    uint32_t GetCountdownS() const { return record_.countdownS; }
    void SetOffTime(uint32_t s) { offTimeS_ = s; }
    bool IsConnected() const { return connected_ != 0; }

    // The filter's re-admission works on the table by index: the index of a
    // satellite (negative when it has none), the state at an index and a
    // change that only happens while the index still holds `expected`.
    static int Index(uint32_t constellation, uint32_t number);
    uint8_t GetStateAt(int idx) const;
    bool CompareAndSetState(int idx, uint8_t expected, uint8_t state);

  private:
    uint8_t StateAt(int idx) const { return static_cast<uint8_t>(record_.Get(3 * idx, 3)); }
    void SetStateAt(int idx, uint8_t state);
    uint32_t TimeoutAt(int idx) const { return record_.Get(240 + 14 * (idx - 32), 14); }
    void SetTimeoutAt(int idx, uint32_t s) { record_.Set(240 + 14 * (idx - 32), 14, s); }
    void Commit();

    LxPeRtiRequestor* rti_;
    LxPeSvHealthRecord record_;
    uint32_t lastTickLms_ = 0;
    uint8_t changed_ = 0;
    uint8_t connected_ = 0;
    uint8_t readDone_ = 0;
    uint32_t offTimeS_ = 0;
};

// Where a request for real-time integrity goes: the host's assistance-status
// callback, with a zeroed status block whose first word is 32.
class LxPeRtiHost {
  public:
    virtual void OnAsstStatusRequest(uint32_t firstWord) = 0;
    // The two request-state-machine flags that hold a request back.
    virtual bool RequestSuppressed() const = 0;

  protected:
    ~LxPeRtiHost() = default;
};

// Record 58: the last real-time-integrity report and its age.
class LxPeRtiRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 58;
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    uint32_t listed[4] = {};
    uint32_t bad[4] = {};
    uint32_t ageS = 0xFFFFFFFFu;
};

// Keeps the last integrity report and asks the host for a new one when it is
// missing or older than 300 s.
class LxPeRtiRequestor {
  public:
    static constexpr uint32_t kMaxAgeS = 300;
    static constexpr uint32_t kRetryMs = 10000;

    // A null host means unconnected mode: nothing is ever requested.
    LxPeRtiRequestor(LxPeSvHealthMgr* health, LxPeRtiHost* host);
    void SetHealthMgr(LxPeSvHealthMgr* health) { health_ = health; }
    void OnEpoch(uint32_t lms);
    void SetRti(const uint32_t words[8]);
    void AllowRequest();
    void Reset();
    int Write(LxSlogSink* destination);
    int Read(SysLogEntry& entry, uint32_t offTimeS);

    uint32_t GetAgeS() const { return record_.ageS; }
    bool IsRequestAllowed() const { return requestAllowed_ != 0; }
    uint32_t GetLastRequestLms() const { return lastRequestLms_; }

  private:
    LxPeSvHealthMgr* health_;
    LxPeRtiHost* host_;
    LxPeRtiRecord record_;
    uint8_t requestAllowed_ = 0;
    uint8_t started_ = 0;
    uint8_t readDone_ = 0;
    uint32_t lastRequestLms_ = 0;
    bool requested_ = false;
    uint32_t lastTickLms_ = 0;
};
