/*
 * Writes a math call as one record, arguments first and results after, and in a replay answers a
 * call from a ring of entries, reading further math records when the ring holds no match. The id
 * alone fixes the layout: even ids carry floats, odd ids doubles, and ArgCount and ResultCount
 * tell Store how many values to read. Counts passed to Record must agree with them, or the fields
 * read back shift. Reading ahead advances the proxy's stream.
 */
#include "engine/replay/LxDebugMathRecorder.h"

#include <bit>

#include "engine/replay/LxDebugProxy.h"

uint32_t LxDebugMathRecorder::ArgCount(uint16_t id) {
    switch (id) {
        case 7:
        case 8:
        case 17:
        case 18:
        case 25:
        case 26:
            return 2;
        default:
            return 1;
    }
}

uint32_t LxDebugMathRecorder::ResultCount(uint16_t id) {
    // No id has both two arguments and two results, so an entry needs at most three values.
    return id == 23 || id == 24 ? 2 : 1;
}

// Works in both directions: in read mode the recorded value lands in v, so Record passes local
// copies.
void LxDebugMathRecorder::Value(double* v, bool isFloat) {
    if (isFloat) {
        float f = static_cast<float>(*v);
        proxy_->F(f);
        *v = f;
    } else {
        proxy_->F(*v);
    }
}

void LxDebugMathRecorder::Record(uint16_t id, const double* args, uint32_t argCount,
                                 const double* results, uint32_t resultCount) {
    if (!proxy_->IsRecording()) {
        return;
    }
    const bool isFloat = id % 2 == 0;
    proxy_->BeginRecord(id);
    proxy_->SetMode(LxDebugCodec::kWrite);
    for (uint32_t i = 0; i < argCount; ++i) {
        double v = args[i];
        Value(&v, isFloat);
    }
    for (uint32_t i = 0; i < resultCount; ++i) {
        double v = results[i];
        Value(&v, isFloat);
    }
    // Math records share their text line with the records that follow.
    proxy_->EndWriteRecord(false);
}

void LxDebugMathRecorder::NullModfPointer() {
    proxy_->ReportFault(1, kModule, kLineNullWhole);
}

void LxDebugMathRecorder::Store(uint16_t id) {
    Entry& entry = cache_[write_];
    if (entry.valid != 0 && proxy_->Strict()) {
        proxy_->ReportFault(0, kModule, kLineOverwrite);
    }
    entry = Entry{};
    entry.id = id;
    proxy_->SetMode(LxDebugCodec::kRead);
    const uint32_t count = ArgCount(id) + ResultCount(id);
    for (uint32_t i = 0; i < count; ++i) {
        Value(&entry.values[i], id % 2 == 0);
    }
    entry.valid = 1;
    write_ = (write_ + 1) % kEntries;
    if (write_ == oldest_) {
        oldest_ = (oldest_ + 1) % kEntries;
    }
}

bool LxDebugMathRecorder::ReadAhead() {
    if (proxy_->RecordOpen()) {
        proxy_->EndReadRecord(false);
    }
    uint16_t id = 0;
    // Stopping here without taking the header leaves a non-math record in place for its own
    // reader.
    if (!proxy_->PeekHeader(&id) || !IsMathId(id)) {
        return false;
    }
    proxy_->TakeHeader(true);
    Store(id);
    proxy_->EndReadRecord(false);
    return true;
}

bool LxDebugMathRecorder::Matches(const Entry& entry, uint16_t id, const double* args,
                                  uint32_t argCount) const {
    if (entry.valid == 0 || entry.id != id) {
        return false;
    }
    for (uint32_t i = 0; i < argCount; ++i) {
        const double a = entry.values[i];
        const double b = args[i];
        // NaN differs from itself, so two NaNs need this test to match; 0.0 and -0.0 match through
        // the plain comparison.
        const bool bothNan = a != a && b != b;
        if (!bothNan && std::bit_cast<uint64_t>(a) != std::bit_cast<uint64_t>(b) && a != b) {
            return false;
        }
    }
    return true;
}

bool LxDebugMathRecorder::Replay(uint16_t id, const double* args, uint32_t argCount,
                                 double* results, uint32_t resultCount) {
    if (!proxy_->Replaying()) {
        return false;
    }
    // Floats were recorded as floats: compare in the recorded precision.
    double probe[2] = {};
    for (uint32_t i = 0; i < argCount && i < 2; ++i) {
        // With an even id, 0.1 becomes about 0.1000000015, as Store read it back; the unrounded
        // double would miss.
        probe[i] = id % 2 == 0 ? static_cast<double>(static_cast<float>(args[i])) : args[i];
    }
    auto take = [&](Entry& entry) {
        for (uint32_t i = 0; i < resultCount; ++i) {
            results[i] = entry.values[argCount + i];
        }
        // One recorded call answers one replayed call; a repeat needs its own entry.
        entry.valid = 0;
        return true;
    };
    // Searches from the newest entry back: with write_ at 5, slots 4 to 0, then 31 down to 5.
    for (uint32_t k = 0; k < kEntries; ++k) {
        Entry& entry = cache_[(write_ + kEntries - 1 - k) % kEntries];
        if (Matches(entry, id, probe, argCount)) {
            return take(entry);
        }
    }
    // Entries read past without a match stay cached for later calls, until the ring wraps over
    // them.
    while (ReadAhead()) {
        Entry& entry = cache_[(write_ + kEntries - 1) % kEntries];
        if (Matches(entry, id, probe, argCount)) {
            return take(entry);
        }
    }
    if (proxy_->Strict()) {
        proxy_->ReportFault(0, kModule, kLineMissing);
    }
    return false;
}
