#include "gpsd/supl/SuplSessionLog.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace velmora {

const SuplLogEvent kSuplLogEvents[kSuplLogEventCount] = {
    {0, "0x00000000", "        # session starts"},
    {1, "0x00000005", "        # version number"},
    {2, "0x00000002", "        # QoP"},
    {3, "0x00000003",
     "        #position(TimeStamp, Lat, Lon, Unc_maj, Unc_min, Orientation, Height, Height_unc)"},
    {4, "0x00000003",
     "        #position(TimeStamp, Lat, Lon, Unc_maj, Unc_min, Orientation, Height, Height_unc, "
     "Time to Fix)"},
    {5, "0x00000001", "        # session end"},
    {6, "0x02000000", ""},
    {7, "0x00000004", "        # Eph Aiding to GPS"},
    {8, "0x10000000", "  #SET-Initiated session, no network connection, default to standalone"},
    {9, "0x10000000", "  #Unknown OTA message received, discard"},
    {10, "0x10000000", "  #GPS cannot produce a position within resp_time"},
    {11, "0x20000000", "  #Unexpected OTA message received. FSM out-of-sync"},
    {12, "0x01000000", "   #Network Connection Success"},
    {13, "0x20000001", "  #SET-Initiated Session: wrong input configuration"},
    {14, "0x21000000", "  #Network Connection Failure"},
    {15, "0x01000001", "   #Server Connection Success"},
    {16, "0x21000001", "  #Server connection failure"},
    {17, "0x21000002", "  #Connection to GPS lost during AGPS session, or at GPS reset"},
    {18, "0x21000003", "  #TLS Failure during SUPL"},
    {19, "0x22000000", "  #SUPL END Status Code (When error occurs)"},
    {20, "0x22000001", "  #OTA Message Time-Out"},
    {21, "0x22000002", "  #OTA Message Decoding Error"},
    {22, "0x23000000", "  #GPS Message Time-Out"},
    {23, "0x00000000", "        # a-gps session starts"},
    {24, "0x00000001", "        # a-gps session end"},
    {25, "0x00000000", "        # network connecting..."},
    {26, "0x00000002", "        # server connecting..."},
};

namespace {

// The banner of the version-number event in GPS.txt.
constexpr const char* kVersionBanner = "SUPL 1.0";

struct LogFile {
    FILE* stream = nullptr;
    size_t size = 0;
};

struct State {
    char path[kSuplLogPathSize] = "";
    SuplLogHook hooks[3] = {};
    SuplLogNiModeQuery ni_mode = nullptr;
    uint32_t sessions = 0;
    LogFile log;
    LogFile gps;
};
State g_state;

int MakeDirs(const std::string& dir) {
    if (dir.size() > 256) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at == dir.size() || dir[at] == '/') {
            const std::string part = dir.substr(0, at);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return -1;
            }
        }
    }
    return 0;
}

std::string DirOf(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash == nullptr ? std::string(".") : std::string(path, slash);
}

bool Open(LogFile& file, const std::string& path) {
    if (MakeDirs(DirOf(path.c_str())) != 0) {
        return false;
    }
    const mode_t old = umask(7);
    file.stream = fopen(path.c_str(), "a");
    umask(old);
    return file.stream != nullptr;
}

void WriteLine(LogFile& file, const std::string& path, const std::string& line, bool flush) {
    if (file.stream == nullptr && !Open(file, path)) {
        return;
    }
    struct stat st {};
    file.size = fstat(fileno(file.stream), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    if (file.size + line.size() > kSuplLogMaxFileBytes) {
        fclose(file.stream);
        file.stream = nullptr;
        unlink(path.c_str());
        if (!Open(file, path)) {
            return;
        }
        file.size = 0;
    }
    fwrite(line.data(), 1, line.size(), file.stream);
    file.size += line.size();
    if (flush) {
        fflush(file.stream);
    }
}

std::string Now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    char text[32];
    supllog_FormatTime(
        static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec), text,
        sizeof(text));
    return text;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char small[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    std::string out;
    if (n >= 0 && static_cast<size_t>(n) < sizeof(small)) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

}  // namespace

void supllog_FormatTime(uint64_t us, char* out, size_t out_size) {
    // 100-ns units since the start of the Gregorian calendar, then the Julian
    // day, then the civil date.
    const uint64_t units = us * 10u + 0x1b21dd213814000ull;
    // Whole days from the integer count, so that midnight never rounds.
    const long z = static_cast<long>(units / 864000000000ull) + 2299161;
    const long alpha = static_cast<long>((static_cast<double>(z) - 1867216.25) / 36524.25);
    const long a = z + 1 + alpha - alpha / 4;
    const long b = a + 1524;
    const long c = static_cast<long>((static_cast<double>(b) - 122.1) / 365.25);
    const long d = static_cast<long>(365.25 * static_cast<double>(c));
    const long e = static_cast<long>(static_cast<double>(b - d) / 30.6001);
    const int day = static_cast<int>(b - d - static_cast<long>(30.6001 * static_cast<double>(e)));
    const int month = static_cast<int>(e < 14 ? e - 1 : e - 13);
    const int year = static_cast<int>(month > 2 ? c - 4716 : c - 4715);
    const uint64_t in_day = us % 86400000000ull;
    const int hour = static_cast<int>(in_day / 3600000000ull);
    const int minute = static_cast<int>(in_day / 60000000ull % 60);
    const int second = static_cast<int>(in_day / 1000000ull % 60);
    const int ms = static_cast<int>(in_day / 1000ull % 1000);
    snprintf(out, out_size, "%04d%02d%02d%02d%02d%02d.%d", year, month, day, hour, minute, second,
             ms / 100);
}

const char* supllog_SetPath(const char* path) {
    if (path == nullptr || strcmp(path, g_state.path) != 0) {
        // The streams belong to the old path.
        for (LogFile* file : {&g_state.log, &g_state.gps}) {
            if (file->stream != nullptr) {
                fclose(file->stream);
            }
            *file = LogFile();
        }
    }
    snprintf(g_state.path, sizeof(g_state.path), "%s", path != nullptr ? path : "");
    return g_state.path;
}

SuplLogSession* supllog_OpenSession(const char* path, SuplLogHook hook1, SuplLogHook hook2,
                                    SuplLogHook hook3, SuplLogNiModeQuery ni_mode,
                                    uint32_t context0, uint32_t context1) {
    if (path == nullptr) {
        return nullptr;
    }
    supllog_SetPath(path);
    g_state.hooks[0] = hook1;
    g_state.hooks[1] = hook2;
    g_state.hooks[2] = hook3;
    g_state.ni_mode = ni_mode;
    auto* session = new (std::nothrow) SuplLogSession;
    if (session == nullptr) {
        return nullptr;
    }
    session->number = ++g_state.sessions;
    session->context[0] = context0;
    session->context[1] = context1;
    return session;
}

void supllog_FreeSession(SuplLogSession* session) {
    delete session;
}

int supllog_WriteEvent(const SuplLogSession* session, uint32_t event, const char* text,
                       size_t text_len, bool /*flush: the log file is always flushed*/) {
    if (g_state.path[0] == '\0') {
        return -1;
    }
    if (event >= kSuplLogEventCount) {
        return -1;
    }
    const SuplLogEvent& e = kSuplLogEvents[event];
    const std::string time = Now();
    const bool numbered = session != nullptr && session->number > 0;
    const std::string number = numbered ? std::to_string(session->number) : std::string();
    std::string line;
    if (text != nullptr) {
        const std::string t(text, strnlen(text, text_len));
        line = numbered ? Format("[%s]%s:%s,%s%s\n", time.c_str(), e.code, number.c_str(),
                                 t.c_str(), e.comment)
                        : Format("[%s]%s:%s%s\n", time.c_str(), e.code, t.c_str(), e.comment);
    } else {
        line = numbered ? Format("[%s]%s:%s,%s\n", time.c_str(), e.code, number.c_str(), e.comment)
                        : Format("[%s]%s:%s\n", time.c_str(), e.code, e.comment);
    }
    WriteLine(g_state.log, g_state.path, line, true);
    return 0;
}

int supllog_WriteGpsTxt(const SuplLogSession* /*session*/, uint32_t number, uint32_t event,
                        const char* text, size_t text_len, bool flush) {
    if (g_state.path[0] == '\0') {
        return -1;
    }
    if (event >= kSuplLogEventCount) {
        return -1;
    }
    const SuplLogEvent& e = kSuplLogEvents[event];
    const std::string time = Now();
    const std::string n = std::to_string(number);
    std::string line;
    if (text == nullptr && event == 1) {
        text = kVersionBanner;
        text_len = strlen(kVersionBanner);
    }
    if (text != nullptr) {
        const std::string t(text, strnlen(text, text_len));
        line = Format("[%s]%s:%s,%s%s\n", time.c_str(), e.code, n.c_str(), t.c_str(), e.comment);
    } else if (event == 2) {
        line = Format("[%s]%s:%s,75.75,240.0.1%s\n", time.c_str(), e.code, n.c_str(), e.comment);
    } else {
        line = Format("[%s]%s:%s\n", time.c_str(), e.code, e.comment);
    }
    WriteLine(g_state.gps, DirOf(g_state.path) + "/GPS.txt", line, flush);
    return 0;
}

void supllog_Reset() {
    supllog_SetPath(nullptr);
}

}  // namespace velmora
