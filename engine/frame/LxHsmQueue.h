#pragma once

#include <cstdint>

#include "engine/frame/LxHsm.h"

// Event queue of an active object: one front slot outside a ring of `length`
// events, so it holds length + 1 events. The ring storage belongs to the
// owner; the queue never allocates.
class LxHsmQueue {
  public:
    void Init(LxHsmEvent* storage, uint16_t length);
    // 1 when queued, 0 when full (the event is dropped; the caller decides).
    int PostFifo(uint8_t signal, uint8_t parameter);
    // As PostFifo, but the event becomes the next one taken.
    int PostLifo(uint8_t signal, uint8_t parameter);
    // The front event, or signal 0 when the queue is empty.
    LxHsmEvent Get();

    bool IsReady() const { return readyFlags_ != 0; }
    uint16_t GetCount() const { return count_; }
    uint16_t GetHighWater() const { return highWater_; }
    uint16_t GetLength() const { return length_; }

  private:
    LxHsmEvent front_ = {0, 0};
    LxHsmEvent* ringStart_ = nullptr;
    LxHsmEvent* ringEnd_ = nullptr;
    LxHsmEvent* head_ = nullptr;
    LxHsmEvent* tail_ = nullptr;
    uint16_t length_ = 0;
    uint16_t count_ = 0;
    uint16_t highWater_ = 0;
    uint8_t readyBit_ = 1;
    uint8_t readyFlags_ = 0;
};
