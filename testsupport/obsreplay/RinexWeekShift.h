#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace testsupport {

// Days in one rollover of the 10-bit GPS week.
constexpr int kRinexDaysPerRollover = 7 * 1024;

// Copies a RINEX 2 GPS navigation file moved on by `rollovers` times 1024
// weeks: every record's clock epoch by 7168 days per rollover, its GPS week
// (broadcast orbit 5) and the header's UTC reference week by 1024 per
// rollover. Orbits, clocks, days of the week and times of the week stay as
// they are, so the satellites of the copy send what they sent, 10-bit week
// included, only on a later date. Two-digit years cover 1980-2079. False
// with "line N: what" in error on a line it cannot place.
bool WriteWeekShiftedNav(std::istream& in, std::ostream& out, uint32_t rollovers,
                         std::string* error);
// The same from one file into another.
bool WriteWeekShiftedNavFile(const std::string& fromPath, const std::string& toPath,
                             uint32_t rollovers, std::string* error);

}  // namespace testsupport
