#pragma once

#include <cstddef>
#include <cstdint>

#include "gpsd/LxGpsdLinks.h"
#include "gpsd/tools/LxTools.h"

namespace lxtools {

inline constexpr int kIrmSlots = 3;
inline constexpr size_t kIrmSlotNameChars = 15;

// One request's route to an output stream of the daemon.
struct LxNmeaStreamSlot {
    int32_t stream = -1;
    char name[kIrmSlotNameChars + 1] = "";
    LxRequest* request = nullptr;
};

// Take, find, open, write and close of the request stream slots that BRM
// and IRM requests share.
class LxNmeaStreams {
  public:
    explicit LxNmeaStreams(LxToolsCallbacks* callbacks = nullptr) : callbacks_(callbacks) {}
    void Reset(LxToolsCallbacks* callbacks);
    LxNmeaStreamSlot* Take(const char* name);
    LxNmeaStreamSlot* Find(const char* name);
    LxNmeaStreamSlot* ForRequest(const LxRequest* request);
    void OnStart(LxRequest* request, int status);
    void OnSentence(LxRequest* request, const char* sentence, int length);
    void OnStop(LxRequest* request);

  private:
    LxToolsCallbacks* callbacks_;
    LxNmeaStreamSlot slots_[kIrmSlots];
};

// What an IRM command asks the engine's request factory for.
struct LxIrmRequestSpec {
    int32_t type = 0;  // as the BRM request types: 0 periodic, 1 single position, ...
    int32_t periodMs = 1000;
    int32_t timeoutSec = -1;
    int32_t accuracy = -1;
    int32_t fixCount = -1;
    int32_t validFixes = -1;
    int32_t durationSec = -1;
};

// Makes the engine request of a command; null when the factory fails.
class ILxIrmRequestMaker {
  public:
    virtual ~ILxIrmRequestMaker() = default;
    virtual LxRequest* Make(const LxIrmRequestSpec& spec) = 0;
};

// Executes one "$plxirm,..." line of the control pipe.
class LxIrmEngine : public ILxToolsIrmEngine {
  public:
    static LxIrmEngine& Instance();

    void Attach(velmora::ILxEngine* engine, ILxIrmRequestMaker* maker);
    void Init(LxToolsCallbacks& callbacks, LxEngine* engine) override;
    int Execute(const char* line, void* listener) override;

    LxNmeaStreams& streams() { return streams_; }

  private:
    int StartRequest(const char* name, const LxIrmRequestSpec& spec);

    velmora::ILxEngine* engine_ = nullptr;
    ILxIrmRequestMaker* maker_ = nullptr;
    LxToolsCallbacks* callbacks_ = nullptr;
    LxNmeaStreams streams_;
    char line_[256] = "";
};

}  // namespace lxtools
