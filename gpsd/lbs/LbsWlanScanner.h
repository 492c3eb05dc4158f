#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/TimerManager.h"
#include "location_service/library/LbsWlanTypes.h"

namespace velmora {

// A source of cell or WLAN data for the location library: enabled, it
// delivers; disabled, it stops.
class ILbsRequestReceiver {
  public:
    virtual ~ILbsRequestReceiver() = default;
    virtual void Enable(bool enable) = 0;
};

// Parses the scan-result listing of the WLAN control tool: every ':' starts
// an access point whose MAC begins two characters before it and whose
// frequency and signal level follow sixteen characters after it. At most 64
// access points; nothing outside the text is read.
LbsWlanRecord LbsParseWlanScan(const char* text, size_t length);

// Scans for access points with the WLAN control tool on a short-lived thread
// and hands each result to the main thread, at the configured interval while
// enabled.
class LbsWlanScanner final : public ILbsRequestReceiver, public ITimerEvents {
  public:
    static constexpr size_t kTextSize = 5000;
    // The tool, a path of the phone.
    static constexpr const char* kTool = "/system/bin/wpa_cli";

    // post runs a task on the main thread; deliver takes each result there.
    using PostFn = std::function<void(std::function<void()>)>;
    using DeliverFn = std::function<void(const LbsWlanRecord&)>;

    LbsWlanScanner(ITimerManager* timers, PostFn post, DeliverFn deliver);
    ~LbsWlanScanner() override;
    LbsWlanScanner(const LbsWlanScanner&) = delete;
    LbsWlanScanner& operator=(const LbsWlanScanner&) = delete;

    void Enable(bool enable) override;
    void OnTimeout() override;
    void SetIntervalSec(int32_t seconds) { m_intervalSec = seconds; }
    // Seconds between the two commands of a scan; tests make it 0.
    void SetSettleSec(uint32_t seconds) { m_settleSec = seconds; }

    bool Enabled() const { return m_enabled != 0; }
    bool Scanning() const { return m_scanning.load() != 0; }
    bool TimerArmed() const { return m_timerHandle != -1; }

    // Runs the tool with the arguments, no shell between; at most capacity
    // bytes of its standard output and error; the count read.
    static size_t RunTool(const std::vector<std::string>& arguments, char* out, size_t capacity);

  private:
    void StartScan();
    void ScanThread();
    void OnScanDone(size_t bytes);

    ITimerManager* m_timers;
    PostFn m_post;
    DeliverFn m_deliver;
    uint8_t m_enabled = 0;
    std::atomic<uint8_t> m_scanning{0};
    std::thread m_thread;
    int32_t m_timerHandle = -1;
    int32_t m_intervalSec = 5;
    uint32_t m_settleSec = 1;
    char m_text[kTextSize] = {};
};

}  // namespace velmora
