// The module as the phone's framework loads it, read through the platform's
// structure layout alone: no header of the module is included here. Every
// field of the hardware-module record, the device and the GPS tables is a
// 32-bit word, a 16-bit word or a pointer-sized word (pointers, size_t and
// the reserved words), so each offset follows from the pointer size of the
// ABI this test is built for. The framework: looks the record up as "HMI",
// checks its tag and id, stores the library handle in it, opens the device,
// asks the device for the GPS interface, initialises it, takes and
// initialises the five extensions, and then uses them. It never calls the
// device's close: it keeps the device and its interface for the life of its
// process, so the module's null close is never reached.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/TempDir.h"

extern char** environ;

namespace {

constexpr size_t kWord = sizeof(void*);

// hw_module_t: tag, two 16-bit versions, five pointers, 25 reserved words.
namespace module_record {
constexpr size_t kTag = 0;
constexpr size_t kVersionMajor = 4;
constexpr size_t kVersionMinor = 6;
constexpr size_t kId = 8;
constexpr size_t kName = kId + kWord;
constexpr size_t kAuthor = kId + 2 * kWord;
constexpr size_t kMethods = kId + 3 * kWord;
constexpr size_t kDso = kId + 4 * kWord;
constexpr size_t kReserved = kId + 5 * kWord;
constexpr size_t kReservedWords = 32 - 7;
}  // namespace module_record

// hw_device_t: tag, version, module pointer, 12 reserved words, close; the
// GPS device adds get_gps_interface.
namespace device_record {
constexpr size_t kTag = 0;
constexpr size_t kVersion = 4;
constexpr size_t kModule = 8;
constexpr size_t kReserved = kModule + kWord;
constexpr size_t kReservedWords = 12;
constexpr size_t kClose = kReserved + kReservedWords * kWord;
constexpr size_t kGetGpsInterface = kClose + kWord;
}  // namespace device_record

// A table: its size (size_t), then its entries, one word each.
constexpr size_t Entry(int index) {
    return kWord * static_cast<size_t>(index + 1);
}
constexpr size_t TableSize(int entries) {
    return Entry(entries);
}

uintptr_t Word(const void* base, size_t offset) {
    uintptr_t value = 0;
    memcpy(&value, static_cast<const char*>(base) + offset, sizeof(value));
    return value;
}
uint32_t Word32(const void* base, size_t offset) {
    uint32_t value = 0;
    memcpy(&value, static_cast<const char*>(base) + offset, sizeof(value));
    return value;
}
uint16_t Word16(const void* base, size_t offset) {
    uint16_t value = 0;
    memcpy(&value, static_cast<const char*>(base) + offset, sizeof(value));
    return value;
}
template <typename Function>
Function EntryOf(const void* table, int index) {
    return reinterpret_cast<Function>(Word(table, Entry(index)));
}

using OpenFn = int (*)(const void* module, const char* id, void** device);
using GetInterfaceFn = const void* (*)(void* device);
using InitFn = int (*)(void* callbacks);
using NoArgsFn = int (*)();
using GetExtensionFn = const void* (*)(const char* name);
using IntInitFn = int (*)(void* callbacks);
using VoidInitFn = void (*)(void* callbacks);

// What the framework's callbacks received. GpsStatus: size_t size, then
// the 16-bit status.
std::mutex g_lock;
std::vector<std::pair<uintptr_t, uint16_t>> g_statuses;
std::atomic<uint32_t> g_capabilities{0};

void OnStatus(void* record) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_statuses.emplace_back(Word(record, 0), Word16(record, kWord));
}
void OnCapabilities(uint32_t capabilities) {
    g_capabilities = capabilities;
}
void* CreateThread(const char*, void (*start)(void*), void* argument) {
    std::thread(start, argument).detach();
    return nullptr;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        usleep(10 * 1000);
    }
    return done();
}

struct Extension {
    const char* name;
    int entries;
    bool init_returns_int;
};
constexpr Extension kExtensions[] = {{"gps-xtra", 2, true},
                                     {"agps", 5, false},
                                     {"gps-ni", 2, false},
                                     {"agps_ril", 6, false},
                                     {"gps-debug", 1, false}};

TEST(FrameworkLoader, the_framework_loads_opens_and_drives_the_module_through_its_own_layout) {
    signal(SIGPIPE, SIG_IGN);
    // Kept for the process's life: the module's IPC thread goes on using the
    // pipes there until the process ends.
    static testsupport::PlatformRootDir* kept_root = new testsupport::PlatformRootDir;
    testsupport::PlatformRootDir& root = *kept_root;
    root.MakeDirs("data/gps");
    root.WriteFile("gps.xml",
                   "<?xml version=\"1.0\"?>\n<lxgps>\n<hal Log=\"LOGCAT\" cLogEnabled=\"true\" "
                   "AssertEnabled=\"false\" acPortName=\"null\"/>\n"
                   "<lxl RfType=\"LX_RF_VR4770_SIP\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\"/>\n</lxgps>\n");

    void* library = dlopen(GPS_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    void* module = dlsym(library, "HMI");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Word32(module, module_record::kTag), 0x48574D54u);
    EXPECT_EQ(Word16(module, module_record::kVersionMajor), 1);
    EXPECT_EQ(Word16(module, module_record::kVersionMinor), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(Word(module, module_record::kId)), "gps");
    EXPECT_STREQ(reinterpret_cast<const char*>(Word(module, module_record::kName)),
                 "gps.zevovazer");
    EXPECT_STREQ(reinterpret_cast<const char*>(Word(module, module_record::kAuthor)), "Velmora");
    for (size_t i = 0; i < module_record::kReservedWords; ++i) {
        EXPECT_EQ(Word(module, module_record::kReserved + i * kWord), 0u) << "reserved " << i;
    }
    // The framework keeps the handle in the record.
    const uintptr_t handle = reinterpret_cast<uintptr_t>(library);
    memcpy(static_cast<char*>(module) + module_record::kDso, &handle, sizeof(handle));

    const void* methods = reinterpret_cast<const void*>(Word(module, module_record::kMethods));
    ASSERT_NE(methods, nullptr);
    auto open = reinterpret_cast<OpenFn>(Word(methods, 0));
    ASSERT_NE(open, nullptr);
    void* device = nullptr;
    ASSERT_EQ(open(module, "gps", &device), 0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(Word32(device, device_record::kTag), 0x48574454u);
    EXPECT_EQ(Word32(device, device_record::kVersion), 0u);
    EXPECT_EQ(Word(device, device_record::kModule), reinterpret_cast<uintptr_t>(module));
    for (size_t i = 0; i < device_record::kReservedWords; ++i) {
        EXPECT_EQ(Word(device, device_record::kReserved + i * kWord), 0u) << "reserved " << i;
    }
    EXPECT_EQ(Word(device, device_record::kClose), 0u) << "no close: the framework calls none";
    auto get_interface = reinterpret_cast<GetInterfaceFn>(Word(device, device_record::kGetGpsInterface));
    ASSERT_NE(get_interface, nullptr);
    const void* gps = get_interface(device);
    ASSERT_NE(gps, nullptr);
    EXPECT_EQ(Word(gps, 0), TableSize(9));
    for (int i = 0; i < 9; ++i) {
        EXPECT_NE(Word(gps, Entry(i)), 0u) << "GpsInterface entry " << i;
    }

    // GpsCallbacks: size, then location, status, sv_status, nmea,
    // set_capabilities, acquire and release wake lock, create_thread and
    // request_utc_time.
    static uintptr_t callbacks[10] = {};
    callbacks[0] = TableSize(9);
    callbacks[2] = reinterpret_cast<uintptr_t>(&OnStatus);
    callbacks[5] = reinterpret_cast<uintptr_t>(&OnCapabilities);
    callbacks[8] = reinterpret_cast<uintptr_t>(&CreateThread);
    ASSERT_EQ(EntryOf<InitFn>(gps, 0)(callbacks), 0);

    auto get_extension = EntryOf<GetExtensionFn>(gps, 8);
    const void* tables[5] = {};
    static uintptr_t extension_callbacks[5][3] = {};
    for (int e = 0; e < 5; ++e) {
        const Extension& extension = kExtensions[e];
        const void* table = get_extension(extension.name);
        ASSERT_NE(table, nullptr) << extension.name;
        EXPECT_EQ(Word(table, 0), TableSize(extension.entries)) << extension.name;
        for (int i = 0; i < extension.entries; ++i) {
            EXPECT_NE(Word(table, Entry(i)), 0u) << extension.name << " entry " << i;
        }
        tables[e] = table;
        if (e == 4) {
            continue;  // the debug table has no init
        }
        if (extension.init_returns_int) {
            EXPECT_EQ(EntryOf<IntInitFn>(table, 0)(extension_callbacks[e]), 0);
        } else {
            EntryOf<VoidInitFn>(table, 0)(extension_callbacks[e]);
        }
    }
    char state[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(EntryOf<size_t (*)(char*, size_t)>(tables[4], 0)(state, sizeof(state)), 0u);
    EXPECT_EQ(std::string(state, 4), "xxxx");

    // The daemon: the framework's calls must reach it as the entries they
    // were made through.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string daemon_log = root.Sub("daemon.log");
    posix_spawn_file_actions_addopen(&actions, 2, daemon_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::string program = GPS_TEST_DAEMON_PATH;
    std::string config = root.Sub("gps.xml");
    char* argv[] = {program.data(), config.data(), nullptr};
    pid_t daemon = -1;
    ASSERT_EQ(posix_spawn(&daemon, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(Eventually([] { return g_capabilities.load() != 0; }));
    EXPECT_EQ(g_capabilities.load(), 6u) << "MS-based and MS-assisted";

    EXPECT_EQ(EntryOf<NoArgsFn>(gps, 1)(), 0);  // start
    EXPECT_EQ(EntryOf<int (*)(const char*)>(tables[1], 1)("internet"), 0);  // data_conn_open
    EXPECT_EQ(EntryOf<int (*)(uint16_t, const char*, int)>(tables[1], 4)(1, "supl.test", 7275),
              0);  // set_server
    EntryOf<void (*)(int, int)>(tables[2], 1)(7, 1);           // respond
    EntryOf<void (*)(uint16_t, const char*)>(tables[3], 2)(1, "001010123456789");  // set_set_id
    EntryOf<void (*)(int, const char*)>(tables[3], 5)(1, "internet");  // network availability
    EXPECT_EQ(EntryOf<NoArgsFn>(gps, 2)(), 0);  // stop
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(g_lock);
        return g_statuses.size() >= 4;
    })) << ReadWhole(daemon_log);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        const std::vector<std::pair<uintptr_t, uint16_t>> expected = {
            {2 * kWord, 3}, {2 * kWord, 1}, {2 * kWord, 2}, {2 * kWord, 4}};
        EXPECT_EQ(g_statuses, expected)
            << "ENGINE_ON, SESSION_BEGIN, SESSION_END, ENGINE_OFF, each sized for this ABI";
    }
    ASSERT_TRUE(Eventually([&] {
        return ReadWhole(daemon_log).find("GPSIS.INP.gps_stop") != std::string::npos;
    }));
    const std::string log = ReadWhole(daemon_log);
    for (const char* name :
         {"GPSIS.INP.gps_start", "GPSIS.INP.agps_data_conn_open(\"internet\")",
          "GPSIS.INP.agps_set_server(", "supl.test", "GPSIS.INP.gps_ni_respond(",
          "GPSIS.INP.agps_ril_set_set_id(AGPS_SETID_TYPE_IMSI(1), \"*************89\")",
          "GPSIS.INP.agps_ril_update_network_availability("}) {
        EXPECT_NE(log.find(name), std::string::npos) << name << "\n" << log;
    }
    kill(daemon, SIGKILL);
    waitpid(daemon, nullptr, 0);
    // The library stays loaded, as in the framework's process.
}

}  // namespace
