#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>

// Counting semaphore over one unnamed POSIX semaphore.
class KcSema {
public:
    KcSema() = default;
    ~KcSema() { Destroy(); }
    KcSema(const KcSema&) = delete;
    KcSema& operator=(const KcSema&) = delete;

    // Destroys a previous semaphore first.
    bool Create(unsigned initial_count = 0);
    void Destroy();
    bool IsCreated() const { return m_created; }
    bool Post();
    bool Wait();
    // False when not created, on time-out or on error.
    bool Wait(uint32_t milliseconds);

private:
    bool m_created = false;
    sem_t m_semaphore{};
};

// Recursive lock: the same thread may lock it again.
class KcCrit {
public:
    KcCrit();
    ~KcCrit();
    KcCrit(const KcCrit&) = delete;
    KcCrit& operator=(const KcCrit&) = delete;
    void Lock() { pthread_mutex_lock(&m_mutex); }
    void Unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

// A detached POSIX thread with a start handshake, a finish handshake and a
// way to stop it by signal.
class KcThread {
public:
    using Body = void (*)(KcThread* thread, void* user);
    static constexpr uint32_t kManualStart = 1;
    static constexpr uint32_t kInfinite = 0xffffffffu;

    KcThread() = default;
    // Does not stop the thread: the owner stops it or waits for it first.
    ~KcThread() = default;
    KcThread(const KcThread&) = delete;
    KcThread& operator=(const KcThread&) = delete;

    bool Create(Body body, void* user, uint32_t flags = 0);
    void AckThreadStarted();
    bool WaitForThreadStart(uint32_t milliseconds);
    bool WaitForThreadFinish(uint32_t milliseconds);
    void Terminate(uint32_t milliseconds = 0);

    bool IsRunning() const;
    bool IsAlive() const;
    int GetExitValue() const { return 0; }

    static int SetAboveNormalPriority();
    static int SetHighPriority();
    static int SetRealTimePriority();
    static void YieldExecution();

    // Installs the SIGUSR1 handler that ends the calling thread at once; done
    // by Create as well, so a thread can always be stopped.
    static void InstallStopHandler();

    // What a thread shares with its owner. It lives as long as either side,
    // so a thread that ends after its owner was destroyed touches no freed memory.
    struct Shared {
        KcSema started;
        KcSema finished;
        std::atomic<bool> running{false};
        std::atomic<bool> alive{false};
        bool manual_start = false;
        Body body = nullptr;
        void* user = nullptr;
        KcThread* owner = nullptr;
    };

private:
    static void* ThreadProc(void* argument);
    static void CleanUp(void* argument);

    pthread_t m_handle{};
    std::shared_ptr<Shared> m_shared;
};

// Starts a detached thread tied to no object; returns once it has begun.
bool KcThreadStartFreeThread(void (*body)(void* user), void* user);
