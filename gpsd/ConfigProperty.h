#pragma once

#include <cstdint>

#include "gpsd/HalCfgValue.h"

namespace velmora {

// The row of a platform configuration key: the HalPlatf table first, then
// the HalPlatfConfig table; null when neither has it.
const HalPlatfKeyRow* ConfigKeyLookup(const char* name);

// Typed views of one platform configuration key. A module attaches a
// property once and then reads the live value through it, so later changes
// by the configuration file or at run time are seen. Attaching to a key
// that does not exist or has another type stops the daemon.
class ConfigPropertyString {
  public:
    void Attach(const char* name);
    const char* Get() const { return field_; }
    uint32_t Size() const { return size_; }

  private:
    const char* field_ = "";
    uint32_t size_ = 0;
};

class ConfigPropertyBool {
  public:
    void Attach(const char* name);
    bool Get() const { return field_ != nullptr && field_->load(); }

  private:
    const HalCfgValue<bool>* field_ = nullptr;
};

class ConfigPropertyLong {
  public:
    void Attach(const char* name);
    int32_t Get() const { return field_ != nullptr ? field_->load() : 0; }

  private:
    const HalCfgValue<int32_t>* field_ = nullptr;
};

class ConfigPropertyUChar {
  public:
    void Attach(const char* name);
    uint8_t Get() const { return field_ != nullptr ? field_->load() : 0; }

  private:
    const HalCfgValue<uint8_t>* field_ = nullptr;
};

}  // namespace velmora
