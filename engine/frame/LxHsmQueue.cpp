/*
 * Keeps the next event in front_ and those behind it in a ring, where tail_ is the oldest entry
 * and head_ the next free place. The ring holds events only while front_ is occupied, so signal 0
 * in front_ means the whole queue is empty, and readyFlags_ changes together with it.
 */
#include "engine/frame/LxHsmQueue.h"

#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxhsm_queue";

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

}  // namespace

void LxHsmQueue::Init(LxHsmEvent* storage, uint16_t length) {
    if (storage == nullptr) {
        // With length 0 the ring is never written, but front_ still holds one event.
        length = 0;
    }
    ringStart_ = storage;
    ringEnd_ = storage + length;
    head_ = storage;
    tail_ = storage;
    length_ = length;
    count_ = 0;
    highWater_ = 0;
    readyBit_ = 1;
    readyFlags_ = 0;
    front_ = {Q_EMPTY_SIG, 0};
}

int LxHsmQueue::PostFifo(uint8_t signal, uint8_t parameter) {
    if (signal == Q_EMPTY_SIG) {
        // Signal 0 marks an empty front slot; queuing it would hide the events
        // behind it.
        Fail(__LINE__);
        return 0;
    }
    if (front_.signal == Q_EMPTY_SIG) {
        front_ = {signal, parameter};
        readyFlags_ = readyBit_;
        return 1;
    }
    // head_ equals tail_ both when the ring is empty and when it is full, so count_ decides.
    if (count_ >= length_) {
        return 0;
    }
    *head_ = {signal, parameter};
    if (++head_ == ringEnd_) {
        head_ = ringStart_;
    }
    ++count_;
    // Counts ring entries only: five events in a queue with a ring of 4 give 4.
    if (count_ > highWater_) {
        highWater_ = count_;
    }
    return 1;
}

int LxHsmQueue::PostLifo(uint8_t signal, uint8_t parameter) {
    if (signal == Q_EMPTY_SIG) {
        Fail(__LINE__);
        return 0;
    }
    if (front_.signal == Q_EMPTY_SIG) {
        return PostFifo(signal, parameter);
    }
    if (count_ >= length_) {
        return 0;
    }
    // Stepping back from the first place wraps to the last: in a ring of 4, from index 0 to 3.
    if (tail_ == ringStart_) {
        tail_ = ringEnd_;
    }
    --tail_;
    *tail_ = front_;
    front_ = {signal, parameter};
    ++count_;
    if (count_ > highWater_) {
        highWater_ = count_;
    }
    return 1;
}

LxHsmEvent LxHsmQueue::Get() {
    if (front_.signal == Q_EMPTY_SIG) {
        return {Q_EMPTY_SIG, 0};
    }
    LxHsmEvent taken = front_;
    if (count_ > 0) {
        front_ = *tail_;
        if (++tail_ == ringEnd_) {
            tail_ = ringStart_;
        }
        --count_;
    } else {
        front_ = {Q_EMPTY_SIG, 0};
        readyFlags_ = 0;
    }
    if (taken.signal == Q_EMPTY_SIG) {
        Fail(__LINE__);
    }
    return taken;
}
