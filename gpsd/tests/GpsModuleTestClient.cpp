// The phone's location framework as the daemon meets it: a process that
// loads the platform GPS module, starts periodic positioning and prints each
// callback it gets as one line on standard output. Each line on its standard
// input is one framework call; the end of its input ends it:
//   stop | start | cleanup
//   set_position_mode RECURRENCE MIN_INTERVAL_MS [MODE]   (standalone unless MODE)
//   delete_aiding HEX                 (the framework's delete flags)
//   inject_location LAT LON ACCURACY_M
//   set_server TYPE HOST PORT          (the AGPS extension)
//   set_id TYPE ID                     (the RIL extension)
//   ref_cell TYPE MCC MNC LAC CID      (the RIL extension's reference cell)
//   network_state CONNECTED TYPE ROAMING EXTRA
//   ni_respond ID RESPONSE             (the NI extension)
//   internal_state                     (the debug extension)
//   data_conn_open APN | data_conn_closed | data_conn_failed   (the AGPS extension)
//   network_availability AVAILABLE APN (the RIL extension)
//   ni_message HEX                     (the RIL extension's network-initiated message)
//   xtra_data HEX                      (a downloaded orbit file, the XTRA extension)
//   extension ID HEX                   (the module's extension channel to the daemon)
//   sync_extension ID HEX TIMEOUT_MS   (the same, waiting for the daemon's answer)
// Each call's answer is printed as "<call> <result>".
//
//   gps_module_test_client MODULE_PATH [--inject-time UTC_MS,UNCERTAINTY_MS]
//
// With --inject-time the client injects that time (as of its start) before
// starting, as the framework injects its network time.
// Lines: "capabilities HEX", "status N", "sv N PRN:SNR:EL:AZ... eph=HEX
// alm=HEX used=HEX", "location FLAGS LAT LON ALT ACC TIME", "nmea TEXT",
// "started N", "stop N".
// The platform root comes from PLATFORM_ROOT, as for the daemon.

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gps_module/GpsModule.h"
#include "platform/CoverageFlush.h"

// The module's IPC thread is still running at exit, with thread-local data
// of the loaded library that the leak checker cannot walk.
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}

namespace {

using namespace velmora;

std::mutex g_out;

// _exit skips the exit handlers that write a coverage build's counters: the
// client writes its own, and asks the module, which keeps a counter writer
// of its own, to write its.
void FlushCoverage(void* library) {
    platform::FlushCoverageCounters();
#ifdef VELMORA_COVERAGE_FLUSH
    using Dump = void (*)();
    if (auto dump = reinterpret_cast<Dump>(dlsym(library, "__gcov_dump"))) {
        dump();
    }
#else
    (void)library;
#endif
}

void Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_out);
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

void OnLocation(framework::GpsLocation* location) {
    if (location == nullptr) {
        return;
    }
    Print(Format("location %u %.8f %.8f %.2f %.2f %lld", location->flags, location->latitude,
                 location->longitude, location->altitude, static_cast<double>(location->accuracy),
                 static_cast<long long>(location->timestamp)));
}

void OnStatus(framework::GpsStatus* status) {
    if (status != nullptr) {
        Print(Format("status %u", status->status));
    }
}

void OnSvStatus(framework::GpsSvStatus* sv) {
    if (sv == nullptr) {
        return;
    }
    std::string line = Format("sv %d", sv->num_svs);
    for (int i = 0; i < sv->num_svs && i < GPS_MAX_SVS; ++i) {
        const framework::GpsSvInfo& info = sv->sv_list[i];
        line += Format(" %d:%.1f:%.1f:%.1f", info.prn, static_cast<double>(info.snr),
                       static_cast<double>(info.elevation), static_cast<double>(info.azimuth));
    }
    line += Format(" eph=%x alm=%x used=%x", sv->ephemeris_mask, sv->almanac_mask,
                   sv->used_in_fix_mask);
    Print(line);
}

void OnNmea(GpsUtcTime, const char* nmea, int length) {
    if (nmea == nullptr || length <= 0) {
        return;
    }
    std::string text(nmea, static_cast<size_t>(length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0')) {
        text.pop_back();
    }
    Print("nmea " + text);
}

void OnCapabilities(uint32_t capabilities) {
    Print(Format("capabilities %x", capabilities));
}

void OnWakeLock() {}

void* CreateThread(const char*, void (*start)(void*), void* arg) {
    std::thread(start, arg).detach();
    return nullptr;
}

void OnAgpsStatus(framework::AGpsStatus* status) {
    if (status != nullptr) {
        Print(Format("agps_status %u %u", status->type, status->status));
    }
}

void OnNiNotify(framework::GpsNiNotification* notification) {
    if (notification != nullptr) {
        Print(Format("ni_notify %d %u %u", notification->notification_id, notification->ni_type,
                     notification->notify_flags));
    }
}

void OnRequestSetId(uint32_t flags) {
    Print(Format("request_set_id %x", flags));
}

void OnRequestRefLocation(uint32_t flags) {
    Print(Format("request_ref_location %x", flags));
}

void OnXtraRequest() {
    Print("xtra_request");
}

// "-" for no bytes; false for text that is not pairs of hex digits.
bool FromHex(const std::string& hex, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (hex == "-") {
        return true;
    }
    if (hex.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (sscanf(hex.c_str() + i, "%2x", &value) != 1) {
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// The module's exported extension channel, as another component of the
// framework's process finds it in the loaded library.
using SendFn = int (*)(int32_t, const void*, uint32_t);
using SendSyncFn = int (*)(int32_t, const void*, uint32_t, void*, uint32_t, int);
SendFn g_send = nullptr;
SendSyncFn g_sendSync = nullptr;

int SendExtension(int32_t id, const void* data, uint32_t size) {
    return g_send != nullptr ? g_send(id, data, size) : -3;
}

int SendSyncExtension(int32_t id, const void* data, uint32_t size, void* answer,
                      uint32_t answerSize, int timeoutMs) {
    return g_sendSync != nullptr ? g_sendSync(id, data, size, answer, answerSize, timeoutMs) : -3;
}

// The extensions the framework takes and initialises at its start.
struct Extensions {
    const framework::AGpsInterface* agps = nullptr;
    const framework::AGpsRilInterface* ril = nullptr;
    const framework::GpsNiInterface* ni = nullptr;
    const framework::GpsXtraInterface* xtra = nullptr;
    const framework::GpsDebugInterface* debug = nullptr;
};

Extensions TakeExtensions(const framework::GpsInterface& gps) {
    Extensions ext;
    ext.agps = static_cast<const framework::AGpsInterface*>(gps.get_extension("agps"));
    ext.ril = static_cast<const framework::AGpsRilInterface*>(gps.get_extension("agps_ril"));
    ext.ni = static_cast<const framework::GpsNiInterface*>(gps.get_extension("gps-ni"));
    ext.xtra = static_cast<const framework::GpsXtraInterface*>(gps.get_extension("gps-xtra"));
    ext.debug = static_cast<const framework::GpsDebugInterface*>(gps.get_extension("gps-debug"));
    static framework::AGpsCallbacks agpsCallbacks{&OnAgpsStatus, &CreateThread};
    static framework::GpsNiCallbacks niCallbacks{&OnNiNotify, &CreateThread};
    static framework::AGpsRilCallbacks rilCallbacks{&OnRequestSetId, &OnRequestRefLocation,
                                                    &CreateThread};
    static framework::GpsXtraCallbacks xtraCallbacks{&OnXtraRequest, &CreateThread};
    if (ext.agps != nullptr) {
        ext.agps->init(&agpsCallbacks);
    }
    if (ext.ni != nullptr) {
        ext.ni->init(&niCallbacks);
    }
    if (ext.ril != nullptr) {
        ext.ril->init(&rilCallbacks);
    }
    if (ext.xtra != nullptr) {
        Print(Format("xtra_init %d", ext.xtra->init(&xtraCallbacks)));
    }
    return ext;
}

// One framework call from a command line; false for a line it does not know.
bool RunCommand(const framework::GpsInterface& gps, const Extensions& ext, const std::string& line,
                bool& running) {
    std::istringstream in(line);
    std::string call;
    in >> call;
    if (call == "stop") {
        Print(Format("stop %d", gps.stop()));
        running = false;
    } else if (call == "start") {
        Print(Format("start %d", gps.start()));
        running = true;
    } else if (call == "set_position_mode") {
        unsigned recurrence = 0;
        unsigned intervalMs = 0;
        in >> recurrence >> intervalMs;
        if (in.fail()) {
            return false;
        }
        unsigned mode = GPS_POSITION_MODE_STANDALONE;
        if (!(in >> mode)) {
            mode = GPS_POSITION_MODE_STANDALONE;
        }
        Print(Format("set_position_mode %d",
                     gps.set_position_mode(static_cast<GpsPositionMode>(mode),
                                           static_cast<GpsPositionRecurrence>(recurrence),
                                           intervalMs, 0, 0)));
    } else if (call == "cleanup") {
        gps.cleanup();
        Print("cleanup");
    } else if (call == "delete_aiding") {
        unsigned flags = 0;
        in >> std::hex >> flags;
        if (in.fail()) {
            return false;
        }
        gps.delete_aiding_data(static_cast<GpsAidingData>(flags));
        Print(Format("delete_aiding %x", flags));
    } else if (call == "inject_location") {
        double latitude = 0.0;
        double longitude = 0.0;
        float accuracy = 0.0f;
        in >> latitude >> longitude >> accuracy;
        if (in.fail()) {
            return false;
        }
        Print(Format("inject_location %d", gps.inject_location(latitude, longitude, accuracy)));
    } else if (call == "set_server" && ext.agps != nullptr) {
        unsigned type = 0;
        std::string host;
        int port = 0;
        in >> type >> host >> port;
        if (in.fail()) {
            return false;
        }
        Print(Format("set_server %d",
                     ext.agps->set_server(static_cast<uint16_t>(type), host.c_str(), port)));
    } else if (call == "set_id" && ext.ril != nullptr) {
        unsigned type = 0;
        std::string id;
        in >> type >> id;
        if (in.fail()) {
            return false;
        }
        ext.ril->set_set_id(static_cast<uint16_t>(type), id.c_str());
        Print("set_id");
    } else if (call == "ref_cell" && ext.ril != nullptr) {
        unsigned type = 0;
        unsigned mcc = 0;
        unsigned mnc = 0;
        unsigned lac = 0;
        unsigned cid = 0;
        in >> type >> mcc >> mnc >> lac >> cid;
        if (in.fail()) {
            return false;
        }
        framework::AGpsRefLocation location{};
        location.type = static_cast<uint16_t>(type);
        location.u.cellID.type = static_cast<uint16_t>(type);
        location.u.cellID.mcc = static_cast<uint16_t>(mcc);
        location.u.cellID.mnc = static_cast<uint16_t>(mnc);
        location.u.cellID.lac = static_cast<uint16_t>(lac);
        location.u.cellID.cid = cid;
        ext.ril->set_ref_location(&location, sizeof(location));
        Print("ref_cell");
    } else if (call == "network_state" && ext.ril != nullptr) {
        int connected = 0;
        int type = 0;
        int roaming = 0;
        std::string extra;
        in >> connected >> type >> roaming >> extra;
        if (in.fail()) {
            return false;
        }
        ext.ril->update_network_state(connected, type, roaming, extra.c_str());
        Print("network_state");
    } else if (call == "ni_respond" && ext.ni != nullptr) {
        int id = 0;
        int response = 0;
        in >> id >> response;
        if (in.fail()) {
            return false;
        }
        ext.ni->respond(id, response);
        Print("ni_respond");
    } else if (call == "data_conn_open" && ext.agps != nullptr) {
        std::string apn;
        in >> apn;
        if (in.fail()) {
            return false;
        }
        Print(Format("data_conn_open %d", ext.agps->data_conn_open(apn.c_str())));
    } else if (call == "data_conn_closed" && ext.agps != nullptr) {
        Print(Format("data_conn_closed %d", ext.agps->data_conn_closed()));
    } else if (call == "data_conn_failed" && ext.agps != nullptr) {
        Print(Format("data_conn_failed %d", ext.agps->data_conn_failed()));
    } else if (call == "network_availability" && ext.ril != nullptr) {
        int available = 0;
        std::string apn;
        in >> available >> apn;
        if (in.fail()) {
            return false;
        }
        ext.ril->update_network_availability(available, apn.c_str());
        Print("network_availability");
    } else if (call == "ni_message" && ext.ril != nullptr) {
        std::string hex;
        in >> hex;
        std::vector<uint8_t> bytes;
        if (in.fail() || !FromHex(hex, &bytes)) {
            return false;
        }
        ext.ril->ni_message(bytes.data(), bytes.size());
        Print("ni_message");
    } else if (call == "xtra_data" && ext.xtra != nullptr) {
        std::string hex;
        in >> hex;
        std::vector<uint8_t> bytes;
        if (in.fail() || !FromHex(hex, &bytes)) {
            return false;
        }
        Print(
            Format("xtra_data %d", ext.xtra->inject_xtra_data(reinterpret_cast<char*>(bytes.data()),
                                                              static_cast<int>(bytes.size()))));
    } else if (call == "extension" || call == "sync_extension") {
        int id = 0;
        std::string hex;
        int timeoutMs = 0;
        in >> id >> hex;
        if (call == "sync_extension") {
            in >> timeoutMs;
        }
        std::vector<uint8_t> bytes;
        if (in.fail() || !FromHex(hex, &bytes)) {
            return false;
        }
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        if (call == "extension") {
            Print(Format("extension %d", SendExtension(id, bytes.data(), size)));
        } else {
            uint8_t answer[256];
            Print(Format("sync_extension %d", SendSyncExtension(id, bytes.data(), size, answer,
                                                                sizeof(answer), timeoutMs)));
        }
    } else if (call == "internal_state" && ext.debug != nullptr) {
        char state[4096];
        const size_t length = ext.debug->get_internal_state(state, sizeof(state));
        Print(Format("internal_state %zu", length));
    } else {
        return false;
    }
    return true;
}

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
    long long injectMs = -1;
    int injectUncertaintyMs = 0;
    if (argc == 4 && strcmp(argv[2], "--inject-time") == 0) {
        if (sscanf(argv[3], "%lld,%d", &injectMs, &injectUncertaintyMs) != 2 || injectMs < 0 ||
            injectUncertaintyMs < 0) {
            fprintf(stderr, "--inject-time wants UTC_MS,UNCERTAINTY_MS\n");
            return 2;
        }
    } else if (argc != 2) {
        fprintf(
            stderr,
            "usage: gps_module_test_client MODULE_PATH [--inject-time UTC_MS,UNCERTAINTY_MS]\n");
        return 2;
    }
    // The framework's time reference is the elapsed time since boot.
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const int64_t startedAtMs = static_cast<int64_t>(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
    // As in the framework's process, a write into a pipe whose reader has
    // gone fails instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    auto* module = static_cast<framework::hw_module_t*>(dlsym(library, "HMI"));
    g_send = reinterpret_cast<SendFn>(dlsym(library, "_ZN7velmora23SendGpsExtensionMessageEiPKvj"));
    g_sendSync = reinterpret_cast<SendSyncFn>(
        dlsym(library, "_ZN7velmora27SendSyncGpsExtensionMessageEiPKvjPvji"));
    framework::hw_device_t* device = nullptr;
    if (module == nullptr || module->methods->open(module, "gps", &device) != 0 ||
        device == nullptr) {
        fprintf(stderr, "the module has no gps device\n");
        return 1;
    }
    auto* gps_device = reinterpret_cast<framework::gps_device_t*>(device);
    const framework::GpsInterface* gps = gps_device->get_gps_interface(gps_device);
    if (gps == nullptr) {
        fprintf(stderr, "the module has no GPS interface\n");
        return 1;
    }
    static framework::GpsCallbacks callbacks{};
    callbacks.size = sizeof(callbacks);
    callbacks.location_cb = &OnLocation;
    callbacks.status_cb = &OnStatus;
    callbacks.sv_status_cb = &OnSvStatus;
    callbacks.nmea_cb = &OnNmea;
    callbacks.set_capabilities_cb = &OnCapabilities;
    callbacks.acquire_wakelock_cb = &OnWakeLock;
    callbacks.release_wakelock_cb = &OnWakeLock;
    callbacks.create_thread_cb = &CreateThread;
    if (gps->init(&callbacks) != 0) {
        fprintf(stderr, "init failed\n");
        return 1;
    }
    // The module keeps the mode and the start and replays them once the
    // daemon's pipes are there, so both may come before the daemon runs.
    gps->set_position_mode(GPS_POSITION_MODE_STANDALONE, GPS_POSITION_RECURRENCE_PERIODIC, 1000, 0,
                           0);
    const int started = gps->start();
    Print(Format("started %d", started));
    // The injection waits for the daemon's pipes, which the start brings.
    if (injectMs >= 0) {
        Print(
            Format("inject_time %d", gps->inject_time(injectMs, startedAtMs, injectUncertaintyMs)));
    }

    const Extensions extensions = TakeExtensions(*gps);

    // Each input line is one framework call; the end of the input ends the
    // process, which closes the module's pipe.
    char buffer[256];
    std::string pending;
    bool running = true;
    while (g_stop == 0) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, 100);
        if (ready <= 0) {
            continue;
        }
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && !RunCommand(*gps, extensions, line, running)) {
                Print("unknown " + line);
            }
        }
    }
    if (running) {
        gps->stop();
    }
    // The module's IPC thread runs until the process ends.
    fflush(stdout);
    FlushCoverage(library);
    _exit(0);
}
