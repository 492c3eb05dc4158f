#include "engine/navigation/LxPeSensRecordList.h"

#include <cstring>

LxPeSensRecord LxPeSensRecord::OneFloat(uint32_t type, float value, float accuracy) {
    LxPeSensRecord record = {};
    record.type = type;
    record.kind = kHeaderKind;
    record.count = 1;
    record.samples[0].values[0].f = value;
    record.samples[0].accuracy = accuracy;
    return record;
}

LxPeSensRecord LxPeSensRecord::OneInt(uint32_t type, int32_t value, float accuracy) {
    LxPeSensRecord record = OneFloat(type, 0.0f, accuracy);
    record.samples[0].values[0].i = value;
    return record;
}

bool LxPeSensRecordList::Add(const LxPeSensRecord& record) {
    if (count >= kCapacity) {
        return false;
    }
    std::memset(&records[count], 0, sizeof(LxExtSensData));
    std::memcpy(&records[count], &record, sizeof(record));
    ++count;
    return true;
}

LxPeSensRecord LxPeSensRecordList::Get(int16_t index) const {
    LxPeSensRecord record = {};
    if (index >= 0 && index < count) {
        std::memcpy(&record, &records[index], sizeof(record));
    }
    return record;
}

void LxPeSensRecordList::Append(LxPeSensRecordList* list, const LxPeSensRecordList& other) {
    if (list == nullptr || list->count + other.count > kCapacity) {
        return;
    }
    std::memcpy(&list->records[list->count], other.records,
                static_cast<size_t>(other.count) * sizeof(LxExtSensData));
    list->count = static_cast<int16_t>(list->count + other.count);
}

LxExtSensList LxPeSensRecordList::AsExtSensList() const {
    return LxExtSensList{static_cast<uint32_t>(count), records};
}
