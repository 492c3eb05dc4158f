/*
 * Turns session events and raw ULP messages into time-stamped text lines and appends them to a log
 * file or to GPS.txt in the same directory. Both outputs share one process-wide state, which holds
 * the path, the open streams and the session counter, so a path must be set, directly or by
 * opening a session, before anything is written. Event writers take code and remark from a fixed
 * table, while the PDU writer decodes the message, and for SUPL POS the RRLP payload inside it,
 * and builds the text from the fields. Every line ends in one routine that opens the file on
 * demand and restarts it when full.
 */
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

#include "engine/frame/LxGpsWeek.h"
#include "supl/asn/RrlpCodec.h"
#include "supl/asn/UlpCodec.h"
#include "supl/engine/LxRrlpConv.h"

namespace velmora {

// The writers index this table by event number without searching it, so each entry must stay at
// the position equal to its id. Codes are not unique: events 3 and 4 share 0x00000003, and events
// 8, 9 and 10 share 0x10000000, so only the remark tells such lines apart. A remark carries its
// own leading spaces because the formats add no separator before it.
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

// A null stream means the file is not open yet; the next line written to it opens it. The owner of
// the struct has to close the stream before overwriting it, since there is no destructor to do so.
struct LogFile {
    FILE* stream = nullptr;
    size_t size = 0;
};

// An empty path switches the journal off: every public writer tests path[0] first. The session
// counter lives here and not in the sessions, so numbers keep rising after a session is freed.
struct State {
    char path[kSuplLogPathSize] = "";
    SuplLogHook hooks[3] = {};
    SuplLogNiModeQuery ni_mode = nullptr;
    uint32_t sessions = 0;
    LogFile log;
    LogFile gps;
};
State g_state;

// Creates the directory and its missing parents, like mkdir -p. Returns 0 when all exist in the
// end, or -1 with errno set. An empty string, which is what DirOf yields for a file directly under
// the root, runs no step and succeeds.
int MakeDirs(const std::string& dir) {
    if (dir.size() > 256) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Starting at 1 skips a leading slash, which would otherwise give an empty part. For "/a/b"
    // the parts made are "/a" at index 2 and "/a/b" at the end. EEXIST is the normal case for
    // parents, so it does not stop the walk.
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

// Gives the part before the last slash: "/a/b.log" yields "/a", and a bare "b.log" yields ".", so
// that appending "/GPS.txt" still names a file in the same directory.
std::string DirOf(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash == nullptr ? std::string(".") : std::string(path, slash);
}

// Leaves file.stream null on failure, which WriteLine relies on to try again with the next line.
bool Open(LogFile& file, const std::string& path) {
    if (MakeDirs(DirOf(path.c_str())) != 0) {
        return false;
    }
    // With mask 7 the 0666 that fopen asks for becomes 0660, so users outside the group get no
    // access to a new file. The mask belongs to the whole process, hence the restore directly
    // after the open, whether or not that succeeded.
    const mode_t old = umask(7);
    file.stream = fopen(path.c_str(), "a");
    umask(old);
    return file.stream != nullptr;
}

// The single way to disk for both files. A line that cannot be written because the file does not
// open is dropped without an error, and the callers are not told.
void WriteLine(LogFile& file, const std::string& path, const std::string& line, bool flush) {
    if (file.stream == nullptr && !Open(file, path)) {
        return;
    }
    // The size is asked from the file system because the file is opened for appending and may
    // already hold lines from an earlier run. If fstat fails, the file counts as empty.
    struct stat st {};
    file.size = fstat(fileno(file.stream), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    // The test is made before writing, so a line is never split between the old and the new file.
    // With 32700 bytes present, a line of 68 still fits exactly, while one of 69 makes the file
    // start over.
    if (file.size + line.size() > kSuplLogMaxFileBytes) {
        // The stream must be closed before the name is removed and opened again; otherwise later
        // lines would go on into the unlinked file. Clearing the pointer first keeps a failed
        // reopen from leaving a closed stream behind.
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
// printf into a string of any length. Results up to 1023 characters come from the stack buffer,
// longer ones from a second pass sized by the first. A formatting error gives an empty string.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char small[1024];
    // vsnprintf uses up the argument list it is given. The first pass therefore works on a copy,
    // and args stays fresh for the second pass.
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    std::string out;
    if (n >= 0 && static_cast<size_t>(n) < sizeof(small)) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        // One extra byte makes room for the terminator that vsnprintf writes; the second resize
        // cuts it off again so that the string length equals the text length.
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

}  // namespace

// Integer arithmetic finds the day and the time within it; floating point is used only for the
// calendar step, on whole day numbers. The text takes 16 characters plus the terminator, and a
// smaller out_size truncates it.
void supllog_FormatTime(uint64_t us, char* out, size_t out_size) {
    // 100-ns units since the start of the Gregorian calendar, then the Julian
    // day, then the civil date.
    const uint64_t units = us * 10u + 0x1b21dd213814000ull;
    // Whole days from the integer count, so that midnight never rounds.
    const long z = static_cast<long>(units / 864000000000ull) + 2299161;
    // The usual Julian-day conversion, with alpha correcting for the century years that are not
    // leap years. For time 0, z is 2440588, alpha 15, a 2440601, b 2442125, c 6685, d 2441696 and
    // e 14, which gives day 1, month 1 and year 1970.
    const long alpha = static_cast<long>((static_cast<double>(z) - 1867216.25) / 36524.25);
    const long a = z + 1 + alpha - alpha / 4;
    const long b = a + 1524;
    const long c = static_cast<long>((static_cast<double>(b) - 122.1) / 365.25);
    const long d = static_cast<long>(365.25 * static_cast<double>(c));
    const long e = static_cast<long>(static_cast<double>(b - d) / 30.6001);
    const int day = static_cast<int>(b - d - static_cast<long>(30.6001 * static_cast<double>(e)));
    const int month = static_cast<int>(e < 14 ? e - 1 : e - 13);
    // The calculation starts its year in March, so January and February belong to the year before.
    // With c = 6685, January gets 6685 - 4715 = 1970, where the March rule would give 1969.
    const int year = static_cast<int>(month > 2 ? c - 4716 : c - 4715);
    const uint64_t in_day = us % 86400000000ull;
    const int hour = static_cast<int>(in_day / 3600000000ull);
    const int minute = static_cast<int>(in_day / 60000000ull % 60);
    const int second = static_cast<int>(in_day / 1000000ull % 60);
    const int ms = static_cast<int>(in_day / 1000ull % 1000);
    // The tenth is cut, not rounded: 999 ms prints as .9, so the fraction never has to carry into
    // the seconds.
    snprintf(out, out_size, "%04d%02d%02d%02d%02d%02d.%d", year, month, day, hour, minute, second,
             ms / 100);
}

// Setting the same path again keeps the open streams. A different path, or null, closes both
// files, because GPS.txt follows the directory of the path. The stored copy holds at most 255
// characters, and the returned pointer refers to that shared buffer, so its content changes with
// the next call.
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

// Path, hooks and mode query are global: opening a session replaces them for sessions already open
// too. Returns null for a null path, before any state is touched, or when memory runs out. The
// caller owns the result and gives it back through supllog_FreeSession.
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
    // Counting before use makes the first session number 1, which leaves 0 free to mean "no
    // number" in supllog_WriteEvent.
    session->number = ++g_state.sessions;
    session->context[0] = context0;
    session->context[1] = context1;
    return session;
}

void supllog_FreeSession(SuplLogSession* session) {
    delete session;
}

// Writes "[time]code:number,text remark" to the log file, dropping the number and its comma
// without a numbered session, and the text when it is null. Returns -1 without a path or for an
// event beyond the table. A return of 0 does not prove that the line reached the file.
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
        // text need not be terminated: strnlen stops at text_len or at the first NUL, whichever
        // comes first.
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

// The GPS.txt counterpart of supllog_WriteEvent. The number comes from the argument, not from the
// session, and the caller decides about flushing; unflushed lines stay in the stream buffer until
// a later flush or close.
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
    // A version event without text borrows the banner and then takes the same branch as caller
    // text. For number 4 the part after the code reads "4,SUPL 1.0", followed by the remark.
    if (text == nullptr && event == 1) {
        text = kVersionBanner;
        text_len = strlen(kVersionBanner);
    }
    if (text != nullptr) {
        const std::string t(text, strnlen(text, text_len));
        line = Format("[%s]%s:%s,%s%s\n", time.c_str(), e.code, n.c_str(), t.c_str(), e.comment);
    } else if (event == 2) {
        // A QoP event without text gets these fixed values; the text of the caller, when given,
        // replaces them entirely.
        line = Format("[%s]%s:%s,75.75,240.0.1%s\n", time.c_str(), e.code, n.c_str(), e.comment);
    } else {
        // Other events without text omit the number as well, so it has no effect on this line.
        line = Format("[%s]%s:%s\n", time.c_str(), e.code, e.comment);
    }
    WriteLine(g_state.gps, DirOf(g_state.path) + "/GPS.txt", line, flush);
    return 0;
}

namespace {

// Gives the remark for a SUPL END status. Status 0 yields an empty text, and numbers outside the
// list fall back to a fixed word, so the result is never null.
const char* StatusText(int status) {
    switch (status) {
        case 0:
            return "";
        case 1:
            return "System Failure";
        case 2:
            return "Unexpected message received";
        case 3:
            return "Protocol parsing error";
        case 4:
            return "Needed data value is missing";
        case 5:
            return "A datavalue takes a value that cannot be used";
        case 6:
            return "The underlying positioning method returned a failure";
        case 7:
            return "No positioning method could be found matching requested QoP, SET "
                   "capabilities and positioning method specified by SLP";
        case 8:
            return "No positioning protocol could be found being available at SET and SLP";
        case 9:
            return "The SET was not responding";
        case 10:
            return "Wrong ULP version";
        case 11:
            return "There were not enough resources available to serve the SET";
        case 12:
            return "Invalid session identity";
        case 13:
            return "The SET does not support Non-Proxy mode of operation";
        case 14:
            return "The SET does not support Proxy mode of operation";
        case 15:
            return "The SET is not authorized by the SLP";
        case 16:
            return "The network does not authenticate the SET, only used in SUPL AUTH_RESP";
        case 17:
            return "The SUPL INIT message is not authenticated by the SET or the SLP";
        case 100:
            return "User denied consent for location determination session";
        case 101:
            return "User granted consent for location determination session";
        default:
            return "SUPL10_undefined";
    }
}

// Numeric forms of codes that the event table holds as strings (events 6, 7 and 19), so PDU lines
// and event lines carry the same codes.
constexpr uint32_t kPduCode = 0x02000000;
constexpr uint32_t kAidingCode = 0x00000004;
constexpr uint32_t kErrorCode = 0x22000000;

// Prints the code with eight upper-case hex digits to match the spelling in the event table, and
// flushes every line. It does not test the path; supllog_WritePdu has done that.
void WritePduLine(uint32_t code, const std::string& text) {
    const std::string line = Format("[%s]0x%08X:%s\n", Now().c_str(), code, text.c_str());
    WriteLine(g_state.log, g_state.path, line, true);
}

// Latitude and longitude are always printed; uncertainty and altitude are appended only when the
// decoder flagged them. The number of fields therefore varies with the shape that was sent.
std::string PositionText(const std::vector<uint8_t>& gad) {
    LxSuplPosition p;
    LxRrlpConv::DecodeGad(gad, p);
    std::string text = Format("%10.5lf,%10.5lf", p.latitude, p.longitude);
    if (p.flags & LxSuplPosition::kUncertainty) {
        // Prints the coded uncertainty K and then its value in metres, 10 * (1.1^K - 1). K = 0
        // gives 0 and K = 18 gives about 45.6.
        text += Format(",%d,%g", p.uncertaintySemiMajor,
                       10.0 * (std::pow(1.1, p.uncertaintySemiMajor) - 1.0));
    }
    if (p.flags & LxSuplPosition::kAltitude) {
        text += Format(",%4d,%d", p.altitude, p.uncertaintyAltitude);
    }
    return text;
}

// The navigation model's summary: count, the full week (empty without a
// reference time; RRLP's 10 bits placed after the build date), the first
// ephemeris time when asked, then the ids.
std::string NavigationText(const rrlp::ControlHeader& header, bool with_toe) {
    // Call this only after HasNavigation returned true: the optional model is dereferenced here,
    // and front() below needs at least one satellite. Without a reference time, satellites 5 and
    // 12 give "2,,5,12", so the empty week keeps its column.
    const std::vector<rrlp::NavModelElement>& sats = header.navigationModel->navModelList;
    std::string text = std::to_string(sats.size()) + ",";
    if (header.referenceTime) {
        text +=
            std::to_string(lxtime_ResolveWeek(static_cast<uint32_t>(header.referenceTime->gpsWeek),
                                              kLxGpsWeekModulus10, kLxNoReferenceWeek));
    }
    if (with_toe) {
        // Only these two kinds carry an ephemeris. For others the time is printed as 0, which
        // keeps the ids in the same column.
        const rrlp::SatStatus& first = sats.front().satStatus;
        const bool ephemeris = first.kind == rrlp::SatStatus::Kind::newSatelliteAndModelUC ||
                               first.kind == rrlp::SatStatus::Kind::newNaviModelUC;
        text += "," + std::to_string(ephemeris ? first.ephemeris.ephemToe : 0);
    }
    for (const rrlp::NavModelElement& sat : sats) {
        text += "," + std::to_string(sat.satelliteID);
    }
    return text;
}

// Tests from the outside in, so that each optional is known to be set before it is read.
bool HasNavigation(const std::optional<rrlp::GPSAssistData>& data) {
    return data && data->controlHeader.navigationModel &&
           !data->controlHeader.navigationModel->navModelList.empty();
}

// Writes exactly one line on every path. The code tells the cases apart: 0x00000004 for assistance
// or measurement data, 0x22000000 for anything undecodable, unknown or a protocol error, and
// 0x02000000 for the rest.
void WriteRrlpLine(const std::string& head, const std::vector<uint8_t>& payload) {
    // A payload of zero or one byte is not handed to the decoder; it is logged as a plain SUPL POS
    // and not as a decoding error.
    if (payload.size() <= 1) {
        WritePduLine(kPduCode, head + ",SUPL_POS\t");
        return;
    }
    rrlp::PDU pdu;
    if (rrlp::decodeRrlpPdu(payload.data(), payload.size(), pdu) != uper::UperError::none) {
        WritePduLine(kErrorCode, head + ",SUPL_POS\t#RRLP_PDU decode failed");
        return;
    }
    const rrlp::RRLPComponent& c = pdu.component;
    using Kind = rrlp::RRLPComponent::Kind;
    switch (c.kind) {
        case Kind::msrPositionReq:
            // Three cases: no assistance data at all is a bare position request, data with
            // satellites gets the navigation summary, and data without a usable navigation model
            // keeps the aiding code but no details.
            if (!c.msrPositionReq.gpsAssistData) {
                WritePduLine(kPduCode, head + ",SUPL_POS\t#position req");
            } else if (HasNavigation(c.msrPositionReq.gpsAssistData)) {
                WritePduLine(
                    kAidingCode,
                    head + "," +
                        NavigationText(c.msrPositionReq.gpsAssistData->controlHeader, false) +
                        "\t#position req Eph Aiding to GPS SUPL_POS");
            } else {
                WritePduLine(kAidingCode, head + ",SUPL_POS\t");
            }
            return;
        case Kind::assistanceData:
            if (HasNavigation(c.assistanceData.gpsAssistData)) {
                WritePduLine(
                    kAidingCode,
                    head + "," +
                        NavigationText(c.assistanceData.gpsAssistData->controlHeader, true) +
                        "\t#Eph Aiding to GPS SUPL_POS");
            } else {
                WritePduLine(kAidingCode, head + ",SUPL_POS\t");
            }
            return;
        case Kind::msrPositionRsp: {
            const rrlp::MsrPositionRsp& r = c.msrPositionRsp;
            if (r.locationInfo) {
                // When a response holds both a position and measurements, only the position is
                // printed, and the code alone shows that measurements came along.
                WritePduLine(r.gpsMeasureInfo ? kAidingCode : kPduCode,
                             head + "," + PositionText(r.locationInfo->posEstimate) +
                                 "\t#position resp SUPL_POS");
            } else if (r.gpsMeasureInfo) {
                const auto& sets = r.gpsMeasureInfo->gpsMsrSetList;
                // Each set adds its index and satellite count, then an id and cNo pair per
                // satellite. One set with satellite 5 at 40 and 12 at 38 gives "1,0,2,5,40,12,38".
                std::string text = std::to_string(sets.size());
                for (size_t i = 0; i < sets.size(); ++i) {
                    text +=
                        "," + std::to_string(i) + "," + std::to_string(sets[i].gpsMsrList.size());
                    for (const rrlp::GPSMsrElement& sat : sets[i].gpsMsrList) {
                        text +=
                            "," + std::to_string(sat.satelliteID) + "," + std::to_string(sat.cNo);
                    }
                }
                WritePduLine(kAidingCode, head + "," + text + "\t#measurement Info SUPL_POS");
            } else {
                WritePduLine(kPduCode, head + ",SUPL_POS\t");
            }
            return;
        }
        case Kind::protocolError:
            WritePduLine(kErrorCode, head + ",SUPL_POS\t#protocol error");
            return;
        default:
            WritePduLine(kErrorCode, head + ",SUPL_POS\t#unknown RRLP");
            return;
    }
}

// The label names the fields because each cell type prints a different list. Another kind of cell
// gives an empty text, and the SUPL_POSINIT line is then written without a location.
std::string LocationIdText(const ulp::CellInfo& cell) {
    switch (cell.kind) {
        case ulp::CellInfo::Kind::gsmCell:
            return Format("# LAC_CELLID(MCC,MNC): %d, %d", cell.gsmCell.refMCC,
                          cell.gsmCell.refMNC);
        case ulp::CellInfo::Kind::wcdmaCell:
            return Format("# LAC_CELLID(MCC,MNC,UC):%d,%d,%d", cell.wcdmaCell.refMCC,
                          cell.wcdmaCell.refMNC, static_cast<int>(cell.wcdmaCell.refUC));
        case ulp::CellInfo::Kind::cdmaCell:
            return Format("# LAC_CELLID(NID,SID,BASEID,BASELAT,REFPN):%d,%d,%d,%d,%d",
                          cell.cdmaCell.refNID, cell.cdmaCell.refSID, cell.cdmaCell.refBASEID,
                          static_cast<int>(cell.cdmaCell.refBASELAT), cell.cdmaCell.refREFPN);
        default:
            return "";
    }
}

}  // namespace

void supllog_WritePdu(long session, int ni_mode, const uint8_t* bytes, size_t length) {
    if (g_state.path[0] == '\0' || bytes == nullptr || length == 0) {
        return;
    }
    ulp::UlpPdu pdu;
    if (ulp::decodeUlpPdu(bytes, length, pdu) != uper::UperError::none) {
        return;
    }
    // Every line of this message starts with the session and the ULP version; session 7 with
    // version 1.0.0 gives "7,1.0.0".
    const std::string head =
        Format("%ld,%d.%d.%d", session, pdu.version.maj, pdu.version.min, pdu.version.servind);
    const ulp::UlpMessage& m = pdu.message;
    using Kind = ulp::UlpMessage::Kind;
    using Pos = ulp::PosMethod;
    switch (m.kind) {
        case Kind::msSUPLINIT: {
            const ulp::SuplInit& init = m.msSUPLINIT;
            // The message itself decides first: a plain SET-assisted or SET-based method overrides
            // the caller. For other methods the registered query is asked, and without one the
            // ni_mode argument stands.
            int mode = ni_mode;
            if (init.posMethod == Pos::agpsSETassisted) {
                mode = 1;
            } else if (init.posMethod == Pos::agpsSETbased) {
                mode = 2;
            } else if (g_state.ni_mode != nullptr) {
                mode = g_state.ni_mode(static_cast<uint32_t>(session),
                                       static_cast<int>(init.posMethod), bytes);
            }
            if (init.qoP) {
                const ulp::QoP& q = *init.qoP;
                // Absent optional fields print as 75, 0 and 0 so that the columns stay fixed. With
                // horacc 50 and nothing else the values read "50,75,0,0,0,1". Any mode other than
                // 1 is labelled NI_MSB here. The temporary strings live until the Format call has
                // returned.
                WritePduLine(kPduCode,
                             head + Format(",%d,%s,%s,%s,0,1\t#%s", q.horacc,
                                           q.veracc ? std::to_string(*q.veracc).c_str() : "75",
                                           q.delay ? std::to_string(*q.delay).c_str() : "0",
                                           q.maxLocAge ? std::to_string(*q.maxLocAge).c_str() : "0",
                                           mode == 1 ? "QoP #NI_MSA" : "QoP #NI_MSB"));
            } else {
                // Without a QoP there are no values to print, and a mode that is neither 1 nor 2
                // gets the bare label.
                WritePduLine(kPduCode, head + Format("\t#%s", mode == 1   ? "QoP #NI_MSA"
                                                              : mode == 2 ? "QoP #NI_MSB"
                                                                          : "QoP"));
            }
            return;
        }
        case Kind::msSUPLSTART:
            WritePduLine(kPduCode, head + ",SUPL_START");
            return;
        case Kind::msSUPLRESPONSE: {
            // The preferred variants count like the strict ones, so the remark shows the assisted
            // or based family only. Other methods leave it empty.
            const Pos method = m.msSUPLRESPONSE.posMethod;
            const char* text = method == Pos::agpsSETassisted || method == Pos::agpsSETassistedpref
                                   ? "# SUPL_MODE: SI_MSA"
                               : method == Pos::agpsSETbased || method == Pos::agpsSETbasedpref
                                   ? "# SUPL_MODE: SI_MSB"
                                   : "";
            WritePduLine(kPduCode, head + ",SUPL_RESPONSE " + text);
            return;
        }
        case Kind::msSUPLPOSINIT:
            WritePduLine(kPduCode, head + ",SUPL_POSINIT " +
                                       LocationIdText(m.msSUPLPOSINIT.locationId.cellInfo));
            return;
        case Kind::msSUPLPOS: {
            // This first line records that the message arrived, before the payload is looked at;
            // the second line describes the content.
            WritePduLine(kPduCode, head + ",SUPL_POS");
            const ulp::PosPayLoad& payload = m.msSUPLPOS.posPayLoad;
            if (payload.kind != ulp::PosPayLoad::Kind::rrlpPayload) {
                WritePduLine(kPduCode, head + ",SUPL_POS");
            } else {
                WriteRrlpLine(head, payload.payload);
            }
            return;
        }
        case Kind::msSUPLEND:
            if (m.msSUPLEND.statusCode) {
                const int status = static_cast<int>(*m.msSUPLEND.statusCode);
                // The low 16 bits of the status go into the code: status 3 gives 0x22000003.
                // Status 1 gives 0x22000001, the same code as table event 20, so only the remark
                // separates the two.
                WritePduLine(0x22000000u | static_cast<uint32_t>(status & 0xFFFF),
                             head + ",SUPL_END\t#" + StatusText(status));
            } else {
                WritePduLine(kPduCode, head + ",SUPL_END");
            }
            return;
        case Kind::msSUPLAUTHREQ:
            WritePduLine(kPduCode, head + ",SUPL_AUTHREQ");
            return;
        case Kind::msSUPLAUTHRESP:
            WritePduLine(kPduCode, head + ",SUPL_AUTHRESP");
            return;
        default:
            WritePduLine(kPduCode, head + "\t#SUPL10_undefined");
            return;
    }
}

// The session counter, the hooks and the mode query survive a reset, so numbering goes on from
// where it was. Lines are dropped until a new path is set.
void supllog_Reset() {
    supllog_SetPath(nullptr);
}

}  // namespace velmora
