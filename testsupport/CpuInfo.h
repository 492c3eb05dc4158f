#pragma once

#include <fstream>
#include <string>

namespace testsupport {

// The "CPU ..." lines a log file header gets from this machine's own
// /proc/cpuinfo: one per line that begins with "Serial", none on a machine
// whose kernel shows no serial number.
inline std::string CpuSerialHeaderLines() {
    std::ifstream in("/proc/cpuinfo");
    std::string lines;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Serial", 0) == 0) {
            lines += "CPU " + line + "\n";
        }
    }
    return lines;
}

}  // namespace testsupport
