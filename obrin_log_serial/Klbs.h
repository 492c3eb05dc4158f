#pragma once

#include <atomic>
#include <cstdint>

#include "obrin_log_serial/KlTgtDb.h"
#include "obrin_log_serial/KlZomDaemon.h"
#include "obrin_log_serial/KlbsArgData.h"
#include "obrin_log_serial/KluSendMessages.h"
#include "obrin_log_serial/PvQrxLogSerialInstance.h"
#include "obrin_log_serial/PvZolRead.h"
#include "obrin_log_serial/common/KcAtCrash.h"
#include "obrin_log_serial/common/KcDeviceDetect.h"
#include "obrin_log_serial/common/KcSocket.h"
#include "obrin_log_serial/common/KcThread.h"

class Klbs;

// Plain mode's one downstream TCP client: what it sends goes to the modem,
// but only after the modem has been initialised.
class KlsSocketStream {
  public:
    using InputCallback = void (*)(const uint8_t* data, uint32_t length, void* user);

    ~KlsSocketStream() { Close(); }
    bool OpenSocket(int listening, uint32_t port, InputCallback callback, void* user);
    void Release() { m_release.Post(); }
    void Close();
    // Sends all of `data` to the client; a client that takes no more is
    // dropped with a line on stderr. Without a client nothing is sent and
    // nothing said. Returns the bytes sent, or the failed send's result when
    // none were.
    int Write(const uint8_t* data, uint32_t length);
    const KcAString& GetLastError() const { return m_lastError; }

  private:
    static void ReadThread(KcThread* thread, void* user);

    std::atomic<bool> m_open{false};
    KcSocket m_socket;
    InputCallback m_callback = nullptr;
    void* m_user = nullptr;
    KcThread m_thread;
    KcSema m_release;
    KcAString m_lastError;
};

// The messages to the modem, written to the log port.
class KlbsSendMessages : public KluSendMessages {
  public:
    explicit KlbsSendMessages(PvQrxLogSerialInstance& transport) : m_transport(transport) {}
    bool SendMsg(uint32_t processor, const uint8_t* data, uint32_t length) override;

  private:
    PvQrxLogSerialInstance& m_transport;
};

// Daemon mode on the serial transport and the modem messages.
class KlSerialZomDaemon : public KlZomDaemon {
  public:
    explicit KlSerialZomDaemon(Klbs& owner) : m_owner(owner) {}
    ~KlSerialZomDaemon() override { Shutdown(); }
    void ClosePort() override;
    bool OpenPort() override;
    bool SendPort(const uint8_t* data, uint32_t length) override;
    bool InitialiseTarget() override;
    void SocketClientDisconnect() override;
    void OnNewLogSegment() override;

  private:
    Klbs& m_owner;
};

// Retrieval of a crashed modem's dump over its AT port, run on a port failure
// when the crash check is enabled.
class KlsCrashCheck {
  public:
    virtual ~KlsCrashCheck() = default;
    virtual bool CheckForCrash(const KcInterfaceInfo& crash_port, const KcAString& base_name) = 0;
};

// The check over the modem's AT port, followed by naming, decoding and
// packing what it retrieved; a shutdown abandons it.
class KlbsCrashCheck : public KlsCrashCheck {
  public:
    explicit KlbsCrashCheck(const std::atomic<bool>& finished) : m_finished(finished) {}
    bool CheckForCrash(const KcInterfaceInfo& crash_port, const KcAString& base_name) override;

  private:
    const std::atomic<bool>& m_finished;
};

// All run-time state of the program.
class Klbs {
  public:
    static constexpr uint32_t kScriptBufferSize = 14000;
    static constexpr uint32_t kSendsSettleMs = 600;
    static constexpr uint32_t kPortFailureExitCode = 50;
    static constexpr uint32_t kExtractionTimeoutExitCode = 51;

    Klbs();
    ~Klbs();
    Klbs(const Klbs&) = delete;
    Klbs& operator=(const Klbs&) = delete;

    int Main(int argc, char** argv);

    // Starts the shutdown with an exit code; the first request wins. Safe
    // from any thread.
    void RequestShutdown(int exit_code);
    // From the signal handler: only records the signal.
    void SignalFromHandler(int signal_number);

    bool InitialiseTarget();
    void OnPortFailure();
    void SendToPort(const uint8_t* data, uint32_t length);
    void SetCrashCheck(KlsCrashCheck* check) { m_crashCheck = check; }
    // Gives the retrieved files their names beside the base name, decodes
    // the crash information and packs it into the modem's crash archive.
    static void ProcessTargetCrashResponse(const KcAtCrash::Response& response,
                                           const KcAString& base_name);

    KlbsArgData m_options;
    KlsSocketStream m_socketStream;
    PvQrxLogSerialInstance m_serial;
    PvZolSyncCheck m_scriptSync{{kZolSyncCurrent, 0xffffffffu}};
    PvZolReadFile m_scriptReader;
    PvZolRecordTag* m_scriptRecord = nullptr;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_exitDone{false};
    bool m_showStatus = false;
    std::atomic<uint32_t> m_lastDownstreamTick{0};
    uint32_t m_lastStatusTick = 0;
    uint64_t m_previousReceived = 0;
    uint64_t m_previousSent = 0;
    KlSerialZomDaemon m_daemon;
    KlTgtDb m_tgtDb;
    KcDeviceDetect m_detect;
    KcInterfaceInfo m_crashPort;
    KlbsSendMessages m_sender;
    KlbsCrashCheck m_atCrashCheck{m_finished};

  private:
    void PrintStatus();
    void RunShutdownSequence(int exit_code);
    void StartPortOrExit();
    static void CloseChannelThread(KcThread* thread, void* user);

    std::atomic<int> m_exitCode{0};
    std::atomic<int> m_pendingSignal{0};
    KcSema m_wake;
    KcThread m_closeChannelThread;
    KlsCrashCheck* m_crashCheck = &m_atCrashCheck;
};

// The program's entry, returning its exit code.
int KlbsMain(int argc, char** argv);
