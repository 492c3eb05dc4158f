#pragma once

#include <pthread.h>

#include <mutex>

namespace velmora {

// pthread_self of the caller.
pthread_t GetCurrentThreadId();

// Remembers the first thread that uses an object and stops the process when
// another thread uses it later.
class SingleThreadVerifier {
  public:
    void Verify(const char* file, int line, const char* operation);

  private:
    std::mutex mutex_;
    bool owned_ = false;
    pthread_t owner_{};
};

#define VERIFY_SINGLE_THREAD_USAGE(verifier) (verifier).Verify(__FILE__, __LINE__, __func__)

// Thread wrapper: a subclass supplies Run. A joinable thread must be joined
// by its owner (Join) before the object goes away.
class Thread {
  public:
    explicit Thread(bool detached = false) : detached_(detached) {}
    virtual ~Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Returns 0, or -1 when already started or the thread cannot be created.
    int Start();
    // Waits for a started joinable thread; 0 or -1.
    int Join();
    bool started() const { return started_; }

  protected:
    virtual void Run() = 0;

  private:
    static void* Starter(void* self);

    pthread_t id_{};
    bool started_ = false;
    bool detached_;
};

}  // namespace velmora
