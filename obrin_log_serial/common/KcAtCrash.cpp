/*
 * Asks a modem over its AT port what it kept about a crash and copies the answers into up to three
 * temporary files. CheckForCrash waits for the interface to come back and GetCrash opens a device
 * at once; both pass the open port to RetrieveCrash, which sends the queries, streams the answers
 * through ReadFullDump and CopyUntilQuiet and drops the files that stayed empty. An answer is
 * taken as finished when a read returns no bytes. Most failures are only noted in m_error while
 * the retrieval goes on, so the result depends on the files and not on the error text. The
 * functions at the end choose the device by its loader mode answer.
 */
#include "obrin_log_serial/common/KcAtCrash.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "obrin_log_serial/common/KcFile.h"
#include "obrin_log_serial/common/KcFileUtil.h"
#include "obrin_log_serial/common/KcTime.h"

namespace {

constexpr const char* kDebugQuery = "at%debug=?\r";
constexpr const char* kNoFullDumpPrefix = "%DEBUG: (0,1,2)";
constexpr const char* kModeQuery = "at%mode?\r";
constexpr const char* kNormalModePrefix = "%MODE: 0";
constexpr const char* kLoaderModePrefix = "%MODE: 1";
constexpr const char* kFullDumpCommand = "at%debug=2,1\r";
constexpr const char* kCrashDumpCommand = "at%debug=0,1\r";
constexpr const char* kAlternateCrashDumpCommand = "at%debug=1,0\r";
constexpr const char* kCrashLogCommand = "at%debug\r";
constexpr const char* kModemModeCommand = "at%mode=0\r";
constexpr const char* kResetCommand = "at%ireset\r";

constexpr std::string_view kRamHeader = "start of external ram content, start address=";
constexpr std::string_view kStartAddress = "start address=";
constexpr std::string_view kSizeInBytes = "size in bytes=";
constexpr std::string_view kCountEnd = ":\r\n";
constexpr std::string_view kRefused = "\r\nERROR\r\n";
constexpr std::string_view kNoFullDump = "No Full Core Dump Available";
constexpr std::string_view kNoNewFullDump = "No new fullcoredump available";
// More digits than this cannot be a byte count of the modem's RAM.
constexpr size_t kMaxCountDigits = 18;

constexpr const char* kReadFailed = "Failed to read from AT port.";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The byte count after "size in bytes=" and the text from its first digit up
// to and including ":\r\n"; false when any part is missing.
bool ParseByteCount(std::string_view text, uint64_t& count, std::string& count_text) {
    const size_t header = text.find(kRamHeader);
    if (header == std::string_view::npos ||
        text.find(kStartAddress, header) == std::string_view::npos) {
        return false;
    }
    const size_t size_at = text.find(kSizeInBytes, header);
    if (size_at == std::string_view::npos) {
        return false;
    }
    const size_t digits_at = size_at + kSizeInBytes.size();
    size_t end = digits_at;
    while (end < text.size() && IsDigit(text[end])) {
        ++end;
    }
    if (end == digits_at || end - digits_at > kMaxCountDigits ||
        text.substr(end, kCountEnd.size()) != kCountEnd) {
        return false;
    }
    count = 0;
    // With at most 18 digits the largest value is 10^18 - 1, which fits in 64 bits, so the sum
    // cannot overflow.
    for (size_t i = digits_at; i < end; ++i) {
        count = count * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    count_text = std::string(text.substr(digits_at, end + kCountEnd.size() - digits_at));
    return true;
}

bool CreateTempFile(const char* prefix, KcAString& path, KcAString& error) {
    if (KcFileUtil::GetTempFileName(prefix, path)) {
        return true;
    }
    // An empty path marks a file that does not exist; the clean-up at the end of RetrieveCrash
    // skips it.
    path.clear();
    error.Printf("Failed to create a temporary '%s' file.", prefix);
    return false;
}

// The interface of a device that carries its AT commands.
KcInterfaceInfo* AtInterfaceOf(const KcDeviceInfo& device) {
    KcInterfaceInfo* info = device.FindFirst(KC_INTERFACE_TYPE_SERIAL, KC_INTERFACE_FUNCTION_MODEM);
    if (info == nullptr) {
        info = device.FindFirst(KC_INTERFACE_TYPE_SERIAL, KC_INTERFACE_FUNCTION_UNKNOWN);
    }
    return info;
}

// Loader mode counts only when the answer holds both an "OK" line and a line starting with the
// loader prefix. Silence, a failed write or an error answer all give false.
bool AnswersLoaderMode(KcAtPort& port) {
    KcAStringList lines;
    return port.SendAtCommand(kModeQuery, lines) && !lines.IsEmpty() &&
           KcAtPort::IsAtResponseOk(lines) &&
           lines.StartsWith(kLoaderModePrefix) != KcAStringList::npos;
}

}  // namespace

// Hook for progress texts; the default discards them.
void KcAtCrash::OnStatus(const char*) {}

// Hook for cancelling. Only CheckForCrash polls it, before and during its wait, so a retrieval
// that has begun runs to its end.
bool KcAtCrash::StopCheck() {
    return false;
}

bool KcAtCrash::CheckForCrash(const KcInterfaceInfo& at_interface, Response& response) {
    response.m_crashAvailable = false;
    m_error.clear();
    if (StopCheck()) {
        m_error = "Checking for crash information was stopped.";
        return false;
    }
    OnStatus("Waiting for device to restart (takes about 10 seconds).");
    KcAtPort port;
    bool opened = false;
    // The pauses add up to 35 * 400 ms = 14 s, and the time spent on detection and opening comes
    // on top.
    for (uint32_t attempt = 0; attempt < kWaitAttempts; ++attempt) {
        if (StopCheck()) {
            break;
        }
        // A new detection object for each attempt, so that the search does not rest on a device
        // list gathered before the restart.
        KcDeviceDetect detect;
        detect.Refresh();
        // The port is not opened until the interface id is listed again. That is why port.m_error
        // can still be empty after the last attempt, which the code below uses to pick its
        // message.
        if (detect.GetAll().FindInterfaceId(at_interface.m_id.c_str()) != nullptr &&
            port.Open(at_interface.m_portName.c_str())) {
            opened = true;
            break;
        }
        KcTime::Sleep(kWaitPauseMs);
    }
    // Asked again because leaving the loop does not tell a cancel from a timeout. A cancel is
    // reported through OnStatus without setting an error here, and a port opened in the meantime
    // is closed by its destructor.
    if (StopCheck()) {
        OnStatus("Crash check cancelled.");
        return false;
    }
    if (!opened) {
        m_error = port.m_error;
        if (m_error.empty()) {
            m_error.Printf("AT interface '%s' did not come back.", at_interface.m_id.c_str());
        }
        return false;
    }
    RetrieveCrash(port, response, at_interface.m_portName.c_str());
    port.Close();
    return response.m_crashAvailable;
}

// Unlike CheckForCrash this makes a single attempt to open the port, so the device must already be
// present.
bool KcAtCrash::GetCrash(const char* device_path, Response& response) {
    m_error.clear();
    KcAtPort port;
    if (!port.Open(device_path)) {
        m_error = port.m_error;
        response.m_crashAvailable = false;
        return false;
    }
    RetrieveCrash(port, response, device_path);
    port.Close();
    return response.m_crashAvailable;
}

// Returns false only when a read fails. The count covers every byte received, whether or not it
// reached the file, because RetrieveCrash uses it to judge the answer itself.
bool KcAtCrash::CopyUntilQuiet(KcAtPort& port, KcFile& file, uint64_t& count) {
    count = 0;
    auto buffer = std::make_unique<uint8_t[]>(KcAtPort::kReadBufferSize);
    for (;;) {
        uint32_t received = 0;
        if (!port.Read(buffer.get(), KcAtPort::kReadBufferSize, received)) {
            m_error = kReadFailed;
            return false;
        }
        if (received == 0) {
            return true;
        }
        count += received;
        // A failed write is noted but does not end the loop: the rest of the answer still has to
        // be taken off the port.
        if (file.IsOpen() && file.Write(buffer.get(), received) != received) {
            m_error.Printf("Failed to write to '%s'", file.GetPath().c_str());
        }
    }
}

// Separates the RAM data from the text around it with three states: look for the header, copy the
// announced number of bytes, then discard the rest until the line is quiet. Without a usable count
// everything from the header's chunk on is copied and m_extRamRaw stays true. When the modem
// refuses the request, another command is put into dump_commands for the caller's next step.
void KcAtCrash::ReadFullDump(KcAtPort& port, KcFile& file, Response& response,
                             std::vector<std::string>& dump_commands, const char* device_path) {
    enum class State { kLookingForHeader, kCopying, kIgnoring };
    State state = State::kLookingForHeader;
    bool limited = false;
    uint64_t due = 0;
    KcAString accumulated;
    auto buffer = std::make_unique<uint8_t[]>(KcAtPort::kReadBufferSize);
    // Notes a failed write without stopping, so the reading and the count of bytes still due carry
    // on.
    auto write = [&](const uint8_t* data, uint64_t length) {
        if (length != 0 && file.Write(data, length) != length) {
            m_error.Printf("Failed to write to '%s'", file.GetPath().c_str());
        }
    };
    for (;;) {
        uint32_t received = 0;
        if (!port.Read(buffer.get(), KcAtPort::kReadBufferSize, received)) {
            m_error = kReadFailed;
            // RetrieveCrash has more commands to send on this same port object, so it is reopened
            // here. The read failure itself is already kept in this object's m_error.
            port.Close();
            port.m_error.clear();
            port.Open(device_path);
            return;
        }
        if (received == 0) {
            return;
        }
        const std::string_view chunk(reinterpret_cast<const char*>(buffer.get()), received);
        switch (state) {
            case State::kLookingForHeader: {
                // Text is gathered over several reads because a marker can be split between two
                // chunks. Only the part before the first zero byte is added, as what follows it in
                // the chunk is not text.
                accumulated.append(chunk.substr(0, chunk.find('\0')));
                if (accumulated.find(kRamHeader) != KcAString::npos) {
                    uint64_t count = 0;
                    std::string count_text;
                    size_t count_at = std::string_view::npos;
                    if (ParseByteCount(accumulated, count, count_text)) {
                        KcAString status;
                        status.Printf("Reading core dump of %llu bytes.",
                                      static_cast<unsigned long long>(count));
                        OnStatus(status.c_str());
                        // The count is parsed from the gathered text but located in the current
                        // chunk, because the data offset must index the buffer just read.
                        count_at = chunk.find(count_text);
                    }
                    if (count_at != std::string_view::npos) {
                        const size_t data_at = count_at + count_text.size();
                        // For a count of 10000 and data starting at offset 100 of a 5000-byte
                        // chunk, 4900 bytes are written here and 5100 stay due. The next full
                        // chunk leaves 100 due, and of the one after it only the first 100 bytes
                        // are written.
                        const uint64_t here = std::min<uint64_t>(count, received - data_at);
                        write(buffer.get() + data_at, here);
                        due = count - here;
                        limited = true;
                        response.m_extRamRaw = false;
                    } else {
                        OnStatus("Failed to find byte size, dumping all received data.");
                        // The whole chunk is written, header text included, since the start of the
                        // data is not known.
                        write(buffer.get(), received);
                    }
                    state = State::kCopying;
                    break;
                }
                if (accumulated.find(kRefused) != KcAString::npos) {
                    // Put in front, so the alternate form is tried first and the standard form
                    // only if its answer is too short.
                    dump_commands.insert(dump_commands.begin(), kAlternateCrashDumpCommand);
                    OnStatus("Full core dump not supported trying alternate method.");
                    return;
                }
                if (accumulated.find(kNoFullDump) != KcAString::npos) {
                    OnStatus("No full core dump available.");
                    return;
                }
                if (accumulated.find(kNoNewFullDump) != KcAString::npos) {
                    OnStatus("No new full core dump available.");
                    return;
                }
                break;
            }
            case State::kCopying:
                if (!limited) {
                    write(buffer.get(), received);
                    break;
                }
                // Nothing is due when the header's chunk already held all the data; this chunk is
                // then dropped and the state moves on.
                if (due != 0) {
                    const uint64_t here = std::min<uint64_t>(due, received);
                    write(buffer.get(), here);
                    due -= here;
                }
                if (due == 0) {
                    state = State::kIgnoring;
                }
                break;
            // Bytes beyond the announced count are read and dropped, so that they do not end up in
            // the answer to the next command.
            case State::kIgnoring:
                break;
        }
    }
}

// Runs the queries in a fixed order: debug support, mode, full RAM dump, crash dump, crash log,
// then the return to modem mode. A step that fails leaves its message in m_error, where a later
// failure replaces it, and the next step still runs. The port must be open on entry and is closed
// on return after a retrieval. True means that at least one file has content.
bool KcAtCrash::RetrieveCrash(KcAtPort& port, Response& response, const char* device_path) {
    response.m_crashAvailable = false;
    if (!port.IsOpen()) {
        return false;
    }
    OnStatus("Checking what crash information is available.");
    CreateTempFile("exr", response.m_extRamFile, m_error);
    CreateTempFile("crh", response.m_crashDumpFile, m_error);
    CreateTempFile("clf", response.m_crashLogFile, m_error);
    // Raw until ReadFullDump finds a byte count and clears it.
    response.m_extRamRaw = true;

    std::vector<std::string> dump_commands{kCrashDumpCommand};

    KcAStringList lines;
    bool answered = false;
    for (uint32_t attempt = 0; attempt < kDebugQueryAttempts; ++attempt) {
        // Any non-empty answer ends the retries, even an error; whether it was "OK" is checked
        // below.
        if (port.SendAtCommand(kDebugQuery, lines) && !lines.IsEmpty()) {
            answered = true;
            break;
        }
        KcTime::Sleep(kDebugQueryPauseMs);
    }
    if (!answered) {
        KcTime::Sleep(kDebugQueryPauseMs);
    }
    // A full dump is assumed possible when the modem answered "OK" and no line starts with the
    // prefix that rules it out.
    const bool full_dump = answered && KcAtPort::IsAtResponseOk(lines) &&
                           lines.StartsWith(kNoFullDumpPrefix) == KcAStringList::npos;

    // Must be positively confirmed. A failed or unclear answer counts as not normal, so the full
    // dump may be tried and the modem is sent back to modem mode at the end.
    const bool normal_mode = port.SendAtCommand(kModeQuery, lines) && !lines.IsEmpty() &&
                             KcAtPort::IsAtResponseOk(lines) &&
                             lines.StartsWith(kNormalModePrefix) != KcAStringList::npos;

    if (!normal_mode && full_dump) {
        if (!port.SendAtCommand(kFullDumpCommand)) {
            m_error = port.m_error;
        } else {
            KcFile file;
            if (!file.Open(response.m_extRamFile.c_str(), "wb")) {
                m_error.Printf("Failed to open '%s'", response.m_extRamFile.c_str());
            } else {
                ReadFullDump(port, file, response, dump_commands, device_path);
            }
        }
    }

    // Stops at the first answer of more than 200 bytes. After a refused full dump the list is
    // "at%debug=1,0" and then "at%debug=0,1"; otherwise it holds only the latter. Each pass opens
    // the same file for writing anew, so a later answer takes the place of a short one.
    for (const std::string& command : dump_commands) {
        if (!port.SendAtCommand(command.c_str())) {
            m_error = port.m_error;
            continue;
        }
        OnStatus("Reading crash dump information.");
        KcFile file;
        if (!file.Open(response.m_crashDumpFile.c_str(), "wb")) {
            m_error.Printf("Failed to open '%s'", response.m_crashDumpFile.c_str());
        }
        // Without the file the answer is still drained, so that it cannot be
        // taken for the answer to the next command.
        uint64_t count = 0;
        CopyUntilQuiet(port, file, count);
        if (count > kCrashDumpMinimumBytes) {
            break;
        }
    }

    if (!port.SendAtCommand(kCrashLogCommand)) {
        m_error = port.m_error;
    } else {
        OnStatus("Reading crash log information.");
        KcFile file;
        if (!file.Open(response.m_crashLogFile.c_str(), "wb")) {
            m_error.Printf("Failed to open '%s'", response.m_crashLogFile.c_str());
        }
        uint64_t count = 0;
        // As with the crash dump, a file that failed to open does not stop the draining. The count
        // is not judged here: a log of any length is kept.
        CopyUntilQuiet(port, file, count);
    }

    // Only a modem not confirmed in normal mode is switched and reset. The reset goes out only if
    // the mode command could be written; neither answer is read, and failures go to OnStatus, not
    // to m_error.
    if (!normal_mode) {
        if (!port.SendAtCommand(kModemModeCommand)) {
            OnStatus("Failed to set target to modem mode.");
            if (!port.m_error.empty()) {
                OnStatus(port.m_error.c_str());
            }
        } else if (!port.SendAtCommand(kResetCommand)) {
            OnStatus("Failed to reset target.");
            if (!port.m_error.empty()) {
                OnStatus(port.m_error.c_str());
            }
        }
    }

    // Afterwards a path that is still set names a file with content. Empty files are deleted and
    // their paths cleared, so callers can test the path alone.
    for (KcAString* path :
         {&response.m_extRamFile, &response.m_crashDumpFile, &response.m_crashLogFile}) {
        if (path->empty()) {
            continue;
        }
        if (KcFileUtil::GetFileSize(path->c_str()) > 0) {
            response.m_crashAvailable = true;
            continue;
        }
        KcFileUtil::DelFile(path->c_str());
        path->clear();
    }

    port.Close();
    port.m_error.clear();
    return response.m_crashAvailable;
}

bool KcAtIsModemInLoaderMode(const char* device_path) {
    KcAtPort port;
    if (!port.Open(device_path)) {
        return false;
    }
    return AnswersLoaderMode(port);
}

// A null interface gives false, which lets KcAtCheckForCrashedTarget pass on the result of
// AtInterfaceOf unchecked.
bool KcAtIsModemInLoaderMode(const KcInterfaceInfo* info) {
    return info != nullptr && KcAtIsModemInLoaderMode(info->m_portName.c_str());
}

KcInterfaceInfo* KcAtCheckForCrashedTarget(KcDeviceDetect& detect) {
    KcInterfaceInfo* found = nullptr;
    const KcDeviceList& devices = detect.GetTree().m_devices;
    for (size_t i = 0; i < devices.Count(); ++i) {
        KcInterfaceInfo* info = AtInterfaceOf(*devices[i]);
        if (KcAtIsModemInLoaderMode(info)) {
            // No early exit: a later match replaces an earlier one, so every device is asked.
            found = info;
        }
    }
    return found;
}

// Leaves the response untouched when no modem in loader mode is found.
bool KcAtCheckForCrash(KcDeviceDetect& detect, KcAtCrash::Response& response, KcAtCrash& crash) {
    KcInterfaceInfo found;
    bool have = false;
    const KcDeviceList& devices = detect.GetTree().m_devices;
    for (size_t i = 0; i < devices.Count(); ++i) {
        KcInterfaceInfo* info = AtInterfaceOf(*devices[i]);
        if (info == nullptr) {
            continue;
        }
        // Local to the loop pass, so the port is closed again before CheckForCrash opens the same
        // device.
        KcAtPort port;
        if (!port.Open(info->m_portName.c_str())) {
            continue;
        }
        if (AnswersLoaderMode(port)) {
            // Copied, so that the wait in CheckForCrash works on its own id and port name and not
            // on an entry of the device list.
            found = *info;
            have = true;
        }
    }
    if (!have || found.m_type != KC_INTERFACE_TYPE_SERIAL) {
        return false;
    }
    return crash.CheckForCrash(found, response);
}
