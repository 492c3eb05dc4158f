/*
 * Keeps the single tools object in static memory and passes BRM jobs and IRM commands on to two
 * runners registered from outside. Create builds the object and points the log at its callbacks;
 * Release undoes both. The object takes a runner when an operation first needs it, marks it in use
 * in a record shared at file level, and holds it until its destructor gives it back. Runners must
 * therefore be registered before the first job or command. Nothing here takes a lock, so callers
 * have to serialize their calls.
 */
#include "gpsd/tools/LxTools.h"

#include <new>

namespace lxtools {
namespace {

constexpr const char* kSourceName = "lxtools_impl";

// The pointers are borrowed and are not deleted here. The in-use marks sit beside them, outside
// the tools object, so a return can be checked against the take that preceded it.
struct Runners {
    ILxToolsBrmEngine* brm = nullptr;
    ILxToolsIrmEngine* irm = nullptr;
    bool brmInUse = false;
    bool irmInUse = false;
};
Runners g_runners;

class LxToolsImpl : public LxTools {
  public:
    LxToolsImpl(LxToolsCallbacks* callbacks, void* host) : callbacks_(callbacks), host_(host) {}
    ~LxToolsImpl() override;

    void Release(int code) override;
    int StartBrm(const char* path, const char* text, const char* jobName,
                 LxToolsCbOnJobStopped onStopped) override;
    int Irm(const char* line, void* listener) override;
    void SetEngine(LxEngine* engine) override { engine_ = engine; }
    void OnEngineStarted() override;
    void OnEngineStopped(int code) override;
    bool EngineRunning() const override { return engineRunning_ != 0; }

  private:
    LxToolsCallbacks* callbacks_;
    [[maybe_unused]] void* host_;  // kept for the host
    LxEngine* engine_ = nullptr;
    ILxToolsBrmEngine* brm_ = nullptr;
    ILxToolsIrmEngine* irm_ = nullptr;
    uint8_t engineRunning_ = 0;
};

// Raw bytes, so nothing is constructed before Create runs; the alignment is what makes the
// placement new there valid.
alignas(LxToolsImpl) unsigned char g_storage[sizeof(LxToolsImpl)];
bool g_storageInUse = false;
LxToolsImpl* g_instance = nullptr;

// Gives back whichever runners were taken. The pointer comparison notices that another runner was
// registered while this one was still held.
LxToolsImpl::~LxToolsImpl() {
    if (brm_ != nullptr) {
        if (brm_ != g_runners.brm) {
            callbacks_->AssertAt(kSourceName, __LINE__,
                                 "Couldn't deallocate memory for BrmEngine.");
        } else if (!g_runners.brmInUse) {
            callbacks_->AssertAt(kSourceName, __LINE__,
                                 "Couldn't deallocate memory for BrmEngine. The static memory is "
                                 "not in use.");
        }
        g_runners.brmInUse = false;
        brm_ = nullptr;
    }
    if (irm_ != nullptr) {
        if (irm_ != g_runners.irm) {
            callbacks_->AssertAt(kSourceName, __LINE__,
                                 "Couldn't deallocate memory for IrmEngine.");
        } else if (!g_runners.irmInUse) {
            callbacks_->AssertAt(kSourceName, __LINE__,
                                 "Couldn't deallocate memory for IrmEngine. The static memory is "
                                 "not in use.");
        }
        g_runners.irmInUse = false;
        irm_ = nullptr;
    }
}

void LxToolsImpl::Release(int /*code*/) {
    // Copied to a local because the member is gone once the destructor has run, while the reports
    // below still need the callbacks.
    LxToolsCallbacks* callbacks = callbacks_;
    const bool isStatic = static_cast<void*>(this) == static_cast<void*>(g_storage);
    // The object came from placement new, so its destructor is called directly and no delete
    // follows.
    this->~LxToolsImpl();
    g_instance = nullptr;
    LxToolsSetLogTarget(nullptr);
    if (!isStatic) {
        callbacks->AssertAt(kSourceName, __LINE__, "Couldn't deallocate memory for LxToolsImpl.");
        return;
    }
    if (!g_storageInUse) {
        callbacks->AssertAt(
            kSourceName, __LINE__,
            "Couldn't deallocate memory for LxToolsImpl. The static memory is not in use.");
    }
    g_storageInUse = false;
}

int LxToolsImpl::StartBrm(const char* path, const char* text, const char* jobName,
                          LxToolsCbOnJobStopped onStopped) {
    if (brm_ != nullptr && brm_->IsRunning()) {
        callbacks_->AssertAt(kSourceName, __LINE__,
                             "Couldn't start new BRM job, BRM is already running\n");
        return -1;
    }
    // A runner taken for an earlier job is kept, even if that job failed to load, so later jobs
    // skip the take.
    if (brm_ == nullptr) {
        if (g_runners.brm == nullptr || g_runners.brmInUse) {
            callbacks_->AssertAt(kSourceName, __LINE__,
                                 "Couldn't allocate memory for BrmEngine. The static memory is "
                                 "already in use.");
            return -1;
        }
        g_runners.brmInUse = true;
        brm_ = g_runners.brm;
    }
    // Repeated for each job, so an engine set since the previous job reaches the runner here.
    brm_->Init(*callbacks_, engine_);
    if (brm_->LoadJob(path, text, jobName) != 0) {
        return -1;
    }
    brm_->Start(onStopped);
    return 0;
}

int LxToolsImpl::Irm(const char* line, void* listener) {
    if (irm_ == nullptr) {
        if (g_runners.irm == nullptr || g_runners.irmInUse) {
            callbacks_->AssertAt(kSourceName, __LINE__,
                                 "Couldn't allocate memory for IrmEngine. The static memory is "
                                 "already in use.");
            return -1;
        }
        g_runners.irmInUse = true;
        irm_ = g_runners.irm;
        // Done only when the interpreter is taken, so SetEngine has to come before the first
        // command for that engine to be handed over.
        irm_->Init(*callbacks_, engine_);
    }
    return irm_->Execute(line, listener);
}

void LxToolsImpl::OnEngineStarted() {
    // Changed before the poke, so that EngineRunning already gives the new state to anything the
    // poke sets off.
    engineRunning_ = 1;
    if (brm_ != nullptr) {
        brm_->Poke();
    }
}

void LxToolsImpl::OnEngineStopped(int /*code*/) {
    engineRunning_ = 0;
    if (brm_ != nullptr) {
        brm_->Poke();
    }
}

}  // namespace

void LxToolsSetRunners(ILxToolsBrmEngine* brm, ILxToolsIrmEngine* irm) {
    g_runners.brm = brm;
    g_runners.irm = irm;
}

LxTools* LxTools::Create(LxToolsCallbacks* callbacks, void* host) {
    if (g_instance != nullptr) {
        callbacks->AssertAt(kSourceName, __LINE__, "LxTools instance already exists.");
        return nullptr;
    }
    if (g_storageInUse) {
        callbacks->AssertAt(
            kSourceName, __LINE__,
            "Couldn't allocate memory for LxToolsImpl. The static memory is already in use.");
        return nullptr;
    }
    g_storageInUse = true;
    g_instance = new (g_storage) LxToolsImpl(callbacks, host);
    LxToolsSetLogTarget(callbacks);
    return g_instance;
}

}  // namespace lxtools
