#pragma once

#include <cstdint>

class LxPeCallbacks;

// The request bag's CPU report: at every experiment phase it asks the host's
// CPU probe for up to ten samples and logs them under the probe's label.
class LxPeCpuReport {
  public:
    static constexpr uint32_t kMaxSamples = 10;
    static constexpr uint32_t kLabelChars = 79;

    // The probe's count (capped at ten samples) and label; registers the
    // report with the engine's experiment listeners.
    void Set(LxPeCallbacks* callbacks, uint32_t mode, const char* label);
    uint32_t Mode() const { return mode_; }
    uint32_t SampleCount() const { return count_; }
    const char* Label() const { return label_; }

    // The experiment listener (context: the report).
    static void OnExperiment(uintptr_t context, const char* cause);

  private:
    void Report();

    LxPeCallbacks* callbacks_ = nullptr;
    uint32_t mode_ = 0;
    uint32_t count_ = 0;
    char label_[kLabelChars + 1] = "untitled";
    uint32_t samples_[kMaxSamples] = {};
};
