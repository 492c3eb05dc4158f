/*
 * Turns a payload into a hex dump, has text2pcap wrap it in a TCP capture, and runs tshark over
 * that capture twice: once for the full text, once for the requested fields. Each step returns
 * early on failure and leaves ran false, so callers check ran before they use the rest.
 */
#include "supl/asn/tests/TsharkDissection.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "testsupport/TempDir.h"

namespace velmora::ulp::testing {

namespace {

// An unset PATH counts as not found, and empty entries are skipped.
bool onPath(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return false;
    }
    std::stringstream directories{std::string(path)};
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::string candidate = directory + "/" + std::string(program);
        if (!directory.empty() && access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Runs a shell command whose parts are our own file names, and returns its output.
bool run(const std::string& command, std::string& output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    char buffer[4096];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    // pclose gives the exit status of the shell, so a program that is missing or fails yields
    // false, while output keeps what was read until then.
    return pclose(pipe) == 0;
}

// Writes the layout text2pcap reads: a six-digit hex offset, then up to 16 octets. Octet 16 starts
// a second line with 000010.
std::string hexDump(const std::vector<uint8_t>& payload) {
    std::string text;
    char cell[32];
    for (size_t i = 0; i < payload.size(); ++i) {
        if (i % 16 == 0) {
            std::snprintf(cell, sizeof cell, "%s%06zx", i == 0 ? "" : "\n", i);
            text += cell;
        }
        std::snprintf(cell, sizeof cell, " %02x", payload[i]);
        text += cell;
    }
    return text + "\n";
}

}  // namespace

bool tsharkAvailable() {
    return onPath("tshark") && onPath("text2pcap");
}

Dissection dissectSuplPayload(const std::vector<uint8_t>& payload,
                              const std::vector<std::string>& fieldNames) {
    Dissection result;
    testsupport::TempDir directory;
    directory.WriteFile("payload.txt", hexDump(payload));
    const std::string dump = directory.Sub("payload.txt");
    const std::string capture = directory.Sub("capture.pcap");
    std::string ignored;
    if (!run("text2pcap -q -T 40000,7275 '" + dump + "' '" + capture + "' 2>&1", ignored)) {
        return result;
    }
    if (!run("tshark -n -r '" + capture + "' -V 2>/dev/null", result.verbose)) {
        return result;
    }
    std::string command =
        "tshark -n -r '" + capture + "' -T fields -E occurrence=a -E aggregator=,";
    for (const std::string& name : fieldNames) {
        command += " -e " + name;
    }
    std::string line;
    if (!run(command + " 2>/dev/null", line)) {
        return result;
    }
    // Otherwise the last field would keep the newline and differ from its expected value.
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    // tshark prints the fields tab-separated in the order of the -e options and leaves an absent
    // one empty, so position alone ties a value to its name.
    std::stringstream values(line);
    for (const std::string& name : fieldNames) {
        std::string value;
        std::getline(values, value, '\t');
        result.fields[name] = value;
    }
    result.ran = true;
    return result;
}

}  // namespace velmora::ulp::testing
