#pragma once

#include <cstdint>

// GPS weeks as the signals and the assistance formats carry them are
// truncated: 10 bits in the legacy navigation message, RRLP and the
// location-service messages, 8 bits in almanac and UTC pages, 13 bits in the
// modernised messages. A truncated week says nothing about which rollover
// it belongs to; these functions place it against a time reference.

// The modulus of a 10-bit week.
constexpr uint32_t kLxGpsWeekModulus10 = 1024;
// "No reference": resolve against the build pivot.
constexpr uint32_t kLxNoReferenceWeek = 0;

// The full GPS week of the software's build date. A receiver never dates a
// truncated week before it, so without any other reference a week is right
// for kLxGpsWeekModulus10 weeks from here.
uint32_t lxtime_PivotWeek();

// The full week congruent to `truncated` modulo `modulus` that is nearest to
// `referenceWeek` (a stored or host time), ties going back; with
// kLxNoReferenceWeek, the first such week at or after the pivot. A modulus
// of 0 takes `truncated` as full already.
uint32_t lxtime_ResolveWeek(uint32_t truncated, uint32_t modulus, uint32_t referenceWeek);

// The first week congruent to `truncated` modulo `modulus` at or after
// `pivotWeek`.
uint32_t lxtime_ResolveWeekFrom(uint32_t truncated, uint32_t modulus, uint32_t pivotWeek);

// `week` as it is when it came full (at or above `modulus`), else resolved
// as lxtime_ResolveWeek does: for fields that carry either.
uint32_t lxtime_FullWeek(uint32_t week, uint32_t modulus, uint32_t referenceWeek);

// The difference a - b of two weeks known only modulo `modulus`, taken as
// the nearest one: -modulus/2 .. modulus/2 - 1.
int32_t lxtime_WeekDifference(uint32_t a, uint32_t b, uint32_t modulus);
