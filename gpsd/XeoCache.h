#pragma once

#include <cstdint>
#include <string>

#include "gpsd/LxGpsdInterface.h"
#include "ipc/Thread.h"

namespace velmora {

// One shared copy of the orbit file's bytes.
struct XeoCacheRecord {
    uint32_t m_nMemLockCounter = 0;
    uint8_t* m_pXeoData = nullptr;
    uint32_t size = 0;
};

// Written next to the orbit file: the write time in decimal seconds,
// zero-filled to this length.
inline constexpr size_t kXeoStatusFileSize = 21;
inline constexpr const char* kXeoStatusFileName = "xeoStatus.txt";

// A handle holding one reference on a record or none. Main thread only: the
// counts and the current record are never touched elsewhere.
class XeoCache {
  public:
    XeoCache() = default;
    XeoCache(const XeoCache& other);
    XeoCache& operator=(const XeoCache& other);
    ~XeoCache();

    const uint8_t* data() const { return record_ != nullptr ? record_->m_pXeoData : nullptr; }
    uint32_t size() const { return record_ != nullptr ? record_->size : 0; }

    static void GetXeoData(XeoCache& result, XeoCacheRecord*& current);
    static void SetXeoData(XeoCache& result, XeoCacheRecord*& current, const void* bytes,
                           uint32_t size);
    static void ReadXeoFile(XeoCache& result, XeoCacheRecord*& current);
    static void WriteXeoFile(XeoCacheRecord*& current, const XeoCache& handle);
    static void ReleaseCache(XeoCache& handle);

    // The process's current record (no reference of its own).
    static XeoCacheRecord*& Current();
    // Joined orbit-file and status-file paths from the configuration.
    static std::string XeoFilePath();
    static std::string XeoStatusPath();

  private:
    void Take(XeoCacheRecord* record);
    XeoCacheRecord* record_ = nullptr;
};

// Writes one record to disk on a detached thread, then hands itself back to
// the main loop, where it is deleted and its reference dropped.
class XeoFileWriter : public Thread, public ILxGpsdMessageTarget {
  public:
    explicit XeoFileWriter(const XeoCache& handle) : Thread(true), handle_(handle) {}
    void HandleMessage(int32_t id, void* data, uint32_t size) override;
    // The file work itself; any thread. True when both files were written.
    static bool WriteFiles(const uint8_t* bytes, uint32_t size);

  protected:
    void Run() override;

  private:
    XeoCache handle_;
};

}  // namespace velmora
