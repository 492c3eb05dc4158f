/*
 * Runs the program: it parses the options, sets up the serial port for one of four modes (port
 * check, database extraction, daemon or plain logging) and stays in a loop until something asks it
 * to end. Received data arrives in a callback chosen by the mode, which feeds the socket client,
 * the daemon's files or the database extraction. Signals, port failures, timeouts and a finished
 * extraction all end in RequestShutdown, whose first exit code stands. The main thread then runs
 * the shutdown sequence, and the destructor ends the remaining threads.
 */
#include "obrin_log_serial/Klbs.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "obrin_log_serial/common/KcFileUtil.h"
#include "obrin_log_serial/common/KcTime.h"
#include "obrin_log_serial/common/KcUdev.h"

namespace {

constexpr int kSocketReceiveBuffer = 16384;
constexpr int kSocketSendBuffer = 262144;
constexpr uint32_t kSocketReadSize = 1024;
constexpr uint32_t kCloseChannelWaitMs = 300;
constexpr uint32_t kSendsPollMs = 200;
constexpr uint32_t kStatusIntervalMs = 1000;
// A reader thread woken by its socket's shutdown ends at once; this bounds
// the wait should it not.
constexpr uint32_t kReaderEndWaitMs = 5000;

// A signal handler gets no user pointer, so it finds the running instance here. Main sets it
// before the handlers are installed, and the destructor clears it.
Klbs* ilbs = nullptr;

// Does no more than store the number and wake the main loop; the shutdown itself runs on the main
// thread.
void SignalHandler(int signal_number) {
    if (ilbs != nullptr && (signal_number == SIGINT || signal_number == SIGTERM)) {
        ilbs->SignalFromHandler(signal_number);
    }
}

bool KlsOpenPort(Klbs& klbs) {
    return klbs.m_serial.Start();
}

void KlsClosePort(Klbs& klbs) {
    klbs.m_serial.Stop();
}

// Serves plain logging, where the output path is given to the serial object's Configure, so only
// the socket client is fed here.
void KlbsRxDataCallback(uint8_t, const uint8_t* data, uint32_t length, void* user) {
    static_cast<Klbs*>(user)->m_socketStream.Write(data, length);
}

void KlbsRxDaemonDataCallback(uint8_t, const uint8_t* data, uint32_t length, void* user) {
    static_cast<Klbs*>(user)->m_daemon.NewLogData(data, length);
}

// The errno of a failed database write becomes the exit code, so a caller sees the failure
// although the extraction reached its end. Blocks that arrive after the end only repeat the
// request, which changes nothing.
void KlbsRxTgtDbDataCallback(uint8_t, const uint8_t* data, uint32_t length, void* user) {
    auto* klbs = static_cast<Klbs*>(user);
    klbs->m_tgtDb.OnNewData(data, length);
    if (klbs->m_tgtDb.IsFinished()) {
        if (int write_errno = klbs->m_tgtDb.GetWriteErrno(); write_errno != 0) {
            fprintf(stderr, "Error %d: %s\n", write_errno, klbs->m_tgtDb.GetLastError().c_str());
            klbs->RequestShutdown(write_errno);
            return;
        }
        if (noisiness > 1) {
            fprintf(stderr, "Target database extraction finished. ");
        }
        klbs->RequestShutdown(0);
    }
}

// Goes through SendToPort and not straight to the port, because the shutdown waits on the time
// noted there.
void KlbsDownStreamSocketInputCallback(const uint8_t* data, uint32_t length, void* user) {
    static_cast<Klbs*>(user)->SendToPort(data, length);
}

void KlsRxPortFailCallback(uint8_t, void* user) {
    static_cast<Klbs*>(user)->OnPortFailure();
}

}  // namespace

// Blocks until a client connects. The read thread is started here but held at a semaphore until
// Release, so client input cannot reach the modem before InitialiseTarget has sent its own
// messages.
bool KlsSocketStream::OpenSocket(int listening, uint32_t port, InputCallback callback, void* user) {
    m_lastError.clear();
    if (callback == nullptr) {
        m_lastError = "No socket input stream callback function provided.";
        return false;
    }
    if (!m_socket.OpenServer(listening, kSocketReceiveBuffer, kSocketSendBuffer)) {
        m_lastError.Printf("Failed to open the down stream socket %d.", static_cast<int>(port));
        return false;
    }
    m_callback = callback;
    m_user = user;
    m_release.Create(0);
    // Set before the thread starts, since the thread tests it after its release and Close does
    // nothing without it, even in the failure path below.
    m_open = true;
    if (!m_thread.Create(ReadThread, this) || !m_thread.WaitForThreadStart(KcThread::kInfinite)) {
        m_lastError.Printf("Failed to start thread to read from the down stream socket %d.",
                           static_cast<int>(port));
        Close();
        return false;
    }
    return true;
}

void KlsSocketStream::ReadThread(KcThread*, void* user) {
    auto* stream = static_cast<KlsSocketStream*>(user);
    stream->m_release.Wait();
    // Close also posts the semaphore, with the flag already cleared, so a thread that was never
    // released ends without reading.
    if (!stream->m_open.load()) {
        return;
    }
    uint8_t buffer[kSocketReadSize];
    int n;
    while ((n = stream->m_socket.Read(buffer, sizeof(buffer))) > 0) {
        stream->m_callback(buffer, static_cast<uint32_t>(n), stream->m_user);
    }
    if (noisiness > 4) {
        fprintf(stderr, "Socket read failed, exiting read thread (%d, %d).\n", n, errno);
    }
    stream->m_socket.Close();
}

// Returns the full length, or after a failure the bytes sent so far, or the failing result when
// nothing was sent. For 3000 bytes with a first send of 1000, the second round starts at offset
// 1000 with 2000 left.
int KlsSocketStream::Write(const uint8_t* data, uint32_t length) {
    // A send cut short (by a signal, or a full buffer) is carried on; the log
    // stream must reach the client whole or not at all.
    uint32_t sent = 0;
    while (sent < length) {
        // The socket takes its length as an int, so a larger remainder is sent in several pieces.
        const uint32_t piece = std::min<uint32_t>(length - sent, INT_MAX);
        const int n = m_socket.Write(data + sent, static_cast<int>(piece));
        if (n <= 0) {
            // Saved before the calls below can change it.
            const int error = errno;
            // A socket that is already closed fails quietly, so a client that has left does not
            // cause a message for each block.
            if (m_socket.IsOpen()) {
                fprintf(stderr,
                        "Dropping the socket client: send failed after %u of %u bytes (%d).\n",
                        sent, length, error);
                m_socket.Close();
            }
            return sent > 0 ? static_cast<int>(sent) : n;
        }
        sent += static_cast<uint32_t>(n);
    }
    return static_cast<int>(sent);
}

// The shutdown sequence and the destructor both call this, and the exchange lets only the first
// call through. The post frees a thread still waiting for its release and the socket close ends a
// blocking read; the semaphore goes last because the thread may be waiting on it.
void KlsSocketStream::Close() {
    if (!m_open.exchange(false)) {
        return;
    }
    m_release.Post();
    m_socket.Close();
    m_thread.WaitForThreadFinish(kReaderEndWaitMs);
    m_release.Destroy();
}

// The message id is not needed for sending, as the data is already encoded.
bool KlbsSendMessages::SendMsg(uint32_t, const uint8_t* data, uint32_t length) {
    return m_transport.Send(data, length);
}

void KlSerialZomDaemon::ClosePort() {
    KlsClosePort(m_owner);
}

bool KlSerialZomDaemon::OpenPort() {
    return KlsOpenPort(m_owner);
}

bool KlSerialZomDaemon::SendPort(const uint8_t* data, uint32_t length) {
    return m_owner.m_serial.Send(data, length);
}

bool KlSerialZomDaemon::InitialiseTarget() {
    return m_owner.InitialiseTarget();
}

// When the port is down there is nothing to send: InitialiseTarget opens the channel again after
// the reconnect.
void KlSerialZomDaemon::SocketClientDisconnect() {
    if (!m_owner.m_serial.IsRunning()) {
        return;
    }
    if (noisiness > 4) {
        fprintf(stderr, "Sending OS_LOG_CHANNEL_OPEN message to target.\n");
    }
    m_owner.m_sender.SendOpenChannel();
}

// Called from within NewLogData when a segment file has been opened, so it runs on the thread that
// delivers the data.
void KlSerialZomDaemon::OnNewLogSegment() {
    m_owner.m_sender.SendHostTime();
}

Klbs::Klbs() : m_daemon(*this), m_sender(m_serial) {
    m_wake.Create(0);
}

Klbs::~Klbs() {
    // The threads that use the other members end first: the daemon's, then
    // the serial reader, then the downstream reader.
    m_daemon.EndConnectThread();
    m_serial.Stop();
    m_daemon.Shutdown();
    m_serial.Stop();
    m_socketStream.Close();
    // The shutdown sequence waits only briefly for this thread, which still uses the message
    // sender, so it must be finished before the members go.
    m_closeChannelThread.WaitForThreadFinish(kReaderEndWaitMs);
    m_scriptReader.Close();
    PvZolRecordTag::Destroy(m_scriptRecord);
    m_tgtDb.Close();
    if (ilbs == this) {
        ilbs = nullptr;
    }
}

void Klbs::SignalFromHandler(int signal_number) {
    m_pendingSignal = signal_number;
    m_wake.Post();
}

// May be called from several threads and more than once. If an extraction finishes with 0 and the
// port fails afterwards, the exit code stays 0.
void Klbs::RequestShutdown(int exit_code) {
    if (!m_finished.exchange(true)) {
        m_exitCode = exit_code;
    }
    m_wake.Post();
}

void Klbs::SendToPort(const uint8_t* data, uint32_t length) {
    m_serial.Send(data, length);
    m_lastDownstreamTick = KcTime::GetMsTickTime();
}

// Runs after each opening of the port, in daemon mode on the connect thread and so again after
// every reconnect. The channel is closed first, and then either the database is requested or
// logging is started.
bool Klbs::InitialiseTarget() {
    if (!m_options.m_noCrashCheck) {
        m_detect.Refresh();
        // Cleared on each run so that OnPortFailure never checks a port found for an earlier
        // connection.
        m_crashPort.Clear();
        KcInterfaceTree serial;
        m_detect.GetTree().Get(serial, 0x2ffff);
        KcInterfaceInfo* log_port = serial.m_all.FindSerialPortName(m_options.m_portName.c_str());
        KcDeviceInfo* device = log_port != nullptr ? log_port->m_device : nullptr;
        KcInterfaceInfo* modem = nullptr;
        if (device != nullptr) {
            // The crash port is looked up on the device that owns the log port, while that device
            // is still present. A port marked as modem is preferred, and one of unknown function
            // is the fallback.
            modem = device->FindFirst(KC_INTERFACE_TYPE_SERIAL, KC_INTERFACE_FUNCTION_MODEM);
            if (modem == nullptr) {
                modem = device->FindFirst(KC_INTERFACE_TYPE_SERIAL, KC_INTERFACE_FUNCTION_UNKNOWN);
            }
        }
        if (modem != nullptr) {
            // Kept as a copy, since OnPortFailure needs it after the local tree is gone.
            m_crashPort = *modem;
            if (noisiness > 4) {
                fprintf(stderr, "Found modem port %s, %s, %s\n", m_crashPort.m_portName.c_str(),
                        m_crashPort.m_devicePath.c_str(), m_crashPort.m_id.c_str());
            }
        }
    }
    if (noisiness > 4) {
        fprintf(stderr, "Sending OS_LOG_CHANNEL_CLOSE message to target.\n");
    }
    m_sender.SendCloseChannel();
    if (m_tgtDb.IsConfigured()) {
        uint8_t request[16];
        uint32_t size = m_tgtDb.EncodeFileDataReq(request, sizeof(request));
        if (size == 0) {
            error(LOCAL_ERROR_CONFIGURATION, 0,
                  "Failed to encode the OS_LOG_FILE_DATA_REQ message.");
        }
        m_serial.Send(request, size);
    } else {
        if (m_options.m_flushTargetBuffers) {
            if (noisiness > 4) {
                fprintf(stderr, "Sending OS_LOG_FLUSH_LOG_BUFFER message to target.\n");
            }
            m_sender.SendFlushBuffer();
        }
        if (noisiness > 4) {
            fprintf(stderr, "Sending OS_LOG_HOST_TIME message to QRX1.\n");
        }
        m_sender.SendHostTime();
        if (noisiness > 4) {
            fprintf(stderr, "Sending OS_LOG_CHANNEL_OPEN message to target.\n");
        }
        m_sender.SendOpenChannel();
        if (!m_options.m_scriptFile.empty() && m_scriptRecord != nullptr) {
            if (noisiness > 4) {
                fprintf(stderr, "Sending script data.\n");
            }
            // A reconnect runs this again, so the script starts from its first record each time.
            m_scriptReader.Rewind();
            while (m_scriptReader.ReadRecord(m_scriptRecord)) {
                m_serial.Send(m_scriptRecord->m_header, m_scriptRecord->m_recordSize);
            }
        }
    }
    const uint32_t now = KcTime::GetMsTickTime();
    // The messages above bypass SendToPort, so the time is noted here and a shutdown soon
    // afterwards still lets them settle.
    m_lastDownstreamTick = now;
    m_lastStatusTick = now;
    m_previousReceived = 0;
    m_previousSent = 0;
    // Comes last, so that client input follows the script and the opening of the channel. The
    // daemon has its own client socket.
    if (!m_options.m_daemonMode && m_options.m_serverEnabled) {
        if (noisiness > 4) {
            fprintf(stderr, "Releasing input data from socket.\n");
        }
        m_socketStream.Release();
    }
    return true;
}

void Klbs::OnPortFailure() {
    KcAString base_name;
    if (m_options.m_daemonMode) {
        m_daemon.GetCrashFileName(base_name);
    } else {
        base_name = m_options.m_fileNameRoot;
        KcFileUtil::StripExt(base_name);
    }
    if (!m_options.m_noCrashCheck && m_crashCheck != nullptr &&
        m_crashPort.m_type == KC_INTERFACE_TYPE_SERIAL) {
        // Done before the daemon is told: its connect thread would reopen the port and clear the
        // crash port in InitialiseTarget.
        m_crashCheck->CheckForCrash(m_crashPort, base_name);
    }
    // In daemon mode a failure normally leads to a reconnect; it ends the program only when the
    // options ask for that.
    if (m_options.m_daemonMode && !m_options.m_exitOnPortFailure) {
        m_daemon.PortFailureDetected();
        return;
    }
    RequestShutdown(kPortFailureExitCode);
}

void Klbs::PrintStatus() {
    const uint64_t received = m_serial.GetBytesReceived();
    const uint64_t sent = m_serial.GetBytesSent();
    fprintf(stderr, "Merged Stream: %llu/%llu bytes. ", static_cast<unsigned long long>(received),
            static_cast<unsigned long long>(sent));
    const uint32_t now = KcTime::GetMsTickTime();
    const uint32_t elapsed = KcTime::DiffMsTime(m_lastStatusTick, now);
    // Guards the division when two calls fall in the same millisecond. A gain of 2500000 bytes in
    // 1000 ms gives 2.5 MB/s, with a megabyte counted as 1000000 bytes.
    if (elapsed != 0) {
        const double throughput =
            static_cast<double>(received - m_previousReceived) * 1000.0 / elapsed / 1000000.0;
        fprintf(stderr, "throughput %3.3fMB/s ", throughput);
        m_lastStatusTick = now;
    }
    m_previousReceived = received;
    m_previousSent = sent;
    // Returns to the start of the line, so the next status overwrites this one.
    fputc('\r', stderr);
    fflush(stderr);
}

// Has its own thread so that a send that blocks cannot hold up the shutdown beyond the short wait
// there.
void Klbs::CloseChannelThread(KcThread*, void* user) {
    auto* klbs = static_cast<Klbs*>(user);
    if (noisiness > 4) {
        fprintf(stderr, "Sending OS_LOG_CHANNEL_CLOSE message to target.\n");
    }
    klbs->m_sender.SendCloseChannel();
}

void Klbs::RunShutdownSequence(int exit_code) {
    m_scriptReader.Close();
    if (m_serial.IsRunning()) {
        // An extraction never opened the log channel, so there is none to close.
        if (!m_tgtDb.IsConfigured()) {
            bool told = false;
            // Waits until nothing has been sent downstream for the settling time. In plain mode
            // further input from the socket client starts that time anew.
            while (KcTime::DiffMsTime(m_lastDownstreamTick.load(), KcTime::GetMsTickTime()) <
                   kSendsSettleMs) {
                if (!told) {
                    fprintf(stderr, "\nWaiting for sends to complete\n");
                    told = true;
                }
                KcTime::Sleep(kSendsPollMs);
            }
            if (m_closeChannelThread.Create(CloseChannelThread, this)) {
                m_closeChannelThread.WaitForThreadFinish(kCloseChannelWaitMs);
            }
        }
        // Printed before the port stops, so it shows the final byte counts.
        if (m_showStatus) {
            PrintStatus();
        }
        m_serial.Stop();
    }
    // In daemon mode the client socket belongs to the daemon, which closes it in its own Shutdown.
    if (!m_options.m_daemonMode) {
        m_socketStream.Close();
    }
    if (noisiness == 2) {
        fputc('\n', stderr);
    }
    if (noisiness > 4) {
        fprintf(stderr, "\nExit with code %d\n", exit_code);
    }
    fflush(stderr);
    m_exitDone = true;
}

void Klbs::StartPortOrExit() {
    if (noisiness > 4) {
        fprintf(stderr, "Opening serial port.\n");
    }
    if (!KlsOpenPort(*this)) {
        // The message was composed by the transport: print it, never use it as a format.
        error(LOCAL_ERROR_SERIAL_PORT, m_serial.GetLastErrno(), "%s",
              m_serial.GetLastError().c_str());
    }
}

int Klbs::Main(int argc, char** argv) {
    ilbs = this;
    // The device manager's library is bound before the main work.
    KcUdev::Instance();
    KcThread::InstallStopHandler();
    ParseArgs(argc, argv, m_options, m_detect);
    m_sender.SetOpenChannelId(m_options.m_openChannelId);
    // The status line is left out in daemon mode and during an extraction.
    m_showStatus = noisiness > 1 && !m_options.m_daemonMode && m_options.m_databaseFile.empty();

    m_lastDownstreamTick = KcTime::GetMsTickTime();
    struct sigaction action {};
    action.sa_handler = SignalHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A client that goes away must not end the program.
    signal(SIGPIPE, SIG_IGN);

    // The script is opened and its buffer allocated before the port is touched, so a wrong path
    // shows up before anything is sent to the modem.
    if (!m_options.m_scriptFile.empty()) {
        m_scriptReader.SetSyncCheck(&m_scriptSync);
        if (!m_scriptReader.OpenRead(m_options.m_scriptFile.c_str())) {
            error(LOCAL_ERROR_CONFIGURATION, errno, "Failed to open script file '%s'",
                  m_options.m_scriptFile.c_str());
        }
        m_scriptRecord = PvZolRecordTag::Create(kScriptBufferSize, kZolSyncCurrent);
        if (m_scriptRecord == nullptr) {
            error(LOCAL_ERROR_ALLOCATION, ENOMEM,
                  "Failed to allocate buffer (%d bytes) for reading from ZOS file.",
                  static_cast<int>(kScriptBufferSize));
        }
    }

    const char* port = m_options.m_portName.c_str();
    // Only opens and closes the port. No messages are sent, and the port failure callback is not
    // yet set.
    if (m_options.m_portCheckOnly) {
        m_serial.Configure(0, nullptr, port, KlbsRxDataCallback, this);
        StartPortOrExit();
        m_serial.Stop();
        m_finished = true;
        m_exitDone = true;
        return m_exitCode.load();
    }

    m_serial.SetPortFailCallback(KlsRxPortFailCallback, this);
    // A database file takes precedence over daemon mode when both are given. The extraction is
    // configured before the port opens, since its callback may run as soon as data arrives.
    if (!m_options.m_databaseFile.empty()) {
        if (!m_tgtDb.Configure(m_options.m_databaseFile.c_str(), m_options.m_openChannelId)) {
            error(LOCAL_ERROR_CONFIGURATION, 0,
                  "Failed to configure target database extraction '%s'",
                  m_tgtDb.GetLastError().c_str());
        }
        m_serial.Configure(0, nullptr, port, KlbsRxTgtDbDataCallback, this);
        StartPortOrExit();
        InitialiseTarget();
    } else if (m_options.m_daemonMode) {
        m_daemon.SetKeepFirstSegment(m_options.m_keepFirstSegment);
        if (m_options.m_serverEnabled) {
            m_daemon.SetSocketPort(static_cast<int>(m_options.m_tcpPort), m_options.m_tcpAddress);
        }
        // Must precede Initialise, whose connect thread opens the port right away with these
        // settings.
        m_serial.Configure(0, nullptr, port, KlbsRxDaemonDataCallback, this);
        if (!m_daemon.Initialise(m_options.m_daemonDirectory.c_str(), m_options.m_totalSize,
                                 m_options.m_fileSize)) {
            error(LOCAL_ERROR_CONFIGURATION, 0, "Failed to initialise daemon mode.");
        }
    } else {
        if (m_options.m_serverEnabled) {
            if (noisiness > 4) {
                fprintf(stderr, "Opening socket server.\n");
            }
            int listening = -1;
            if (!KcSocket::OpenSocketServer(static_cast<uint16_t>(m_options.m_tcpPort), listening,
                                            0, 0, m_options.m_tcpAddress)) {
                // Saved because closing the socket may change errno before it is reported.
                const int err = errno;
                KcSocket::CloseSocketServer(listening);
                error(LOCAL_ERROR_SOCKET, err, "Failed to open server socket for connections.");
            }
            if (noisiness > 4) {
                fprintf(stderr, "Waiting for socket client connection.\n");
            }
            // The client is awaited before the port opens, so it receives the stream from the
            // beginning.
            if (!m_socketStream.OpenSocket(listening, m_options.m_tcpPort,
                                           KlbsDownStreamSocketInputCallback, this)) {
                KcSocket::CloseSocketServer(listening);
                error(LOCAL_ERROR_SOCKET, 0, "%s", m_socketStream.GetLastError().c_str());
            }
            if (noisiness > 4) {
                fprintf(stderr, "Socket client connected.\n");
            }
            // Exactly one client is served in this mode, so listening ends once it has connected.
            KcSocket::CloseSocketServer(listening);
        }
        const char* output =
            m_options.m_fileNameRoot.empty() ? nullptr : m_options.m_fileNameRoot.c_str();
        m_serial.Configure(0, output, port, KlbsRxDataCallback, this);
        StartPortOrExit();
        InitialiseTarget();
    }

    while (!m_finished.load()) {
        if (m_showStatus) {
            PrintStatus();
        }
        // A wake request ends the wait early; otherwise the loop turns about once a second, which
        // paces the status line and the timeout check.
        m_wake.Wait(kStatusIntervalMs);
        if (int signal_number = m_pendingSignal.exchange(0); signal_number != 0) {
            // The signal number becomes the exit code: SIGINT gives 2 and SIGTERM gives 15.
            RequestShutdown(signal_number);
        }
        // Skipped once an end was requested, so that no timeout is reported for an extraction that
        // has just finished.
        if (!m_finished.load() && m_tgtDb.IsConfigured() && m_tgtDb.CheckForTimeout()) {
            if (noisiness > 1) {
                fprintf(stderr, "Target database extraction timed out. ");
            }
            RequestShutdown(kExtractionTimeoutExitCode);
        }
    }
    RunShutdownSequence(m_exitCode.load());
    return m_exitCode.load();
}

int KlbsMain(int argc, char** argv) {
    // A local object, so its destructor ends the threads before the exit code is returned.
    Klbs klbs;
    return klbs.Main(argc, argv);
}
