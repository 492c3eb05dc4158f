/*
 * Writes local time as text and trims a directory of files whose names carry such text. DateText
 * builds the date and time part, ReadDatedName takes it out of a file name as two numbers, and
 * bootfsd_CheckDatedFilesDir compares those to find the oldest file. Age therefore comes from the
 * name, not from the file's own timestamps.
 */
#include "bootfsd/DatedFiles.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bootfsd/BootfsdLog.h"

namespace velmora {
namespace {

// Reads (date, time) from `name` with a pattern of the form
// "<prefix>%08d_%06d<suffix>"; false when the name does not follow it.
bool ReadDatedName(const std::string& name, const std::string& prefix, const std::string& suffix,
                   long* date, long* time) {
    // The length test comes first so that prefix and suffix cannot overlap and the subtraction
    // below cannot wrap. With prefix "A" and suffix ".z", "A12_7.z" leaves "12_7", read as 12 and
    // 7.
    if (name.size() < prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    size_t underscore = middle.find('_');
    if (underscore == std::string::npos || underscore == 0 || underscore + 1 == middle.size()) {
        return false;
    }
    auto digits = [](const std::string& text) {
        for (char c : text) {
            if (c < '0' || c > '9') {
                return false;
            }
        }
        // Nine digits fit even a 32-bit long, so std::stol cannot throw on them.
        return text.size() <= 9;
    };
    std::string date_text = middle.substr(0, underscore);
    std::string time_text = middle.substr(underscore + 1);
    if (!digits(date_text) || !digits(time_text)) {
        return false;
    }
    *date = std::stol(date_text);
    *time = std::stol(time_text);
    return true;
}

}  // namespace

WallClock SystemWallClock() {
    return [] { return ::time(nullptr); };
}

std::string DateText(time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    char text[32];
    snprintf(text, sizeof(text), "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// Removes at most one file per call: with `keep` 5 and seven matching names, the oldest goes and
// six stay. Other names are neither counted nor removed, and a directory that cannot be opened is
// passed over.
void bootfsd_CheckDatedFilesDir(const std::string& directory, const std::string& prefix,
                                const std::string& suffix, const char* pattern, int keep) {
    (void)pattern;  // names are read back field by field with the same layout
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    int count = 0;
    std::string oldest;
    long oldest_date = 0;
    long oldest_time = 0;
    while (struct dirent* entry = readdir(dir)) {
        long date = 0;
        long time = 0;
        if (!ReadDatedName(entry->d_name, prefix, suffix, &date, &time)) {
            continue;
        }
        ++count;
        if (oldest.empty() || date < oldest_date || (date == oldest_date && time < oldest_time)) {
            oldest = entry->d_name;
            oldest_date = date;
            oldest_time = time;
        }
    }
    closedir(dir);
    if (count > keep && !oldest.empty()) {
        std::string path = directory + "/" + oldest;
        BootLog(kLogInfo, "%s: Removing %s.", "bootfsd_CheckDatedFilesDir", path.c_str());
        unlink(path.c_str());
    }
}

}  // namespace velmora
