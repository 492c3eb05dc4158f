#pragma once

#include <pthread.h>

namespace velmora {

// The daemon's mutex, optionally recursive.
class GpsHalMutex {
  public:
    explicit GpsHalMutex(bool recursive = false);
    virtual ~GpsHalMutex();
    GpsHalMutex(const GpsHalMutex&) = delete;
    GpsHalMutex& operator=(const GpsHalMutex&) = delete;

    void Lock();
    void Unlock();
    // True when the lock was free and is now held.
    bool TryLock();

  private:
    pthread_mutex_t mutex_;
    pthread_mutexattr_t attributes_;
    bool recursive_;
};

// Holds a GpsHalMutex for a scope.
class GpsHalMutexLock {
  public:
    explicit GpsHalMutexLock(GpsHalMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~GpsHalMutexLock() { mutex_.Unlock(); }
    GpsHalMutexLock(const GpsHalMutexLock&) = delete;
    GpsHalMutexLock& operator=(const GpsHalMutexLock&) = delete;

  private:
    GpsHalMutex& mutex_;
};

}  // namespace velmora
