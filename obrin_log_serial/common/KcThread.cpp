/*
 * Wraps POSIX semaphores, a recursive mutex and detached threads. KcThread::Create fills a Shared
 * block and passes a reference to it through a heap object to ThreadProc, which runs the body and
 * then CleanUp. Detached threads cannot be joined, so the finished semaphore takes the place of a
 * join. Both handshake semaphores work as latches: a successful waiter posts again, so later
 * waiters pass as well. Free threads have no owner object and only tell their starter that they
 * have begun.
 */
#include "obrin_log_serial/common/KcThread.h"

#include <sched.h>
#include <signal.h>
#include <sys/time.h>

#include <cerrno>
#include <mutex>

bool KcSema::Create(unsigned initial_count) {
    Destroy();
    // The zero limits the semaphore to threads of this process.
    if (sem_init(&m_semaphore, 0, initial_count) != 0) {
        return false;
    }
    m_created = true;
    return true;
}

void KcSema::Destroy() {
    if (m_created) {
        sem_destroy(&m_semaphore);
        m_created = false;
    }
}

bool KcSema::Post() {
    return m_created && sem_post(&m_semaphore) == 0;
}

bool KcSema::Wait() {
    if (!m_created) {
        return false;
    }
    int rc;
    do {
        rc = sem_wait(&m_semaphore);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool KcSema::Wait(uint32_t milliseconds) {
    if (!m_created) {
        return false;
    }
    // The deadline is on the time of day, as the system's timed wait expects.
    timeval now{};
    gettimeofday(&now, nullptr);
    // Splits the time into whole seconds and a rest, then carries. From .7 s, 1500 ms adds 1 s and
    // gives 1200000 microseconds, which becomes one more second and 200000.
    long long seconds = static_cast<long long>(now.tv_sec) + milliseconds / 1000;
    long long microseconds = static_cast<long long>(now.tv_usec) + (milliseconds % 1000) * 1000LL;
    seconds += microseconds / 1000000;
    microseconds %= 1000000;
    timespec deadline{static_cast<time_t>(seconds), static_cast<long>(microseconds * 1000)};
    int rc;
    // The deadline is absolute, so retrying after a signal does not lengthen the wait.
    do {
        rc = sem_timedwait(&m_semaphore, &deadline);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

KcCrit::KcCrit() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

KcCrit::~KcCrit() {
    pthread_mutex_destroy(&m_mutex);
}

namespace {

void StopSignalHandler(int) {
    pthread_exit(nullptr);
}

// Carries a counted reference through the void pointer of pthread_create, so the Shared block
// stays alive until the thread has taken its own.
struct ThreadStart {
    std::shared_ptr<KcThread::Shared> shared;
};

// Acts on the calling thread, so a thread has to raise its own priority. Returns 0 or the error
// number directly, as the pthread calls do, and does not use errno.
int ChangePriority(int change, bool to_maximum) {
    int policy = 0;
    sched_param parameters{};
    int rc = pthread_getschedparam(pthread_self(), &policy, &parameters);
    if (rc != 0) {
        return rc;
    }
    if (to_maximum) {
        parameters.sched_priority = sched_get_priority_max(policy) - 1;
    } else {
        parameters.sched_priority += change;
    }
    return pthread_setschedparam(pthread_self(), policy, &parameters);
}

}  // namespace

void KcThread::InstallStopHandler() {
    // A signal action applies to the whole process, so installing it once covers all threads.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = StopSignalHandler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
    });
}

bool KcThread::Create(Body body, void* user, uint32_t flags) {
    if (body == nullptr) {
        return false;
    }
    if (m_shared && m_shared->alive.load()) {
        // The earlier thread still runs; its handshakes must not be replaced under it.
        return false;
    }
    InstallStopHandler();
    auto shared = std::make_shared<Shared>();
    shared->body = body;
    shared->user = user;
    shared->owner = this;
    shared->manual_start = (flags & kManualStart) != 0;
    if (!shared->started.Create(0) || !shared->finished.Create(0)) {
        return false;
    }
    // Set before the thread exists, so that IsAlive and a second Create see it at once. Setting
    // the flags afterwards could overwrite what a short thread had already cleared.
    shared->alive = true;
    shared->running = true;
    m_shared = shared;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Held by a unique_ptr until the thread is running, so a failed pthread_create frees it.
    auto start = std::make_unique<ThreadStart>(ThreadStart{shared});
    int rc = pthread_create(&m_handle, &attributes, ThreadProc, start.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        // m_shared already points to this block, so the flags are reset to let WaitForThreadFinish
        // return at once and a later Create go ahead.
        shared->alive = false;
        shared->running = false;
        return false;
    }
    // The thread owns it now.
    start.release();
    return true;
}

// Clears the flags before the post, so a waiter woken by it already finds IsAlive false.
void KcThread::CleanUp(void* argument) {
    auto* shared = static_cast<Shared*>(argument);
    shared->alive = false;
    shared->running = false;
    shared->finished.Post();
}

void* KcThread::ThreadProc(void* argument) {
    std::shared_ptr<Shared> shared;
    {
        // Frees the start object before the body runs, so a body that never returns normally
        // cannot leak it.
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
        shared = start->shared;
    }
    // Registers CleanUp for a thread that ends through pthread_exit; the pop with 1 below runs it
    // on a normal return.
    pthread_cleanup_push(CleanUp, shared.get());
    shared->alive = true;
    // With kManualStart, WaitForThreadStart stays blocked until AckThreadStarted is called, so the
    // body can finish its own set-up first.
    if (!shared->manual_start) {
        shared->started.Post();
    }
    shared->body(shared->owner, shared->user);
    pthread_cleanup_pop(1);
    return nullptr;
}

void KcThread::AckThreadStarted() {
    if (m_shared) {
        m_shared->started.Post();
    }
}

bool KcThread::WaitForThreadStart(uint32_t milliseconds) {
    if (!m_shared) {
        return false;
    }
    bool taken = milliseconds == kInfinite ? m_shared->started.Wait()
                                           : m_shared->started.Wait(milliseconds);
    // Puts the count back from 0 to 1, so the start can be waited for again.
    if (taken) {
        m_shared->started.Post();
    }
    return taken;
}

// Also returns true when no thread was ever created or when it has already ended. False means that
// the time ran out or the wait failed.
bool KcThread::WaitForThreadFinish(uint32_t milliseconds) {
    if (!m_shared || !m_shared->alive.load()) {
        return true;
    }
    bool taken = milliseconds == kInfinite ? m_shared->finished.Wait()
                                           : m_shared->finished.Wait(milliseconds);
    if (taken) {
        m_shared->finished.Post();
        m_shared->running = false;
    }
    return taken;
}

// Does not wait, and the argument is unused. IsRunning turns false at once, but IsAlive stays true
// until CleanUp has run, so use WaitForThreadFinish to learn that the thread has ended.
void KcThread::Terminate(uint32_t) {
    if (!m_shared || !m_shared->running.load()) {
        return;
    }
    if (m_shared->alive.load()) {
        pthread_kill(m_handle, SIGUSR1);
    }
    m_shared->running = false;
}

bool KcThread::IsRunning() const {
    return m_shared && m_shared->running.load();
}

bool KcThread::IsAlive() const {
    return m_shared && m_shared->alive.load();
}

int KcThread::SetAboveNormalPriority() {
    return ChangePriority(1, false);
}

int KcThread::SetHighPriority() {
    return ChangePriority(2, false);
}

int KcThread::SetRealTimePriority() {
    return ChangePriority(0, true);
}

void KcThread::YieldExecution() {
    sched_yield();
}

namespace {

struct FreeThreadStart {
    void (*body)(void*);
    void* user;
    KcSema* begun;
};

void* FreeThreadProc(void* argument) {
    // Copy what is needed before the post: the caller's frame goes away right after it.
    FreeThreadStart start = *static_cast<FreeThreadStart*>(argument);
    start.begun->Post();
    start.body(start.user);
    return nullptr;
}

}  // namespace

bool KcThreadStartFreeThread(void (*body)(void* user), void* user) {
    if (body == nullptr) {
        return false;
    }
    KcSema begun;
    if (!begun.Create(0)) {
        return false;
    }
    FreeThreadStart start{body, user, &begun};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t handle;
    int rc = pthread_create(&handle, &attributes, FreeThreadProc, &start);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        return false;
    }
    // start and begun live in this frame, so it must not return before the new thread has copied
    // the one and posted the other.
    begun.Wait();
    return true;
}
