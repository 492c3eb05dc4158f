/*
 * Collects the library's log lines in a process-wide list through the host hooks, so that tests
 * can search them. The constructor empties the list and installs the hook, and the destructor puts
 * default hooks back. The hook is a plain function without an object, so the list is global and
 * two captures alive together would share it; one mutex guards it.
 */
#include "ipc/tests/IpcTestLog.h"

namespace velmora::testing {
namespace {

std::mutex g_mutex;
std::vector<CapturedIpcLog::Line> g_lines;

}  // namespace

CapturedIpcLog::CapturedIpcLog() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
    IpcHostHooks hooks;
    hooks.write_line = &CapturedIpcLog::Write;
    IpcSetHostHooks(hooks);
}

CapturedIpcLog::~CapturedIpcLog() {
    IpcSetHostHooks(IpcHostHooks{});
}

void CapturedIpcLog::Write(int level, bool also_system_log, const char* text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back(Line{level, also_system_log, text});
}

std::vector<CapturedIpcLog::Line> CapturedIpcLog::Lines() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

int CapturedIpcLog::Count(const std::string& needle) const {
    std::lock_guard<std::mutex> lock(g_mutex);
    int count = 0;
    for (const Line& line : g_lines) {
        if (line.text.find(needle) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

}  // namespace velmora::testing
