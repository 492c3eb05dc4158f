/*
 * Serves files below a root directory to a modem over an OBEX channel, which is a device opened
 * here or a descriptor handed in. FileSystemServerInit has to succeed first; then the server loop
 * reads one packet, checks it against the connection and the operation in progress, and calls the
 * handler registered for its opcode. Handlers walk the headers, collect names, ranges and flags in
 * file_, and do the file work through the two operation tables. file_ outlives a packet so that a
 * transfer can span several. A handler result other than done or continue becomes an error
 * response.
 */
#include "bootfsd/FileSystemServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "bootfsd/BootfsdLog.h"
#include "bootfsd/ObexLog.h"

namespace velmora {
namespace {

constexpr const char* kCore = "OBEX: Core";
constexpr const char* kServer = "OBEX: Server";
constexpr const char* kFile = "OBEX: File";
constexpr uint8_t kObexVersion = 0x10;
// Lowest packet limit accepted from the modem. It also keeps the room computed for body pieces
// positive: 255 - 6 = 249 bytes.
constexpr uint16_t kMinPeerPacket = 255;
constexpr size_t kZeroPieceSize = 8192;
constexpr mode_t kCreatedFileMode = 0660;

// Bytes 00 00 01 2C give 300. Each byte is widened to unsigned first, so shifting the top one by
// 24 cannot overflow a signed int.
uint32_t ReadBe32(const uint8_t* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

// Keeps the low 16 bits only, high byte first: 300 becomes 01 2C.
void AppendBe16(std::vector<uint8_t>* out, size_t value) {
    out->push_back(static_cast<uint8_t>(value >> 8));
    out->push_back(static_cast<uint8_t>(value));
}

void AppendBe32(std::vector<uint8_t>* out, uint32_t value) {
    out->push_back(static_cast<uint8_t>(value >> 24));
    out->push_back(static_cast<uint8_t>(value >> 16));
    out->push_back(static_cast<uint8_t>(value >> 8));
    out->push_back(static_cast<uint8_t>(value));
}

// Listing records are little-endian, unlike the packet fields: 300 is stored as 2C 01 00 00.
void PutLe32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Names from the modem stay below the served root: no absolute path, no
// ".." component, no embedded NUL (which would cut the path short).
bool IsSafeName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    // The loop splits at slashes. In "a/../b" the second part is ".." and the name is refused,
    // while "a..b" is a single part and passes. With a trailing slash the last part is empty and
    // passes too.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        std::string component =
            name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (component == "..") {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return true;
}

}  // namespace

FileSystemServer::FileSystemServer(DaemonState& state, ObrinUtil& util,
                                   const FileOperations* file_operations,
                                   const DirOperations* dir_operations,
                                   std::chrono::milliseconds reopen_delay)
    : state_(state),
      util_(util),
      fops_(file_operations),
      dops_(dir_operations),
      reopen_delay_(reopen_delay) {}

// Open files are closed through the operation tables, so these have to outlive the server.
FileSystemServer::~FileSystemServer() {
    ResetFileState();
    CloseFsChannel();
}

// Entries fill the table from the front, and opcode 0 marks the end. A known opcode gets its
// handler replaced; a new one takes the end slot, and the next slot, if there is one, becomes the
// new end. When the table is full, the registration is dropped without a sign.
void FileSystemServer::obex_RegisterOpcode(uint32_t opcode, Handler handler) {
    for (size_t i = 0; i < requests_.size(); ++i) {
        if (requests_[i].opcode == opcode) {
            requests_[i].handler = handler;
            return;
        }
        if (requests_[i].opcode == 0) {
            requests_[i] = RequestEntry{opcode, handler};
            if (i + 1 < requests_.size()) {
                requests_[i + 1] = RequestEntry{};
            }
            return;
        }
    }
}

// Stops at the first entry with opcode 0, so nothing behind it is found. Null means the opcode is
// not supported.
FileSystemServer::Handler FileSystemServer::FindHandler(uint32_t opcode) const {
    for (const RequestEntry& entry : requests_) {
        if (entry.opcode == 0) {
            break;
        }
        if (entry.opcode == opcode) {
            return entry.handler;
        }
    }
    return nullptr;
}

int FileSystemServer::FileSystemServerInit(const Config& config) {
    requests_ = {};
    obex_RegisterOpcode(kOpConnect, &FileSystemServer::HandleConnectRequest);
    obex_RegisterOpcode(kOpDisconnect, &FileSystemServer::HandleDisconnectRequest);
    channel_operations_ = true;
    // Without both tables only connect and disconnect stay registered and the result is 0;
    // initialised_ is not set on this path.
    if (fops_ == nullptr || dops_ == nullptr) {
        obex_LogMarker(kObexError, 72);
        return 0;
    }
    obex_RegisterOpcode(kOpPut, &FileSystemServer::HandlePutRequest);
    obex_RegisterOpcode(kOpPutFinal, &FileSystemServer::HandlePutRequest);
    obex_RegisterOpcode(kOpGet, &FileSystemServer::HandleGetRequest);
    obex_RegisterOpcode(kOpGetFinal, &FileSystemServer::HandleGetRequest);
    obex_RegisterOpcode(kOpActionFinal, &FileSystemServer::HandleActionRequest);
    ResetFileState();
    root_dir_ = config.root_dir;
    BootLog(kLogInfo, "File system root dir: %s\n", root_dir_.c_str());
    service_ = true;
    channel_path_ = config.channel;
    BootLog(kLogInfo, "File system channel: %s\n", channel_path_.c_str());
    fd_ = -1;
    max_frame_size_ = config.max_frame_size;
    BootLog(kLogInfo, "Max frame size: %d\n", max_frame_size_);
    serial_ = config.serial;
    baud_rate_ = config.baud_rate;
    flow_control_ = config.flow_control;
    // Set last, because FileSystemServerRun and ServeChannelFd go by it to know that the settings
    // above are in place.
    initialised_ = true;
    return 1;
}

// Runs one session: opens the channel, serves it until the loop ends, and closes it again. Does
// nothing before a successful FileSystemServerInit.
void FileSystemServer::FileSystemServerRun() {
    if (!initialised_ || !service_) {
        return;
    }
    if (serial_ && util_.UsbStackConfigured()) {
        util_.ObrinUnloadUsbStack();
        std::this_thread::sleep_for(reopen_delay_);
        util_.ObrinReloadUsbStack();
    }
    if (ServerOpen() == 0) {
        obex_ServerRun();
    }
    // The next run opens the channel again; nothing stays open meanwhile.
    ResetFileState();
    ServerClose();
}

// Serves a descriptor that the caller opened and still owns: it is not closed here, fd_ is just
// set back to -1. channel_handed_in_ makes the loop stop at end of stream instead of reopening
// channel_path_.
int FileSystemServer::ServeChannelFd(int fd) {
    if (!initialised_ || fd < 0) {
        return 0;
    }
    close_requested_ = false;
    cancel_.Clear();
    fd_ = fd;
    channel_handed_in_ = true;
    const int rc = obex_ServerRun();
    ResetFileState();
    channel_handed_in_ = false;
    fd_ = -1;
    return rc;
}

// Ends the session without closing the channel: clearing connected_ stops the loop,
// close_requested_ makes further reads and writes fail, and cancel_ is handed to the blocking
// calls so that a wait can end. Closing is left to the function that runs the session.
void FileSystemServer::DisconnectFsServer() {
    if (!service_) {
        return;
    }
    if (fd_ >= 0) {
        connected_ = false;
        close_requested_ = true;
        cancel_.Raise();
    }
}

// Unlike DisconnectFsServer, this acts even when no channel is open or the service is not set up.
void FileSystemServer::Stop() {
    connected_ = false;
    close_requested_ = true;
    cancel_.Raise();
}

// Keeps trying until the device opens, the mode changes or the daemon stops; 0 means that fd_ is
// set. A failed open is repeated after 20 ms, so a device that appears late is still picked up.
int FileSystemServer::ServerOpen() {
    static constexpr const char* kWho = "ServerOpen";
    if (!channel_operations_) {
        return kNoChannelOperation;
    }
    if (state_.server_mode != kModeFileSystem) {
        return 1;
    }
    BootLog(kLogInfo, "%s: Opening %s as server channel...\n", kWho, channel_path_.c_str());
    // A close request from an earlier session must not end this one.
    close_requested_ = false;
    cancel_.Clear();
    while (!state_.stopping) {
        // O_NOCTTY keeps a terminal device from becoming the daemon's controlling terminal, and
        // O_NONBLOCK keeps the open from waiting for a carrier signal.
        int fd = open(channel_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            BootLog(kLogInfo, "%s: %s channel opened.\n", kWho, channel_path_.c_str());
            bool ok = true;
            if (serial_) {
                BootLog(kLogDebug, "%s: Configuring %s at %d\n", kWho, channel_path_.c_str(),
                        baud_rate_);
                // A failure comes back as a negated errno value, hence strerror(-rc). fd_ then
                // stays -1 and the loop tries again.
                if (int rc = ConfigureSerialChannel(fd, baud_rate_, flow_control_); rc != 0) {
                    BootLog(kLogError, "%s: Fail to config channel %s. %s.\n", kWho,
                            channel_path_.c_str(), strerror(-rc));
                    close(fd);
                    ok = false;
                }
            }
            if (ok) {
                fd_ = fd;
            }
        }
        // Checked after each attempt, successful or not, because the mode can change during the
        // wait; a channel just opened is closed again.
        if (state_.server_mode != kModeFileSystem) {
            BootLog(kLogInfo, "%s: reboot detected.", kWho);
            ServerClose();
            return 1;
        }
        if (fd_ >= 0) {
            return 0;
        }
    }
    return 1;
}

void FileSystemServer::CloseFsChannel() {
    // The exchange takes the descriptor out in one step, so of two simultaneous callers just one
    // closes it.
    int fd = fd_.exchange(-1);
    if (fd < 0) {
        return;
    }
    BootLog(kLogInfo, "%s : Closing %s\n", "CloseFsChannel", channel_path_.c_str());
    close(fd);
    BootLog(kLogInfo, "%s: %s closed.\n", "CloseFsChannel", channel_path_.c_str());
}

void FileSystemServer::ServerClose() {
    if (fd_ >= 0) {
        CloseFsChannel();
    }
}

// Succeeds only if the whole buffer was filled, so callers need not deal with partial data.
int FileSystemServer::ServerRead(uint8_t* buffer, size_t length) {
    if (!channel_operations_) {
        return kNoChannelOperation;
    }
    if (fd_ < 0 || close_requested_) {
        return kFailure;
    }
    ssize_t n = bootfsd_PollFull(fd_, buffer, length, -1, cancel_.fd());
    if (n == static_cast<ssize_t>(length)) {
        return kDone;
    }
    if (n < 0) {
        // A cancelled wait comes from a requested close and is not worth an error line.
        if (errno != ECANCELED) {
            BootLog(kLogError, "%s: read failure. %s\n", "ServerRead", strerror(errno));
        }
        return kFailure;
    }
    // A count that is neither complete nor negative is taken as the other end closing the channel,
    // even if some bytes had arrived.
    BootLog(kLogWarn, "%s: EOF on FS channel", "ServerRead");
    return kEndOfStream;
}

int FileSystemServer::ServerWrite(const uint8_t* data, size_t length) {
    if (!channel_operations_) {
        return kNoChannelOperation;
    }
    if (fd_ < 0 || close_requested_) {
        return kFailure;
    }
    size_t done = 0;
    while (done < length) {
        size_t piece = length - done;
        // A frame size of zero or less means no splitting. With 1024, a packet of 2500 bytes goes
        // out as 1024, 1024 and 452.
        if (max_frame_size_ > 0) {
            piece = std::min(piece, static_cast<size_t>(max_frame_size_));
        }
        ssize_t n = bootfsd_WriteOnChannel(fd_, data + done, piece, cancel_.fd());
        // Anything but a full piece ends the packet; a count of zero is reported as end of stream.
        if (n != static_cast<ssize_t>(piece)) {
            BootLog(kLogError, "%s: write failure.\n", "ServerWrite");
            return n == 0 ? kEndOfStream : kFailure;
        }
        done += piece;
    }
    return kDone;
}

// Reads the three-byte prefix, then the rest into receive_, overwriting the packet before it. The
// length on the wire counts the prefix: 01 2C is 300, so 297 bytes follow.
int FileSystemServer::obex_ReadPacket(Packet* packet) {
    uint8_t prefix[3];
    if (int rc = ServerRead(prefix, sizeof(prefix)); rc != kDone) {
        return rc;
    }
    packet->opcode = prefix[0];
    packet->length = (static_cast<size_t>(prefix[1]) << 8) | prefix[2];
    packet->data_length = 0;
    packet->position = 0;
    if (packet->length <= 2) {
        obex_LogValue(kObexError, 7, static_cast<uint32_t>(packet->length));
        return kMalformedPacket;
    }
    if (packet->length > kMaxPacketLength) {
        obex_LogValue(kObexError, 8, static_cast<uint32_t>(packet->length));
        // The oversized packet is read and thrown away, so that the next read starts at the prefix
        // of the following packet and the connection can go on.
        size_t rest = packet->length - 3;
        while (rest > 0) {
            size_t piece = std::min(rest, receive_.size());
            if (int rc = ServerRead(receive_.data(), piece); rc != kDone) {
                return rc;
            }
            rest -= piece;
        }
        return kPacketTooBig;
    }
    packet->data_length = packet->length - 3;
    if (packet->data_length > 0) {
        if (int rc = ServerRead(receive_.data(), packet->data_length); rc != kDone) {
            return rc;
        }
    }
    obex_LogValue(kObexDebug, 0, packet->opcode);
    obex_LogValue(kObexDebug, 1, static_cast<uint32_t>(packet->length));
    return kDone;
}

// Takes the header at packet->position and moves the position behind it; on an error the position
// stays. For text and byte headers, header->data points into receive_, so it is valid only until
// the next packet is read.
int FileSystemServer::obex_GetNextHeader(Packet* packet, Header* header) {
    if (packet->position >= packet->data_length) {
        return kEndOfHeaders;
    }
    const uint8_t* at = receive_.data() + packet->position;
    // Cannot wrap below zero, because the position was just found to be smaller than data_length.
    size_t left = packet->data_length - packet->position - 1;  // behind the id byte
    header->id = at[0];
    // The top two bits of the id select the encoding: 0xC3 >> 6 is 3, in OBEX a four-byte value,
    // and 0x01 >> 6 is 0, text. What passes the switch below is text or a byte sequence, both with
    // a two-byte length.
    header->kind = at[0] >> 6;
    header->data = nullptr;
    header->length = 0;
    switch (header->kind) {
        case kKindByte:
            if (left < 1) {
                obex_LogMarker(kObexError, 9);
                return kMalformedPacket;
            }
            header->value = at[1];
            obex_LogValue(kObexDebug, 5, header->id);
            packet->position += 2;
            return kDone;
        case kKindFour:
            if (left < 4) {
                obex_LogMarker(kObexError, 9);
                return kMalformedPacket;
            }
            header->value = ReadBe32(at + 1);
            obex_LogValue(kObexDebug, 6, header->id);
            packet->position += 5;
            return kDone;
        default:
            break;
    }
    if (left < 2) {
        obex_LogMarker(kObexError, 9);
        return kMalformedPacket;
    }
    size_t header_length = (static_cast<size_t>(at[1]) << 8) | at[2];
    obex_LogValue(kObexDebug, 2, static_cast<uint32_t>(header_length));
    // The length on the wire includes the id and its own two bytes, so it is at least 3. Testing
    // that first keeps the subtraction from wrapping; the payload must then fit into what is left
    // behind the length bytes.
    if (header_length < 3 || header_length - 3 > left - 2) {
        obex_LogMarker(kObexError, 9);
        return kMalformedPacket;
    }
    header->data = at + 3;
    header->length = header_length - 3;
    if (header->kind == kKindText) {
        // Three bytes plus two for each unit make an odd total; an even one would split a unit.
        if ((header_length & 1) == 0) {
            obex_LogMarker(kObexError, 10);
            return kMalformedPacket;
        }
        // Counts units with the terminator: "a" arrives as 00 61 00 00, so header_length is 7,
        // length is 4 and value is 2. Zero is tested first, as the look at the last unit needs at
        // least one.
        header->value = static_cast<uint32_t>(header->length / 2);
        if (header->value == 0 || header->data[header->length - 2] != 0 ||
            header->data[header->length - 1] != 0) {
            obex_LogMarker(kObexError, 11);
            return kMalformedPacket;
        }
        obex_LogValue(kObexDebug, 4, header->id);
    } else {
        header->value = static_cast<uint32_t>(header->length);
        obex_LogValue(kObexDebug, 3, header->id);
    }
    packet->position += 3 + header->length;
    return kDone;
}

// Begins a packet in send_; obex_AppendHeader and obex_SendPacket need this call first. Refused
// while another packet is unfinished, so a caller that gives up has to clear send_pending_.
int FileSystemServer::obex_CreatePacket(uint8_t code) {
    if (send_pending_) {
        return kFailure;
    }
    // The two zero bytes hold the place of the length, which obex_SendPacket fills in.
    send_.assign({code, 0, 0});
    send_pending_ = true;
    return kDone;
}

// Encodes the header separately and adds it only if the packet stays within kMaxPacketLength, so a
// refusal leaves send_ as it was. The payload is copied; header.data need not live longer than the
// call.
int FileSystemServer::obex_AppendHeader(const Header& header) {
    if (!send_pending_) {
        return kFailure;
    }
    std::vector<uint8_t> bytes{header.id};
    switch (header.kind) {
        case kKindText:
            AppendBe16(&bytes, header.length + 3);
            bytes.insert(bytes.end(), header.data, header.data + header.length);
            break;
        case kKindBytes:
            AppendBe16(&bytes, header.length + 3);
            if (header.length > 0) {
                bytes.insert(bytes.end(), header.data, header.data + header.length);
            }
            break;
        case kKindByte:
            bytes.push_back(static_cast<uint8_t>(header.value));
            break;
        case kKindFour:
            AppendBe32(&bytes, header.value);
            break;
        default:
            return kFailure;
    }
    if (send_.size() + bytes.size() > kMaxPacketLength) {
        return kFailure;
    }
    send_.insert(send_.end(), bytes.begin(), bytes.end());
    return kDone;
}

// Stores the total size, high byte first, and writes the packet. The packet is dropped even if
// writing fails, so the next obex_CreatePacket is accepted.
int FileSystemServer::obex_SendPacket() {
    if (!send_pending_) {
        return kFailure;
    }
    send_[1] = static_cast<uint8_t>(send_.size() >> 8);
    send_[2] = static_cast<uint8_t>(send_.size());
    int rc = ServerWrite(send_.data(), send_.size());
    send_.clear();
    send_pending_ = false;
    return rc;
}

// Builds its packet apart from send_, so an error response can go out even while a packet is
// unfinished there. The length includes the prefix: a response without data carries 00 03.
int FileSystemServer::obex_SendResponse(uint8_t code, const uint8_t* data, size_t length) {
    if (length + 3 > kMaxPacketLength) {
        return kFailure;
    }
    std::vector<uint8_t> packet{code, static_cast<uint8_t>((length + 3) >> 8),
                                static_cast<uint8_t>(length + 3)};
    if (length > 0) {
        packet.insert(packet.end(), data, data + length);
    }
    return ServerWrite(packet.data(), packet.size());
}

// Results without a case of their own, such as a malformed packet or an unsupported header, are
// answered with the internal-error code.
void FileSystemServer::HandleError(int result) {
    uint8_t code = kRespInternalError;
    if (result == kNoChannelOperation) {
        code = kRespServiceUnavailable;
    } else if (result == kUnsupportedRequest) {
        code = kRespBadRequest;
    }
    BootLog(kLogDebug, "%s: %s: send 0x%x", kServer, "HandleError", code);
    obex_SendResponse(code, nullptr, 0);
}

// Reopens the channel after end of stream. connected_ survives a successful reopening, so the
// modem need not connect again; a failed one clears it and thereby ends the loop.
void FileSystemServer::obex_CoreReInit() {
    BootLog(kLogInfo, "%s: %s", kCore, "obex_CoreReInit");
    ServerClose();
    std::this_thread::sleep_for(reopen_delay_);
    if (ServerOpen() != 0) {
        connected_ = false;
    }
}

// Handles packets one at a time until the connection ends or the daemon stops. The result is 1 if
// connected_ is still set at that point.
int FileSystemServer::obex_ServerRun() {
    obex_LogMarker(kObexInfo, 82);
    connected_ = false;
    own_max_ = kMaxPacketLength;
    // Until a CONNECT states the modem's limit, no more than the minimum is assumed.
    peer_max_ = kMinPeerPacket;
    current_operation_ = 0;
    do {
        Packet packet;
        int rc = obex_ReadPacket(&packet);
        if (rc == kEndOfStream) {
            if (channel_handed_in_) {
                break;
            }
            obex_CoreReInit();
            // In a do-while loop this jumps to the condition, so serving goes on only if
            // connected_ is still set after the reopening.
            continue;
        }
        // Taken once a packet has arrived, so that waiting for the modem does not hold the lock.
        // Code from here to the release must not leave the loop body early, or the lock would stay
        // held.
        util_.ObrinWakeLockAcquire();
        if (rc != kDone) {
            obex_LogValue(kObexError, 88, static_cast<uint32_t>(rc));
            HandleError(rc);
        } else if (!connected_ && packet.opcode != kOpConnect) {
            // Requests other than CONNECT are refused before a connection exists; connected_ is
            // still false then, so the refusal also ends the loop.
            obex_LogValue(kObexError, 83, packet.opcode);
            HandleError(kNoChannelOperation);
        } else if (current_operation_ != 0 &&
                   (packet.opcode & 0x7F) != (current_operation_ & 0x7F)) {
            // Bit 7 is the final flag in OBEX and is masked out, so GET (0x03) and final GET
            // (0x83) count as one operation. current_operation_ is kept, so the operation in
            // progress can continue after the refusal.
            obex_LogValue(kObexError, 89, packet.opcode);
            HandleError(kNoChannelOperation);
        } else {
            obex_LogValue(kObexDebug, 85, packet.opcode);
            Handler handler = FindHandler(packet.opcode);
            if (handler != nullptr) {
                obex_LogMarker(kObexDebug, 87);
                int result = (this->*handler)(&packet);
                // kContinue means that more packets of this operation are expected, so its opcode
                // is remembered. For kDone and kContinue the handler has sent its own response;
                // only other results go to HandleError, which keeps it to one response a request.
                if (result == kDone) {
                    current_operation_ = 0;
                } else if (result == kContinue) {
                    current_operation_ = packet.opcode;
                } else {
                    obex_LogValue(kObexDebug, 92, packet.opcode);
                    current_operation_ = 0;
                    HandleError(result);
                }
            } else {
                obex_LogMarker(kObexDebug, 86);
                BootLog(kLogError, "%s: %s: Unsupported request 0x%x", kServer, "obex_ServerRun",
                        packet.opcode);
                current_operation_ = 0;
                obex_LogValue(kObexDebug, 81, packet.opcode);
                HandleError(kUnsupportedRequest);
            }
        }
        util_.ObrinWakeLockRelease();
    } while (connected_ && !state_.stopping);
    obex_LogMarker(kObexInfo, 84);
    return connected_ ? 1 : 0;
}

// Returns kDone even for a refusal, since the response is sent here. A refused first CONNECT
// leaves connected_ false, which ends the loop; a second one while connected is refused but keeps
// the connection.
int FileSystemServer::HandleConnectRequest(Packet* packet) {
    // Version, no flags, and the server's own packet limit: 20 00 is 0x2000, 8192 bytes. The same
    // four bytes follow each response code.
    static const uint8_t kReply[4] = {kObexVersion, 0x00, 0x20, 0x00};
    uint8_t code;
    if (connected_) {
        code = kRespPreconditionFailed;
    } else if (packet->length != 7) {
        code = kRespBadRequest;
    } else {
        // The length of 7 guarantees the four bytes read here: version, flags, and the modem's
        // packet limit with the high byte first. A limit of 01 00 is 256 and is accepted; 00 FE is
        // 254 and is refused.
        const uint8_t* data = receive_.data();
        obex_LogValue(kObexDebug, 78, data[0]);
        uint16_t max_length = static_cast<uint16_t>((data[2] << 8) | data[3]);
        if (data[0] != kObexVersion) {
            code = kRespVersionNotSupported;
        } else if (data[1] != 0) {
            code = kRespForbidden;
        } else {
            obex_LogValue(kObexInfo, 79, max_length);
            if (max_length >= kMinPeerPacket) {
                peer_max_ = max_length;
                connected_ = true;
                code = kRespOk;
            } else {
                code = kRespForbidden;
            }
        }
    }
    BootLog(kLogDebug, "%s: %s: send 0x%x (%d len)", kServer, "HandleConnectRequest", code, 4);
    obex_SendResponse(code, kReply, sizeof(kReply));
    return kDone;
}

// Clearing connected_ lets the server loop finish once this response is out.
int FileSystemServer::HandleDisconnectRequest(Packet*) {
    obex_LogMarker(kObexInfo, 80);
    connected_ = false;
    BootLog(kLogDebug, "%s: %s: send OBEX_RESP_OK_FBS", kServer, "HandleDisconnectRequest");
    obex_SendResponse(kRespOk, nullptr, 0);
    return kDone;
}

// Closes what a request left open and forgets its names, range and flags. A finished transfer has
// to end here, since a name left in file_ would make the next name header fail, and an open
// descriptor would look like a transfer in progress.
void FileSystemServer::ResetFileState() {
    if (file_.fd >= 0) {
        BootLog(kLogDebug, "%s: %s: closing file (%s)", kFile, "CloseFile", file_.name.c_str());
        fops_->close(file_.fd);
    }
    if (file_.dir != nullptr) {
        BootLog(kLogDebug, "%s: %s: closing dir", kFile, "CloseDir");
        dops_->close_dir(file_.dir);
    }
    file_ = FileState{};
    listing_.clear();
}

// Turns a text header into a path below root_dir_. The target must be empty, so a second name
// within one transfer is an error. success_point is just the number logged on success.
int FileSystemServer::ReadNameHeader(const Header& header, std::string* target, int success_point) {
    if (!target->empty()) {
        obex_LogMarker(kObexError, 28);
        return kFailure;
    }
    if (header.kind != kKindText) {
        obex_LogValue(kObexError, 51, static_cast<uint32_t>(header.kind));
        return kFailure;
    }
    size_t units = header.value;  // the terminator included
    // The sum is the path with its slash and terminating NUL: root "/data" and name "a.txt" give 5
    // + 1 + 6 = 12, the 11 characters of "/data/a.txt" and the NUL.
    if (root_dir_.size() + 1 + units > kMaxPathLength) {
        obex_LogMarker(kObexError, 29);
        return kFailure;
    }
    // The modem's names are 8-bit text in UTF-16 units: the low byte counts.
    std::string name;
    // Stops before the terminator. Units come high byte first, so 00 61 adds "a". A header with
    // just the terminator yields an empty name, which is refused below.
    for (size_t i = 0; i + 1 < units; ++i) {
        name.push_back(static_cast<char>(header.data[2 * i + 1]));
    }
    // Checked after the conversion, so that units that become ".." or a NUL
    // are caught as well.
    if (!IsSafeName(name)) {
        obex_LogMarker(kObexError, 52);
        target->clear();
        return kFailure;
    }
    *target = root_dir_ + "/" + name;
    obex_LogValue(kObexDebug, success_point, static_cast<uint32_t>(units));
    return kDone;
}

// Reads the offset and length of a partial transfer. They have to arrive before the file or
// directory is opened, because they are applied on opening.
int FileSystemServer::ReadAppParams(const Packet& packet, const Header& header) {
    if (header.kind != kKindBytes) {
        obex_LogValue(kObexError, 54, static_cast<uint32_t>(header.kind));
        return kFailure;
    }
    if (packet.opcode != kOpPut && packet.opcode != kOpPutFinal && packet.opcode != kOpGet &&
        packet.opcode != kOpGetFinal) {
        obex_LogValue(kObexError, 63, packet.opcode);
        return kFailure;
    }
    if (file_.fd >= 0 || file_.dir != nullptr) {
        obex_LogMarker(kObexError, 30);
        return kFailure;
    }
    if (header.length != 12) {
        obex_LogValue(kObexError, 64, static_cast<uint32_t>(header.length));
        return kFailure;
    }
    const uint8_t* d = header.data;
    // Two fields in fixed order, each with a tag, a size of 4 and a big-endian value. 00 04 00 00
    // 00 64 01 04 00 00 00 32 means offset 100 and length 50.
    if (d[0] != 0 || d[1] != 4 || d[6] != 1 || d[7] != 4) {
        obex_LogMarker(kObexError, 38);
        return kFailure;
    }
    file_.start_offset = ReadBe32(d + 2);
    file_.start_length = ReadBe32(d + 8);
    file_.has_app_params = true;
    obex_LogValue(kObexDebug, 18, file_.start_offset);
    obex_LogValue(kObexDebug, 19, file_.start_length);
    return kDone;
}

// Writes one piece of an upload. The first body header opens the file and later ones go on at the
// descriptor's position, so the name and a start offset have to come first. After a failure the
// descriptor stays in file_ for the caller to close.
int FileSystemServer::HandleBodyEndOfBodyHeaders(const Header& header) {
    if (header.kind != kKindBytes) {
        obex_LogValue(kObexError, 54, static_cast<uint32_t>(header.kind));
        return kFailure;
    }
    if (file_.name.empty()) {
        obex_LogMarker(kObexError, 32);
        return kFailure;
    }
    const char* path = file_.name.c_str();
    if (file_.fd < 0) {
        BootLog(kLogDebug, "%s: %s: opening %s for creating.\n", kFile,
                "HandleBodyEndOfBodyHeaders", path);
        // Without O_TRUNC the existing contents stay, which writing from an offset into a file
        // relies on.
        file_.fd = fops_->open(path, O_WRONLY | O_CREAT, kCreatedFileMode);
        if (file_.fd < 0) {
            obex_LogMarker(kObexError, 33);
            return kFailure;
        }
        if (file_.start_offset != 0) {
            BootLog(kLogDebug, "%s: %s: get %s size", kFile, "HandleBodyEndOfBodyHeaders", path);
            off_t size = fops_->file_size(file_.fd);
            if (size < 0) {
                obex_LogMarker(kObexError, 34);
                return kFailure;
            }
            BootLog(kLogDebug, "%s: %s: %s size: %d", kFile, "HandleBodyEndOfBodyHeaders", path,
                    static_cast<int>(size));
            // An offset equal to the size appends; a larger one would leave a gap and is refused.
            // A file just created has size 0, so a nonzero offset fails for it.
            if (size < static_cast<off_t>(file_.start_offset)) {
                obex_LogValue(kObexError, 35, file_.start_offset);
                return kFailure;
            }
            BootLog(kLogDebug, "%s: %s: seek in %s", kFile, "HandleBodyEndOfBodyHeaders", path);
            if (fops_->seek(file_.fd, file_.start_offset, SEEK_SET) !=
                static_cast<off_t>(file_.start_offset)) {
                obex_LogMarker(kObexError, 36);
                return kFailure;
            }
        }
    }
    int point = header.id == kHeaderBody ? 16 : 17;
    // An empty body still has an effect: the file has been opened by now, and created if it was
    // missing.
    if (header.length == 0) {
        obex_LogMarker(kObexDebug, point);
        return kDone;
    }
    BootLog(kLogDebug, "%s: %s: write in %s", kFile, "HandleBodyEndOfBodyHeaders", path);
    // A short write counts as a failure; the rest is not tried again.
    if (fops_->write(file_.fd, header.data, header.length) != static_cast<ssize_t>(header.length)) {
        obex_LogMarker(kObexError, 37);
        return kFailure;
    }
    obex_LogValue(kObexDebug, point, static_cast<uint32_t>(header.length));
    return kDone;
}

int FileSystemServer::SendOk(const char* who) {
    BootLog(kLogDebug, "%s: %s: send OBEX_RESP_OK_FBS", kFile, who);
    return obex_SendResponse(kRespOk, nullptr, 0);
}

// Handles one packet of an upload. file_ keeps the name and descriptor between packets, so later
// ones need only carry body data. A failure closes the file and drops that state, but bytes
// already written stay in the file.
int FileSystemServer::HandlePutRequest(Packet* packet) {
    obex_LogMarker(kObexDebug, packet->opcode == kOpPut ? 20 : 21);
    auto fail = [this](int result) {
        ResetFileState();
        BootLog(kLogError, "%s: %s: error %d", kFile, "HandlePutRequest", result);
        return result;
    };
    Header header;
    int rc;
    while ((rc = obex_GetNextHeader(packet, &header)) == kDone) {
        int result = kDone;
        switch (header.id) {
            case kHeaderName:
                result = ReadNameHeader(header, &file_.name, 12);
                break;
            case kHeaderBody:
            case kHeaderEndOfBody:
                result = HandleBodyEndOfBodyHeaders(header);
                if (result != kDone) {
                    BootLog(kLogError, "%s: %s: error %d", kFile, "HandleBodyEndOfBodyHeaders", 1);
                }
                break;
            case kHeaderAppParams:
                result = ReadAppParams(*packet, header);
                break;
            // Accepted and not used: the body headers alone decide how much is written.
            case kHeaderLength:
            case kHeaderIgnored:
                break;
            default:
                obex_LogValue(kObexError, 39, header.id);
                result = kUnsupportedHeader;
                break;
        }
        if (result != kDone) {
            obex_LogValue(kObexError, 65, static_cast<uint32_t>(result));
            return fail(result);
        }
    }
    if (rc != kEndOfHeaders) {
        obex_LogValue(kObexError, 71, static_cast<uint32_t>(rc));
        return fail(rc);
    }
    // More packets follow, so file_ is kept. The result is still kDone, which means
    // current_operation_ stays 0 and the transfer is remembered in file_ alone.
    if (packet->opcode == kOpPut) {
        BootLog(kLogDebug, "%s: %s: send OBEX_RESP_CONT_FBS", kFile, "HandlePutRequest");
        obex_SendResponse(kRespContinue, nullptr, 0);
        return kDone;
    }
    // A final PUT with a name but no body header in the whole transfer is the OBEX way to delete a
    // file. An empty end-of-body header would have opened the file and so leads to the normal
    // ending.
    if (file_.fd < 0) {
        if (file_.name.empty()) {
            obex_LogMarker(kObexError, 67);
            return fail(kFailure);
        }
        BootLog(kLogDebug, "%s: %s: removing %s", kFile, "HandlePutRequest", file_.name.c_str());
        if (fops_->remove(file_.name.c_str()) != 0) {
            obex_LogMarker(kObexError, 66);
            return fail(kFailure);
        }
    }
    // The file is closed before the response, so it is no longer open here when the modem sees OK.
    ResetFileState();
    SendOk("HandlePutRequest");
    return kDone;
}

// Answers the first packet of a GET: opens the file or gathers the directory listing, sets offset
// and end in file_, and sends just the total length. The data follows in answer to the next GET
// packets, which find a descriptor or directory open.
int FileSystemServer::HandleFirstGetResponse() {
    static constexpr const char* kWho = "HandleFirstGetResponse";
    if (file_.name.empty()) {
        obex_LogMarker(kObexError, 32);
        return kFailure;
    }
    const char* path = file_.name.c_str();
    BootLog(kLogDebug, "%s: %s: stat %s.\n", kFile, kWho, path);
    struct stat status;
    if (fops_->stat(path, &status) != 0) {
        obex_LogMarker(kObexWarn, 74);
        return kFailure;
    }
    if (S_ISDIR(status.st_mode)) {
        file_.dir = dops_->open_dir(path);
        if (file_.dir == nullptr) {
            obex_LogMarker(kObexError, 75);
            return kFailure;
        }
        listing_.clear();
        size_t entries = 0;
        // The listing is read completely up front, so that its length can be announced and the
        // later pieces come from one snapshot.
        while (struct dirent* entry = dops_->read_dir(file_.dir)) {
            size_t name_length = strlen(entry->d_name) + 1;
            if (name_length > kMaxPathLength) {
                obex_LogValue(kObexError, 77, static_cast<uint32_t>(name_length));
                return kFailure;
            }
            if (++entries > kMaxListingEntries) {
                obex_LogMarker(kObexError, 76);
                return kFailure;
            }
            // Zero-filled, so no leftover stack bytes are sent. The name starts at 0; inode
            // number, name length with its NUL, and type follow as 32-bit values at 128, 132 and
            // 136. A longer inode number loses its upper bits.
            uint8_t record[kListingEntrySize] = {};
            memcpy(record, entry->d_name, name_length);
            PutLe32(record + 128, static_cast<uint32_t>(entry->d_ino));
            PutLe32(record + 132, static_cast<uint32_t>(name_length));
            PutLe32(record + 136, entry->d_type);
            listing_.insert(listing_.end(), record, record + sizeof(record));
        }
        if (entries == 0) {
            obex_LogMarker(kObexDebug, 27);
        }
        file_.end = static_cast<uint32_t>(listing_.size());
        file_.offset = 0;
    } else {
        BootLog(kLogDebug, "%s: %s: opening %s", kFile, kWho, path);
        file_.fd = fops_->open(path, O_RDONLY, 0);
        if (file_.fd < 0) {
            obex_LogMarker(kObexError, 33);
            return kFailure;
        }
        BootLog(kLogDebug, "%s: %s: get %s size", kFile, kWho, path);
        off_t size = fops_->file_size(file_.fd);
        // Offsets and the length header have 32 bits, so larger files are refused.
        if (size < 0 || size > 0xFFFFFFFFll) {
            obex_LogMarker(kObexError, 34);
            return kFailure;
        }
        BootLog(kLogDebug, "%s: %s: size %d", kFile, kWho, static_cast<int>(size));
        file_.end = static_cast<uint32_t>(size);
        file_.offset = 0;
        // Both zero means the whole file. Offset 100 and length 50 in a file of 200 bytes give
        // offset 100 and end 150, so 50 bytes are sent. An offset with length 0 gives an empty
        // range, not the rest of the file.
        if (file_.start_offset != 0 || file_.start_length != 0) {
            // Added in 64 bits: in 32 bits a large offset and length could wrap round and pass the
            // check.
            uint64_t range_end = uint64_t{file_.start_offset} + file_.start_length;
            if (range_end > static_cast<uint64_t>(size)) {
                obex_LogMarker(kObexError, 41);
                return kFailure;
            }
            BootLog(kLogDebug, "%s: %s: seek in file %s", kFile, kWho, path);
            if (fops_->seek(file_.fd, file_.start_offset, SEEK_SET) !=
                static_cast<off_t>(file_.start_offset)) {
                obex_LogMarker(kObexError, 36);
                return kFailure;
            }
            file_.offset = file_.start_offset;
            file_.end = static_cast<uint32_t>(range_end);
        }
    }
    if (obex_CreatePacket(kRespContinue) != kDone) {
        obex_LogValue(kObexError, 68, kFailure);
        return kFailure;
    }
    Header length;
    length.id = kHeaderLength;
    length.kind = kKindFour;
    length.value = file_.md5 ? kMd5Length : file_.end - file_.offset;
    if (obex_AppendHeader(length) != kDone) {
        obex_LogValue(kObexError, 69, kFailure);
        // The unfinished packet has to be given up, or the next obex_CreatePacket would be
        // refused.
        send_pending_ = false;
        return kFailure;
    }
    BootLog(kLogDebug, "%s: %s: send packet", kFile, kWho);
    if (int rc = obex_SendPacket(); rc != kDone) {
        obex_LogValue(kObexError, 70, static_cast<uint32_t>(rc));
        return rc;
    }
    return kContinue;
}

// Sends one piece of a file or listing. The caller has to advance file_.offset past the piece
// first, because comparing it with end decides between a continued body and the last one.
int FileSystemServer::SendBodyPiece(const uint8_t* data, size_t piece, const char* who) {
    bool more = file_.offset < file_.end;
    uint8_t code = more ? kRespContinue : kRespOk;
    Header body;
    body.id = more ? kHeaderBody : kHeaderEndOfBody;
    body.kind = kKindBytes;
    body.data = data;
    body.length = piece;
    if (obex_CreatePacket(code) != kDone) {
        obex_LogValue(kObexError, 68, kFailure);
        return kFailure;
    }
    if (obex_AppendHeader(body) != kDone) {
        obex_LogValue(kObexError, 69, kFailure);
        send_pending_ = false;
        return kFailure;
    }
    BootLog(kLogDebug, "%s: %s: send packet with code 0x%x and header 0x%x", kFile, who, code,
            body.id);
    if (int rc = obex_SendPacket(); rc != kDone) {
        obex_LogValue(kObexError, 70, static_cast<uint32_t>(rc));
        return rc;
    }
    return more ? kContinue : kDone;
}

int FileSystemServer::HandleGetFile() {
    // Three bytes go to the packet prefix and three to the body header. With a peer limit of 255
    // this leaves 249, so 600 bytes go as 249, 249 and 102; the last piece brings offset to 600
    // and the result is kDone.
    size_t room = std::min<size_t>(own_max_, peer_max_) - 3 - 3;
    size_t piece = std::min<size_t>(room, file_.end - file_.offset);
    std::vector<uint8_t> buffer(piece);
    BootLog(kLogInfo, "%s: %s: read in %s", kFile, "HandleGetFile", file_.name.c_str());
    // For an empty range nothing is read and an empty end-of-body goes out. A short read, as when
    // the file has shrunk since it was opened, is a failure.
    if (piece > 0 && fops_->read(file_.fd, buffer.data(), piece) != static_cast<ssize_t>(piece)) {
        obex_LogMarker(kObexError, 40);
        BootLog(kLogError, "%s: %s: error %d", kFile, "HandleGetFile", kFailure);
        return kFailure;
    }
    file_.offset += static_cast<uint32_t>(piece);
    int rc = SendBodyPiece(buffer.data(), piece, "HandleGetFile");
    if (rc != kDone && rc != kContinue) {
        BootLog(kLogError, "%s: %s: error %d", kFile, "HandleGetFile", rc);
    }
    return rc;
}

int FileSystemServer::HandleGetDir() {
    size_t room = std::min<size_t>(own_max_, peer_max_) - 3 - 3;
    size_t piece = std::min<size_t>(room, file_.end - file_.offset);
    // Points into listing_, which must stay unchanged until the piece is sent; HandleGetRequest
    // clears it only after this method has returned.
    const uint8_t* data = listing_.data() + file_.offset;
    file_.offset += static_cast<uint32_t>(piece);
    int rc = SendBodyPiece(data, piece, "HandleGetDir");
    if (rc != kDone && rc != kContinue) {
        BootLog(kLogError, "%s: %s: error %d", kFile, "HandleGetDir", rc);
    }
    return rc;
}

int FileSystemServer::HandleGetMD5() {
    BootLog(kLogWarn, "%s: Not supported !!!!\n", "obex_MD5Init");
    std::vector<uint8_t> buffer(kMaxPacketLength);
    // Goes through the whole range within this one call, so a single final packet answers the
    // request. A short read ends it with a failure.
    while (file_.offset < file_.end) {
        size_t piece = std::min<size_t>(buffer.size(), file_.end - file_.offset);
        BootLog(kLogInfo, "%s: %s: read in %s", kFile, "HandleGetMD5", file_.name.c_str());
        if (fops_->read(file_.fd, buffer.data(), piece) != static_cast<ssize_t>(piece)) {
            obex_LogMarker(kObexError, 40);
            BootLog(kLogError, "%s: %s: error %d", kFile, "HandleGetMD5", kFailure);
            return kFailure;
        }
        BootLog(kLogWarn, "%s: Not supported !!!!\n", "obex_MD5Update");
        file_.offset += static_cast<uint32_t>(piece);
    }
    BootLog(kLogWarn, "obex_MD5Update: Not supported !!!!\n");
    // No digest is computed: the modem receives 16 zero bytes.
    const uint8_t digest[kMd5Length] = {};
    if (obex_CreatePacket(kRespOk) != kDone) {
        obex_LogValue(kObexError, 68, kFailure);
        return kFailure;
    }
    Header body;
    body.id = kHeaderEndOfBody;
    body.kind = kKindBytes;
    body.data = digest;
    body.length = sizeof(digest);
    if (obex_AppendHeader(body) != kDone) {
        obex_LogValue(kObexError, 69, kFailure);
        send_pending_ = false;
        return kFailure;
    }
    BootLog(kLogDebug, "%s: %s: send packet", kFile, "HandleGetMD5");
    if (int rc = obex_SendPacket(); rc != kDone) {
        obex_LogValue(kObexError, 70, static_cast<uint32_t>(rc));
        BootLog(kLogError, "%s: %s: error %d", kFile, "HandleGetMD5", rc);
        return rc;
    }
    return kDone;
}

// Handles one packet of a download. The first opens the source and is answered with the length;
// each later one fetches the next piece. finish keeps file_ only for kContinue, so both the end of
// a transfer and an error close the source.
int FileSystemServer::HandleGetRequest(Packet* packet) {
    obex_LogMarker(kObexDebug, packet->opcode == kOpGet ? 22 : 23);
    auto finish = [this](int result) {
        if (result != kContinue) {
            obex_LogMarker(kObexDebug, 26);
            ResetFileState();
        }
        return result;
    };
    Header header;
    int rc;
    while ((rc = obex_GetNextHeader(packet, &header)) == kDone) {
        int result = kDone;
        switch (header.id) {
            case kHeaderName:
                result = ReadNameHeader(header, &file_.name, 12);
                break;
            case kHeaderType:
                // Selects the MD5 reply. It needs a final GET and has to come before the source is
                // opened; the value must be exactly the three bytes md5, without a terminator.
                if (packet->opcode != kOpGetFinal) {
                    obex_LogValue(kObexError, 53, packet->opcode);
                    result = kFailure;
                } else if (header.kind != kKindBytes) {
                    obex_LogValue(kObexError, 54, static_cast<uint32_t>(header.kind));
                    result = kFailure;
                } else if (file_.fd >= 0 || file_.dir != nullptr) {
                    obex_LogMarker(kObexError, 30);
                    result = kFailure;
                } else if (header.length == 3 && memcmp(header.data, "md5", 3) == 0) {
                    file_.md5 = true;
                    obex_LogMarker(kObexDebug, 13);
                } else {
                    if (header.length == 3) {
                        obex_LogMarker(kObexError, 55);
                    }
                    obex_LogMarker(kObexError, 31);
                    result = kFailure;
                }
                break;
            case kHeaderAppParams:
                result = ReadAppParams(*packet, header);
                break;
            case kHeaderIgnored:
                break;
            // Unlike in a PUT, a length header is refused here.
            case kHeaderLength:
                result = kUnsupportedHeader;
                break;
            default:
                obex_LogValue(kObexError, 39, header.id);
                result = kUnsupportedHeader;
                break;
        }
        if (result != kDone) {
            obex_LogValue(kObexError, 39, static_cast<uint32_t>(result));
            ResetFileState();
            return result;
        }
    }
    if (rc != kEndOfHeaders) {
        obex_LogValue(kObexError, 71, static_cast<uint32_t>(rc));
        return finish(rc);
    }
    // Nothing open yet means that this is the first packet of the transfer.
    if (file_.fd < 0 && file_.dir == nullptr) {
        return finish(HandleFirstGetResponse());
    }
    // Asked before the plain file case, since an MD5 request has an open file as well.
    if (file_.fd >= 0 && file_.md5) {
        return finish(HandleGetMD5());
    }
    if (file_.fd >= 0) {
        return finish(HandleGetFile());
    }
    if (file_.dir != nullptr) {
        return finish(HandleGetDir());
    }
    obex_LogMarker(kObexError, 73);
    return finish(kFailure);
}

// Action 0 copies, action 1 renames. On success the response is sent here; on failure only the
// result goes back, and the server loop answers with the error.
int FileSystemServer::HandleActionCopyOrMove() {
    static constexpr const char* kWho = "HandleActionCopyOrMove";
    auto fail = [] {
        BootLog(kLogError, "%s: %s: error %d", kFile, kWho, kFailure);
        return kFailure;
    };
    if (file_.destination.empty()) {
        obex_LogMarker(kObexError, 44);
        return fail();
    }
    // Both are full paths below the root by now, so equal text means the same file.
    if (file_.destination == file_.name) {
        obex_LogMarker(kObexError, 45);
        return fail();
    }
    if (file_.action_id == 0) {
        BootLog(kLogDebug, "%s: %s: copying file %s to %s", kFile, kWho, file_.name.c_str(),
                file_.destination.c_str());
        int rc = fops_->copy(file_.name.c_str(), file_.destination.c_str());
        if (rc != 0) {
            obex_LogValue(kObexError, 46, static_cast<uint32_t>(rc));
            return fail();
        }
    } else {
        BootLog(kLogDebug, "%s: %s: renaming file %s to %s", kFile, kWho, file_.name.c_str(),
                file_.destination.c_str());
        if (fops_->rename(file_.name.c_str(), file_.destination.c_str()) != 0) {
            obex_LogMarker(kObexError, 47);
            return fail();
        }
    }
    int rc = SendOk(kWho);
    if (rc != kDone) {
        BootLog(kLogError, "%s: %s: error %d", kFile, kWho, rc);
    }
    return rc;
}

// Brings a file to the requested length by appending zeros or by cutting it off. The file has to
// exist, as it is opened without O_CREAT.
int FileSystemServer::HandleActionResize() {
    static constexpr const char* kWho = "HandleActionResize";
    auto fail = [](int result) {
        BootLog(kLogError, "%s: %s: error %d", kFile, kWho, result);
        return result;
    };
    // Negative values in a length header are refused while parsing, so a negative length here
    // means that no such header came.
    if (file_.length < 0) {
        obex_LogMarker(kObexError, 42);
        return fail(kFailure);
    }
    const char* path = file_.name.c_str();
    BootLog(kLogDebug, "%s: %s: opening %s for writing.\n", kFile, kWho, path);
    // With O_APPEND the zeros land at the end of the file, wherever the position is.
    file_.fd = fops_->open(path, O_WRONLY | O_APPEND, 0);
    if (file_.fd < 0) {
        obex_LogMarker(kObexError, 33);
        return fail(kFailure);
    }
    BootLog(kLogDebug, "%s: %s: get %s size", kFile, kWho, path);
    off_t size = fops_->file_size(file_.fd);
    if (size < 0) {
        obex_LogMarker(kObexError, 34);
        return fail(kFailure);
    }
    BootLog(kLogDebug, "%s: %s: size %d", kFile, kWho, static_cast<int>(size));
    if (size < file_.length) {
        std::vector<uint8_t> zeros(kZeroPieceSize, 0);
        while (size < file_.length) {
            // Growing from 10000 to 20000 bytes takes pieces of 8192 and 1808.
            size_t piece =
                static_cast<size_t>(std::min<int64_t>(file_.length - size, kZeroPieceSize));
            BootLog(kLogDebug, "%s: %s: writting in %s", kFile, kWho, path);
            if (fops_->write(file_.fd, zeros.data(), piece) != static_cast<ssize_t>(piece)) {
                obex_LogMarker(kObexError, 37);
                return fail(kFailure);
            }
            size += static_cast<off_t>(piece);
        }
    } else {
        // Truncating goes by path, so the descriptor is not needed any more; setting it to -1
        // keeps ResetFileState from closing it a second time. A file that already has the right
        // size takes this branch too.
        fops_->close(file_.fd);
        file_.fd = -1;
        BootLog(kLogDebug, "%s: %s: truncating %s", kFile, kWho, path);
        if (fops_->truncate(path, file_.length) != 0) {
            obex_LogMarker(kObexError, 43);
            return fail(kFailure);
        }
    }
    int rc = SendOk(kWho);
    return rc == kDone ? kDone : fail(rc);
}

// Collects the headers first and acts only after the last, so their order in the packet does not
// matter. An action is complete in one packet, and finish clears file_ whether it worked or not.
int FileSystemServer::HandleActionRequest(Packet* packet) {
    obex_LogMarker(kObexDebug, 24);
    auto finish = [this](int result) {
        ResetFileState();
        return result;
    };
    Header header;
    int rc;
    while ((rc = obex_GetNextHeader(packet, &header)) == kDone) {
        int result = kDone;
        switch (header.id) {
            case kHeaderName:
                result = ReadNameHeader(header, &file_.name, 12);
                break;
            case kHeaderDestName:
                result = ReadNameHeader(header, &file_.destination, 25);
                break;
            case kHeaderActionId:
                if (header.kind != kKindByte) {
                    obex_LogValue(kObexError, 60, static_cast<uint32_t>(header.kind));
                    result = kFailure;
                } else if (packet->opcode != kOpActionFinal) {
                    obex_LogValue(kObexError, 57, packet->opcode);
                    result = kFailure;
                } else {
                    file_.action_id = static_cast<int>(header.value);
                    obex_LogValue(kObexDebug, 15, header.value);
                }
                break;
            case kHeaderLength:
                if (header.kind != kKindFour) {
                    obex_LogValue(kObexError, 58, static_cast<uint32_t>(header.kind));
                    result = kFailure;
                } else if (packet->opcode != kOpActionFinal) {
                    obex_LogValue(kObexError, 57, packet->opcode);
                    result = kFailure;
                } else if (static_cast<int32_t>(header.value) < 0) {
                    // Read as a signed 32-bit number, 0x80000000 and above are negative, so
                    // 2147483647 is the largest length accepted.
                    obex_LogValue(kObexError, 59, header.value);
                    result = kFailure;
                } else {
                    file_.length = header.value;
                    obex_LogValue(kObexDebug, 14, header.value);
                }
                break;
            default:
                obex_LogValue(kObexError, 39, header.id);
                result = kUnsupportedHeader;
                break;
        }
        if (result != kDone) {
            obex_LogValue(kObexError, 39, static_cast<uint32_t>(result));
            return finish(result);
        }
    }
    if (rc != kEndOfHeaders) {
        obex_LogValue(kObexError, 71, static_cast<uint32_t>(rc));
        return finish(rc);
    }
    if (file_.name.empty()) {
        obex_LogMarker(kObexError, 32);
        return finish(kFailure);
    }
    // Copy and rename share a handler because both need a destination; 128 resizes. Other ids fail
    // without touching a file.
    switch (file_.action_id) {
        case 0:
        case 1:
            return finish(HandleActionCopyOrMove());
        case 128:
            return finish(HandleActionResize());
        default:
            obex_LogValue(kObexError, 48, static_cast<uint32_t>(file_.action_id));
            return finish(kFailure);
    }
}

}  // namespace velmora
