/*
 * Starts and joins one POSIX thread per object, and stops the process when an object confined to
 * one thread is used from a second. Start passes the object through pthread_create to Starter,
 * which calls the subclass's Run on the new thread. Join clears the state again, so a joined
 * object can be started once more.
 */
#include "ipc/Thread.h"

#include <cerrno>

#include "ipc/IpcHost.h"

namespace velmora {

pthread_t GetCurrentThreadId() {
    return pthread_self();
}

// The first caller becomes the owner and nothing resets that, so an object may be built on one
// thread and used on another.
void SingleThreadVerifier::Verify(const char* file, int line, const char* operation) {
    const pthread_t self = pthread_self();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!owned_) {
            owned_ = true;
            owner_ = self;
            return;
        }
        if (pthread_equal(owner_, self)) {
            return;
        }
    }
    IpcLogError("Single thread usage verification failed in %s:%d %s\n", file, line, operation);
    IpcAssertFail(file, line, "Single thread usage verification failed in %s", operation);
}

int Thread::Start() {
    if (started_) {
        IpcLogError("Can't start thread which is already started, tid = %d\n",
                    static_cast<int>(id_));
        return -1;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (detached_) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    }
    const int result = pthread_create(&id_, &attributes, &Thread::Starter, this);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        id_ = pthread_t{};
        IpcLogError("pthread_create() returned %d, errno = %d\n", result, errno);
        return -1;
    }
    started_ = true;
    return 0;
}

int Thread::Join() {
    if (!started_ || detached_) {
        return -1;
    }
    const int result = pthread_join(id_, nullptr);
    started_ = false;
    id_ = pthread_t{};
    return result == 0 ? 0 : -1;
}

void* Thread::Starter(void* self) {
    static_cast<Thread*>(self)->Run();
    return nullptr;
}

}  // namespace velmora
