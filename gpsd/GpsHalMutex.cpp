/*
 * Wraps a pthread mutex whose attribute object is initialised only in the recursive case, so the
 * destructor destroys it under the same flag.
 */
#include "gpsd/GpsHalMutex.h"

namespace velmora {

GpsHalMutex::GpsHalMutex(bool recursive) : recursive_(recursive) {
    if (recursive_) {
        pthread_mutexattr_init(&attributes_);
        pthread_mutexattr_settype(&attributes_, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex_, &attributes_);
    } else {
        pthread_mutex_init(&mutex_, nullptr);
    }
}

GpsHalMutex::~GpsHalMutex() {
    pthread_mutex_destroy(&mutex_);
    if (recursive_) {
        pthread_mutexattr_destroy(&attributes_);
    }
}

// A recursive holder must call Unlock once for each Lock or successful TryLock.
void GpsHalMutex::Lock() {
    pthread_mutex_lock(&mutex_);
}

void GpsHalMutex::Unlock() {
    pthread_mutex_unlock(&mutex_);
}

bool GpsHalMutex::TryLock() { return pthread_mutex_trylock(&mutex_) == 0; }

}  // namespace velmora
