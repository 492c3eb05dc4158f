#pragma once

#include <atomic>

#include "obrin_log_serial/common/KcAtCrash.h"

// The program's crash check: reports progress on standard error and stops as
// soon as the program begins to shut down.
class KluAtCrash : public KcAtCrash {
public:
    explicit KluAtCrash(const std::atomic<bool>* finished) : m_finished(finished) {}
    void OnStatus(const char* text) override;
    bool StopCheck() override;

private:
    const std::atomic<bool>* m_finished;
};
