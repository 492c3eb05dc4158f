#pragma once

#include <cstdint>

#include "engine/frame/LxEngineCallbacks.h"

class LxDebugProxy;

// The readers the host pushes file contents into from OnNvStgRead,
// OnXeoFileRead and OnEEFileRead. The host gets these wrappers; each push is
// recorded (ids 0x0A01 to 0x0A07, 0x0801, 0x0401 to 0x0403) and forwarded
// to the engine's reader of the call in progress, so a replay needs no file.

class LxDebugNvStorageReader : public LxNvStorageReader {
  public:
    static constexpr const char* kModule = "lxdebug_nvstoragereader";
    static constexpr int kLineNull = 77;
    static constexpr uint32_t kReplayLineBytes = 256;

    explicit LxDebugNvStorageReader(LxDebugProxy* proxy) : proxy_(proxy) {}
    void Bind(LxNvStorageReader* real) { real_ = real; }
    bool Replay(uint16_t id);

    void SetDataToIgnore(uint32_t bits, bool clear) override;
    void SetRtcError(uint32_t ms) override;
    void AlterOscValues(int32_t value, uint32_t ageSec) override;
    void SetForcedOscUnc(uint32_t uncertainty) override;
    void SetPosError(uint8_t flag) override;
    void SetPosAgeSec(uint32_t seconds) override;
    void FeedBytes(const uint8_t* bytes, int32_t count) override;

  private:
    LxDebugProxy* proxy_;
    LxNvStorageReader* real_ = nullptr;
};

class LxDebugXeoFileReader : public LxXeoFileReader {
  public:
    static constexpr const char* kModule = "lxdebug_xeofilereader";
    static constexpr int kLineNull = 26;
    static constexpr uint32_t kReplayBytes = 8192;

    explicit LxDebugXeoFileReader(LxDebugProxy* proxy) : proxy_(proxy) {}
    void Bind(LxXeoFileReader* real) { real_ = real; }
    bool Replay(uint16_t id);

    void FeedBytes(const uint8_t* bytes, uint32_t length) override;

  private:
    LxDebugProxy* proxy_;
    LxXeoFileReader* real_ = nullptr;
    uint8_t buffer_[kReplayBytes] = {};
};

class LxDebugEeFileReader : public LxEeFileReader {
  public:
    static constexpr const char* kModule = "lxdebug_eefilereader";
    static constexpr int kLineNull = 47;
    static constexpr uint32_t kReplayBytes = 256;

    explicit LxDebugEeFileReader(LxDebugProxy* proxy) : proxy_(proxy) {}
    void Bind(LxEeFileReader* real) { real_ = real; }
    bool Replay(uint16_t id);

    int32_t FeedBytes(const uint8_t* bytes, uint32_t length, uint32_t* value) override;
    void SetFlag(bool on) override;
    bool GetFlag() override;

  private:
    LxDebugProxy* proxy_;
    LxEeFileReader* real_ = nullptr;
};
