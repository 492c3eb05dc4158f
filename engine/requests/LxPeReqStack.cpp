/*
 * Keeps up to 16 borrowed request pointers, last in first out; nothing here frees them. Lookups by
 * kind scan from the oldest entry, and Pop clears the slot it empties.
 */
#include "engine/requests/LxPeReqStack.h"

#include "engine/frame/LxRequest.h"

LxPeReqStack::LxPeReqStack(const LxPeReqStack& other) {
    *this = other;
    // The defaulted assignment above has copied the request pointers too, so they are dropped
    // here; plain assignment between two stacks keeps them.
    count_ = 0;
    for (LxRequest*& request : requests_) {
        request = nullptr;
    }
}

bool LxPeReqStack::Push(LxRequest* request) {
    if (count_ >= kMaxRequests || count_ < 0) {
        return false;
    }
    requests_[count_++] = request;
    return true;
}

LxRequest* LxPeReqStack::Pop() {
    if (count_ <= 0) {
        return nullptr;
    }
    LxRequest* request = requests_[--count_];
    requests_[count_] = nullptr;
    return request;
}

bool LxPeReqStack::HasKind(uint32_t kind) const {
    for (int16_t i = 0; i < count_ && i < kMaxRequests; ++i) {
        if (requests_[i] != nullptr && requests_[i]->kind == kind) {
            return true;
        }
    }
    return false;
}

uint32_t LxPeReqStack::FactoryTestMode() const {
    for (int16_t i = 0; i < count_ && i < kMaxRequests; ++i) {
        if (requests_[i] != nullptr && requests_[i]->kind == LX_REQ_FACTORY_TEST) {
            return requests_[i]->itemCount;
        }
    }
    return kNoFactoryTest;
}
