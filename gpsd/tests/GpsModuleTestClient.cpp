// The phone's location framework as the daemon meets it: a process that
// loads the platform GPS module, starts periodic positioning and prints each
// callback it gets as one line on standard output; a "stop" line on its
// standard input stops positioning, the end of its input ends it.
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
#include <string>
#include <thread>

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

    // A "stop" line stops positioning as the framework does; the end of the
    // input ends the process, which closes the module's pipe.
    char buffer[64];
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
        if (running && std::string(buffer, static_cast<size_t>(got)).find("stop") == 0) {
            Print(Format("stop %d", gps->stop()));
            running = false;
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
