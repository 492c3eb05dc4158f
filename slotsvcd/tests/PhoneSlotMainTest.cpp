#include "slotsvcd/PhoneSlotMain.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Properties.h"
#include "platform/binder/ServiceManager.h"
#include "platform/initsvc/InitServiceControl.h"
#include "slotsvcd/PhoneSlotService.h"
#include "slotsvcd/SlotClock.h"
#include "slotsvcd/tests/ModemRig.h"

namespace slotsvcd {
namespace {

using namespace std::chrono_literals;
using platform::binder::Parcel;
using platform::initsvc::InitServiceStandIn;
using testing::LogCapture;

// Records, in order, the names of the properties written below the root.
class PropertyRecorder {
  public:
    // The directory has to exist before it can be watched, and the watch is set before the thread
    // starts. Names written after the constructor returns are therefore queued by the kernel even
    // if the thread has not run yet.
    explicit PropertyRecorder(const std::string& directory) {
        std::filesystem::create_directories(directory);
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Watching for renames into the directory records a property when its finished file is
        // moved into place. Creating or filling a temporary file leaves no entry.
        inotify_add_watch(m_fd, directory.c_str(), IN_MOVED_TO);
        m_thread = std::thread([this] { Run(); });
    }
    ~PropertyRecorder() {
        // The thread must have ended before the descriptor is closed, otherwise it could poll a
        // closed or reused number. The poll timeout bounds this join to about 10 ms.
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    std::vector<std::string> Names() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_names;
    }

  private:
    void Run() {
        // The kernel places event structures straight into this buffer, so it needs their
        // alignment for the cast below.
        alignas(inotify_event) char buffer[4096];
        while (!m_stop) {
            pollfd pfd{m_fd, POLLIN, 0};
            // The short timeout is what lets the loop notice m_stop when no property is written.
            // Errors and timeouts both go back to that check.
            if (poll(&pfd, 1, 10) <= 0) {
                continue;
            }
            ssize_t n = read(m_fd, buffer, sizeof(buffer));
            // One read can return several events of different lengths. A failed read gives a
            // negative n and skips the loop.
            for (ssize_t at = 0; n > 0 && at < n;) {
                auto* event = reinterpret_cast<inotify_event*>(buffer + at);
                if (event->len > 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_names.emplace_back(event->name);
                }
                // The length in the event already includes the padding after the name, so this
                // lands exactly on the next event.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_names;
};

// The condition is tested before the deadline, so it runs at least once even with a zero timeout.
// The timeout is real time, not the accelerated time of the clock under test. On false, the caller
// decides whether that is a failure.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Asks for the service's call counter over binder. A failed transaction gives -100, which cannot
// be mistaken for the small positive counts the tests expect.
int NextCallCount(const std::shared_ptr<platform::binder::IBinder>& service) {
    Parcel data;
    data.writeInterfaceToken(kInterfaceDescriptor);
    Parcel reply;
    if (service->transact(NEXT_CALL_COUNT, data, &reply) != platform::binder::OK) {
        return -100;
    }
    // The reply has to be rewound before its first value is read.
    reply.setDataPosition(0);
    return reply.readInt32();
}

// Runs the start-up on a thread of its own, with time fifty times faster,
// and stops its binder pool at the end.
class MainRun {
  public:
    explicit MainRun(int64_t speedup = 50)
        : m_clock(speedup), m_context(m_clock), m_devices(m_clock) {
        // Started in the constructor body, when all members, including m_attempts declared before
        // it, are already initialised. The thread uses them by reference, so the object must
        // outlive it, which the join in the destructor ensures.
        m_thread = std::thread([this] { PhoneSlotMain(m_context, m_devices, &m_attempts); });
    }
    ~MainRun() {
        // Both the pool thread and the start-up thread must serve before the
        // pool can be stopped for good.
        WaitUntil([] { return platform::binder::ProcessState::self().servingThreads() == 2; }, 60s);
        // The start-up thread ends up serving binder calls, so it returns, and the join can
        // finish, after this shutdown.
        platform::binder::ProcessState::self().shutdown();
        m_thread.join();
    }
    int attempts() const { return m_attempts; }
    SlotContext& context() { return m_context; }

  private:
    SteppedClock m_clock;
    SlotContext m_context;
    ModemControl m_devices;
    int m_attempts = 0;  // read only after the start-up has logged its end
    std::thread m_thread;
};

// No modem devices exist under this root, so detection fails. The start-up must still register the
// service, set the properties and bring the radio daemons back.
TEST(PhoneSlotMain, fixes_properties_and_restarts_the_radio_daemons_when_detection_fails) {
    LogCapture log;
    testsupport::PlatformRootDir root;
    root.MakeDirs("dev/binder");
    InitServiceStandIn init(
        {{{"ril-daemon", "running"}, {"ril-daemon2", "stopped"}, {"gsm_mux", "running"}}, 0ms});
    init.Start();
    PropertyRecorder recorder(root.Sub("data/property"));
    {
        MainRun run;
        // Six requests are two stops for the daemons that were running and four starts.
        ASSERT_TRUE(init.WaitForRequests(6, 60s));
        ASSERT_TRUE(
            WaitUntil([&] { return log.Contains("[check_card]: PhoneSlotMain() --"); }, 60s));
        EXPECT_EQ(run.attempts(), 1);
        auto service = platform::binder::defaultServiceManager()->getService(kServiceName);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(NextCallCount(service), 1);
        // With detection failed, the record keeps its "not detected" type.
        EXPECT_EQ(run.context().slots[0].card_type, kCardNotDetected);
    }
    EXPECT_TRUE(log.Contains("[check_card]: checkSlotCards exit, error."));
    EXPECT_TRUE(log.Contains("[check_card]: init successfully"));
    // ril-daemon2 was already stopped and gsm_mux2 is unknown to init, so neither gets a stop
    // request, yet both are started.
    EXPECT_EQ(init.Requests(),
              (std::vector<std::string>{"stop ril-daemon", "stop gsm_mux", "start ril-daemon",
                                        "start ril-daemon2", "start gsm_mux", "start gsm_mux2"}));

    std::vector<std::string> written;
    for (const std::string& name : recorder.Names()) {
        // The status properties change when init handles a request, so their place among the other
        // writes depends on timing. Without them the order is fixed.
        if (name.rfind("init.svc.", 0) != 0) {
            written.push_back(name);
        }
    }
    // Repeated names count: two ctl.stop and four ctl.start entries match the six requests above.
    // The rename events carry distinct cookies, so inotify does not merge neighbouring ones with
    // the same name.
    EXPECT_EQ(written, (std::vector<std::string>{
                           "rild.libpath", "rild.libpath.2", "persist.comm.type",
                           "persist.dsds.enabled", "persist.radio.apm_sim_not_pwdn", "ctl.stop",
                           "ctl.stop", "ctl.start", "ctl.start", "ctl.start", "ctl.start"}));
    EXPECT_EQ(platform::PropertyGet("rild.libpath"), "/system/lib/libcdma_evdo_ril.so");
    EXPECT_EQ(platform::PropertyGet("rild.libpath.2"), "/system/lib/libtd_ril.so");
    EXPECT_EQ(platform::PropertyGet("persist.comm.type"), "0");
    EXPECT_EQ(platform::PropertyGet("persist.dsds.enabled"), "false");
    EXPECT_EQ(platform::PropertyGet("persist.radio.apm_sim_not_pwdn"), "1");
    for (const char* service : kRadioServices) {
        EXPECT_EQ(platform::PropertyGet(std::string("init.svc.") + service), "running") << service;
    }
}

TEST(PhoneSlotMain, detects_with_the_radio_daemons_down_and_reports_the_physical_slot) {
    LogCapture log;
    testing::SlotRig rig;
    rig.root.MakeDirs("dev/binder");
    testing::SlotCard sim;
    // A ready card with its ICCID and IMSI, as the CDMA modem reports it. The IMSI at the end is
    // the one read back over binder below.
    sim.cdma_line = "+CARDTYPE: 2,READY,0,0,0,0,89860012345678901234,,460001234567890";
    rig.SetCard(0, sim);
    InitServiceStandIn init({{{"ril-daemon", "running"}, {"gsm_mux", "running"}}, 0ms});
    init.Start();
    std::mutex seen_mutex;
    std::string seen_during_detection;
    // The hook runs on the thread that writes the line, so the properties are read at the very
    // moment detection begins and before it can go on. Reading them from the test thread later
    // would show the restarted daemons.
    log.OnLine([&](const std::string& line) {
        if (line.find("[check_card]: enter checkSlotCards ++.") != std::string::npos) {
            std::lock_guard<std::mutex> lock(seen_mutex);
            seen_during_detection = platform::PropertyGet("init.svc.ril-daemon") + "," +
                                    platform::PropertyGet("init.svc.gsm_mux");
        }
    });
    MainRun run(10);
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("[check_card]: PhoneSlotMain() --"); }, 60s));
    // The hook refers to locals that are destroyed before log, so it is removed once its result is
    // in.
    log.OnLine(nullptr);
    {
        std::lock_guard<std::mutex> lock(seen_mutex);
        EXPECT_EQ(seen_during_detection, "stopped,stopped");
    }
    EXPECT_FALSE(log.Contains("checkSlotCards exit, error."));
    // The SIM in slot 0 makes detection leave the switch in this mode, which is why slot 0 is
    // reported as physical slot 2 below.
    EXPECT_EQ(rig.hardware.Mode(), kModeCdmaOnSlot1);
    auto service = platform::binder::defaultServiceManager()->getService(kServiceName);
    ASSERT_NE(service, nullptr);
    Parcel data;
    data.writeInterfaceToken(kInterfaceDescriptor);
    data.writeInt32(0);
    Parcel reply;
    ASSERT_EQ(service->transact(GET_CARD_INFO_BY_SLOT_ID, data, &reply), platform::binder::OK);
    reply.setDataPosition(0);
    // Values come in a fixed order, so the ones that are not checked must still be read to reach
    // the next.
    EXPECT_EQ(reply.readInt32(), kCardInfoItems);
    EXPECT_EQ(reply.readInt32(), 1);  // scanned
    EXPECT_EQ(reply.readInt32(), 1);  // updated
    EXPECT_EQ(reply.readInt32(), 2);  // physical slot of slot 0 in mode 1
    EXPECT_EQ(reply.readInt32(), kCardSim);
    EXPECT_EQ(reply.readInt32(), kStatusReady);
    // Skips the ICCID and the CDMA IMSI to reach the GSM IMSI.
    reply.readString16();
    reply.readString16();
    EXPECT_EQ(reply.readString16(), u"460001234567890");
    for (const char* name : {"ril-daemon", "gsm_mux"}) {
        EXPECT_EQ(platform::PropertyGet(std::string("init.svc.") + name), "running") << name;
    }
}

// A stepped clock that lets init's stand-in take the expected requests before
// time moves on, so that "stops at once" means the first check however busy
// the machine is.
class InitPacedClock : public SteppedClock {
  public:
    InitPacedClock(const InitServiceStandIn& init, size_t requests)
        : SteppedClock(50), m_init(init), m_requests(requests) {}
    // Waits in real time for init to take the request, then advances the stepped time. With zero
    // expected requests it goes straight on, since waiting for a request that will not come would
    // prove nothing.
    void SleepMs(int64_t ms) override {
        if (m_requests > 0) {
            m_init.WaitForRequests(m_requests, 10s);
        }
        SteppedClock::SleepMs(ms);
    }

  private:
    const InitServiceStandIn& m_init;
    size_t m_requests;
};

// Checks how long the wait lasts in stepped time. A service that stops at once costs one step of
// 1000 ms, because its state is looked at again after the first sleep. One that stays running is
// given up after 3000 ms. A stopped or unknown service costs no time and no request.
TEST(PhoneSlotMain, a_stopped_service_is_waited_for_only_while_running) {
    struct Case {
        const char* name;
        const char* state;  // nullptr: init does not know the service
        bool init_running;
        int64_t waited_ms;
        size_t requests;
    } cases[] = {
        {"running, stops at once", "running", true, 1000, 1},
        {"already stopped", "stopped", true, 0, 0},
        {"unknown", nullptr, true, 0, 0},
        {"running, never stops", "running", false, 3000, 0},
    };
    for (const Case& c : cases) {
        testsupport::PlatformRootDir root;
        // Leaving the property unset is how a service unknown to init is represented.
        if (c.state != nullptr) {
            platform::PropertySet("init.svc.gsm_mux", c.state);
        }
        InitServiceStandIn init({{}, 0ms});
        if (c.init_running) {
            init.Start();
        }
        InitPacedClock clock(init, c.requests);
        SlotContext context(clock);
        int64_t start = clock.NowMs();
        assureProcessStopped(context, "gsm_mux");
        // The comparison is exact, so one sleep too many or too few fails the case.
        EXPECT_EQ(clock.NowMs() - start, c.waited_ms) << c.name;
        init.Stop();
        EXPECT_EQ(init.Requests().size(), c.requests) << c.name;
        if (!c.init_running) {
            // With nobody serving init, the request is still visible as the property's value,
            // which shows that the stop was asked for although no request was counted.
            EXPECT_EQ(platform::PropertyGet("ctl.stop"), "gsm_mux") << c.name;
        }
    }
}

TEST(PhoneSlotMain, registration_is_retried_until_the_service_is_found) {
    LogCapture log;
    testsupport::PlatformRootDir root;
    // Something else holds the name until the first attempt has failed.
    root.WriteFile("dev/binder/nativePhoneSlot", "taken");
    std::atomic<bool> released{false};
    log.OnLine([&](const std::string& line) {
        // The exchange is evaluated after the text matches, so unrelated lines do not use up the
        // single removal. The second attempt logs the same text after registering, and by then the
        // name belongs to the service and must stay.
        if (line.find("PhoneSlotService::instantiate, rt =") != std::string::npos &&
            !released.exchange(true)) {
            std::filesystem::remove(root.Sub("dev/binder/nativePhoneSlot"));
        }
    });
    {
        MainRun run;
        ASSERT_TRUE(
            WaitUntil([&] { return log.Contains("[check_card]: PhoneSlotMain() --"); }, 60s));
        EXPECT_EQ(run.attempts(), 2);
    }
    log.OnLine(nullptr);
    // -17 is the negated EEXIST: the name was already taken.
    EXPECT_TRUE(log.Contains("[check_card]: PhoneSlotService::instantiate, rt = -17."));
    EXPECT_TRUE(log.Contains("[check_card]: PhoneSlotService::instantiate, rt = 0."));
    EXPECT_TRUE(log.Contains("add nativePhoneSlot service number= 2."));
}

// Without the dev/binder directory there is no service manager. The start-up must not hang on
// that: it makes ten attempts, each logged with -1, and still reaches its end.
TEST(PhoneSlotMain, without_service_manager_registration_gives_up_after_10_attempts) {
    LogCapture log;
    testsupport::PlatformRootDir root;
    {
        MainRun run;
        ASSERT_TRUE(
            WaitUntil([&] { return log.Contains("[check_card]: PhoneSlotMain() --"); }, 60s));
        EXPECT_EQ(run.attempts(), 10);
    }
    EXPECT_TRUE(log.Contains("defaultServiceManager() == null"));
    EXPECT_EQ(log.Count("[check_card]: PhoneSlotService::instantiate, rt = -1."), 10u);
}

TEST(SlotsvcdProgram, starts_restarts_the_radio_daemons_and_serves_binder) {
    testsupport::PlatformRootDir root;
    root.MakeDirs("dev/binder");
    InitServiceStandIn init({{{"ril-daemon", "running"}}, 0ms});
    init.Start();
    // Until exec, the child makes only plain system calls, because a lock held by another thread
    // at the fork would stay locked in the child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
        }
        execl(SLOTSVCD_PROGRAM, "slotsvcd", static_cast<char*>(nullptr));
        // Reached when exec fails. _exit keeps the child from running the test program's own exit
        // handlers.
        _exit(127);
    }
    std::shared_ptr<platform::binder::IBinder> service;
    bool found = WaitUntil(
        [&] {
            // Before the program has registered, the lookup gives null, so this also serves as the
            // wait for its start.
            service = platform::binder::defaultServiceManager()->getService(kServiceName);
            return service != nullptr;
        },
        60s);
    EXPECT_TRUE(found);
    if (found) {
        // Counts of 1 and then 2 show that one process keeps its state between transactions.
        EXPECT_EQ(NextCallCount(service), 1);
        EXPECT_EQ(NextCallCount(service), 2);
        Parcel data;
        data.writeInterfaceToken(kInterfaceDescriptor);
        data.writeInt32(0);
        Parcel reply;
        ASSERT_EQ(service->transact(GET_CARD_INFO_BY_SLOT_ID, data, &reply), platform::binder::OK);
        reply.setDataPosition(0);
        EXPECT_EQ(reply.readInt32(), kCardInfoItems);
        // Skips the scanned and updated flags and the physical slot.
        reply.readInt32();
        reply.readInt32();
        reply.readInt32();
        EXPECT_EQ(reply.readInt32(), kCardNotDetected);
    }
    // The service can be found before the daemons are restarted, so the requests need their own
    // wait: one stop and four starts.
    EXPECT_TRUE(init.WaitForRequests(5, 30s));
    EXPECT_EQ(init.Requests(),
              (std::vector<std::string>{"stop ril-daemon", "start ril-daemon", "start ril-daemon2",
                                        "start gsm_mux", "start gsm_mux2"}));
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // Death by signal shows the program was still serving and had not exited by itself. The
    // waitpid before it also reaps the child.
    EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace
}  // namespace slotsvcd
