#pragma once

#include <vector>

#include "testsupport/obsreplay/RinexFiles.h"
#include "testsupport/suplserver/SuplServer.h"

namespace testsupport {

// The scripted server's assistance from a broadcast file: for each PRN the
// ephemeris whose toe is nearest `towS`, scaled to the RRLP fields' units;
// the file's ionosphere and UTC; the reference time `week`/`towS` and the
// reference location `ecef` (metres). Only the PRNs listed (at most 16, as
// the navigation model holds).
ScriptedSuplAssistance SuplAssistanceFromRinex(const RinexNavFile& nav, uint32_t week, double towS,
                                               const double ecef[3], const std::vector<int>& prns);

}  // namespace testsupport
