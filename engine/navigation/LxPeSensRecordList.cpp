/*
 * Builds sensor records through the lxsens accessors and collects them in a list of fixed
 * capacity. The One... helpers start from Of, which sets type, header kind and count, and then
 * fill sample 0. Finished records are added singly or a list at a time, and AsExtSensList presents
 * the result in the form the position engine takes.
 */
#include "engine/navigation/LxPeSensRecordList.h"

#include <cstring>

#include "engine/navigation/LxExtSensSlog.h"

namespace {

uint32_t At(int sample) {
    // A negative index lands past the record, where the accessors refuse it.
    return sample < 0 ? lxsens::kMaxSamples : static_cast<uint32_t>(sample);
}

}  // namespace

// The count is forced into the range from 0 to kMaxSamples, so -3 becomes 0. The caller fills in
// the samples afterwards.
LxPeSensRecord LxPeSensRecord::Of(uint32_t type, int16_t count) {
    LxPeSensRecord record;
    lxsens::SetType(record.data, type);
    lxsens::SetHeaderKind(record.data, kHeaderKind);
    const int16_t n = count < 0 ? 0 : count > kMaxSamples ? kMaxSamples : count;
    lxsens::SetCount(record.data, n);
    return record;
}

LxPeSensRecord LxPeSensRecord::OneFloat(uint32_t type, float value, float accuracy) {
    LxPeSensRecord record = Of(type, 1);
    record.SetValue(0, value);
    record.SetAccuracy(0, accuracy);
    return record;
}

// The state is stored at the same offset as the float of OneFloat, so a sample holds one or the
// other and has to be read with the accessor that matches its record type.
LxPeSensRecord LxPeSensRecord::OneState(uint32_t type, int16_t state, float accuracy) {
    LxPeSensRecord record = Of(type, 1);
    record.SetState(0, state);
    record.SetAccuracy(0, accuracy);
    return record;
}

// The tag byte takes the value's place and the 32-bit value has an offset of its own; the accuracy
// stays where the other forms keep it.
LxPeSensRecord LxPeSensRecord::OneTagged(uint32_t type, uint8_t tag, uint32_t value,
                                         float accuracy) {
    LxPeSensRecord record = Of(type, 1);
    record.SetTagged(0, tag, value);
    record.SetAccuracy(0, accuracy);
    return record;
}

uint32_t LxPeSensRecord::Type() const {
    return lxsens::Type(data);
}
uint32_t LxPeSensRecord::Kind() const {
    return lxsens::HeaderKind(data);
}
int16_t LxPeSensRecord::Count() const {
    return lxsens::Count(data);
}
int16_t LxPeSensRecord::Stamp(int sample) const {
    return lxsens::Stamp(data, At(sample));
}
float LxPeSensRecord::Value(int sample) const {
    return lxsens::F32(data, At(sample), lxsens::kValueOffset);
}
void LxPeSensRecord::SetValue(int sample, float value) {
    lxsens::SetF32(data, At(sample), lxsens::kValueOffset, value);
}
float LxPeSensRecord::Accuracy(int sample) const {
    return lxsens::F32(data, At(sample), lxsens::kSecondOffset);
}
void LxPeSensRecord::SetAccuracy(int sample, float accuracy) {
    lxsens::SetF32(data, At(sample), lxsens::kSecondOffset, accuracy);
}
int16_t LxPeSensRecord::State(int sample) const {
    return lxsens::S16(data, At(sample), lxsens::kValueOffset);
}
void LxPeSensRecord::SetState(int sample, int16_t state) {
    lxsens::SetS16(data, At(sample), lxsens::kValueOffset, state);
}
uint8_t LxPeSensRecord::Tag(int sample) const {
    return lxsens::U8(data, At(sample), lxsens::kValueOffset);
}
uint32_t LxPeSensRecord::TagValue(int sample) const {
    return lxsens::U32(data, At(sample), lxsens::kTagValueOffset);
}
void LxPeSensRecord::SetTagged(int sample, uint8_t tag, uint32_t value) {
    lxsens::SetU8(data, At(sample), lxsens::kValueOffset, tag);
    lxsens::SetU32(data, At(sample), lxsens::kTagValueOffset, value);
}

// A full list refuses the record and stays unchanged, which the caller sees from the result.
bool LxPeSensRecordList::Add(const LxPeSensRecord& record) {
    if (count >= kCapacity) {
        return false;
    }
    records[count] = record.data;
    ++count;
    return true;
}

// An index outside the list gives a default-constructed record instead of an error, so a caller
// that needs to tell them apart has to check the count first.
LxPeSensRecord LxPeSensRecordList::Get(int16_t index) const {
    LxPeSensRecord record;
    if (index >= 0 && index < count) {
        record.data = records[index];
    }
    return record;
}

void LxPeSensRecordList::Append(LxPeSensRecordList* list, const LxPeSensRecordList& other) {
    // The other list goes in whole or not at all, so a group such as the three axes of a sensor is
    // not cut if appended together. Nothing tells the caller that it was dropped.
    if (list == nullptr || list->count + other.count > kCapacity) {
        return;
    }
    std::memcpy(&list->records[list->count], other.records,
                static_cast<size_t>(other.count) * sizeof(LxExtSensData));
    list->count = static_cast<int16_t>(list->count + other.count);
}

// Gives a view without copying: the result refers to this list's own records, so it holds good
// only while the list exists and is not refilled.
LxExtSensList LxPeSensRecordList::AsExtSensList() const {
    return LxExtSensList{static_cast<uint32_t>(count), records};
}
