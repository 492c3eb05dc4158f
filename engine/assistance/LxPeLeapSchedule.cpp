#include "engine/assistance/LxPeLeapSchedule.h"

namespace {

// Each row holds from the end of the row before up to and including its own
// GPS week and ms; the offset changes where the inserted second ends.
struct GpsRow {
    uint32_t lastWeek;
    uint32_t lastMs;
    int32_t offsetMs;
};

constexpr GpsRow kGpsRows[] = {
    {1356, 604799999, 13000},  // 2005-12-31
    {1512, 604799999, 14000},  // 2008-12-31
    {1695, 14999, 15000},      // 2012-06-30
    {1851, 259215999, 16000},  // 2015-06-30
    {1930, 16999, 17000},      // 2016-12-31
    {2451, 432017999, 18000},  // end of the schedule: 2027-01-01 00:00 UTC
};

// The same in GLONASS time: (N4, Nt, last ms of day) of each row's end.
struct GlnsRow {
    uint32_t N4;
    uint32_t lastNt;
    uint32_t lastMsOfDay;
    int32_t offsetMs;
};

constexpr GlnsRow kGlnsRows[] = {
    {3, 732, 10799999, 13000},   // 2006-01-01 03:00 Moscow
    {4, 367, 10799999, 14000},   // 2009-01-01
    {5, 183, 10799999, 15000},   // 2012-07-01
    {5, 1278, 10799999, 16000},  // 2015-07-01
    {6, 367, 10799999, 17000},   // 2017-01-01
    {8, 1097, 10799999, 18000},  // end of the schedule: 2027-01-01
};

}  // namespace

int32_t lxpe_LeapOffsetFromGpsTime(uint32_t week, uint32_t msOfWeek) {
    for (const GpsRow& row : kGpsRows) {
        if (week < row.lastWeek || (week == row.lastWeek && msOfWeek <= row.lastMs)) {
            return row.offsetMs;
        }
    }
    return 0;
}

int32_t lxpe_LeapOffsetFromGlnsTime(uint32_t N4, uint32_t Nt, uint32_t msOfDay) {
    for (const GlnsRow& row : kGlnsRows) {
        if (N4 < row.N4 || (N4 == row.N4 && Nt < row.lastNt) ||
            (N4 == row.N4 && Nt == row.lastNt && msOfDay <= row.lastMsOfDay)) {
            return row.offsetMs;
        }
    }
    return 0;
}
