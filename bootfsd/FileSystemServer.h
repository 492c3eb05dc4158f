/*
 * Declares an OBEX request server that joins four layers in one object: byte transfer on a
 * descriptor, packet and header parsing, reply building, and a handler for each supported request
 * type. Handlers share one signature so that a table can map an opcode to any of them. They also
 * share one FileState, which lets an operation carry its name, open descriptor and offset from
 * packet to packet. The descriptor and the connection, service and close flags are atomic; the
 * buffers and file state are not, so only one thread at a time may use those.
 */
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bootfsd/Channel.h"
#include "bootfsd/DaemonState.h"
#include "bootfsd/FileOps.h"
#include "bootfsd/ObrinUtil.h"

namespace velmora {

// Serves the root directory to the modem over the file-system channel with
// a subset of OBEX: CONNECT, DISCONNECT, PUT, GET and ACTION.
class FileSystemServer : public IFileSystemServer {
  public:
    // Results inside the server.
    enum Result : int {
        // Unscoped with an int base, so methods can return these values as plain int. They are
        // internal results and must not be sent as response codes, which are the separate kResp
        // values.
        kDone = 0,
        kFailure = 1,
        kContinue = 2,
        kNoChannelOperation = 3,
        kPacketTooBig = 4,
        kMalformedPacket = 5,
        kUnsupportedHeader = 7,
        kUnsupportedRequest = 9,
        kEndOfHeaders = 10,
        kEndOfStream = 11,
    };

    // OBEX marks the last packet of a request with the top bit, so a final opcode is the plain one
    // plus 0x80: PUT 0x02 becomes 0x82 and GET 0x03 becomes 0x83.
    static constexpr uint8_t kOpConnect = 0x80;
    static constexpr uint8_t kOpDisconnect = 0x81;
    static constexpr uint8_t kOpPut = 0x02;
    static constexpr uint8_t kOpPutFinal = 0x82;
    static constexpr uint8_t kOpGet = 0x03;
    static constexpr uint8_t kOpGetFinal = 0x83;
    static constexpr uint8_t kOpActionFinal = 0x86;

    // The top two bits of a header identifier fix how its value is encoded, so a new identifier
    // can't be picked freely: 0x01 is text, 0x42 bytes, 0x94 a single byte and 0xC3 four bytes.
    static constexpr uint8_t kHeaderName = 0x01;
    static constexpr uint8_t kHeaderDestName = 0x15;
    static constexpr uint8_t kHeaderType = 0x42;
    static constexpr uint8_t kHeaderBody = 0x48;
    static constexpr uint8_t kHeaderEndOfBody = 0x49;
    static constexpr uint8_t kHeaderAppParams = 0x4C;
    static constexpr uint8_t kHeaderActionId = 0x94;
    static constexpr uint8_t kHeaderLength = 0xC3;
    static constexpr uint8_t kHeaderIgnored = 0xCB;

    // Response codes here include the final bit: 0xA0 is OBEX success 0x20 plus 0x80. Header
    // identifiers are a separate number space, so 0xC3 is both kRespForbidden and kHeaderLength.
    static constexpr uint8_t kRespContinue = 0x90;
    static constexpr uint8_t kRespOk = 0xA0;
    static constexpr uint8_t kRespBadRequest = 0xC0;
    static constexpr uint8_t kRespForbidden = 0xC3;
    static constexpr uint8_t kRespPreconditionFailed = 0xCC;
    static constexpr uint8_t kRespInternalError = 0xD0;
    static constexpr uint8_t kRespServiceUnavailable = 0xD3;
    static constexpr uint8_t kRespVersionNotSupported = 0xD5;

    static constexpr size_t kMaxPacketLength = 8192;
    static constexpr size_t kMaxPathLength = 128;  // with the terminator
    static constexpr size_t kListingEntrySize = 140;
    // At 140 bytes an entry, 58 entries take 8120 bytes and stay below the 8192-byte packet limit;
    // a 59th would make 8260. Change the entry size and this count together.
    static constexpr size_t kMaxListingEntries = 58;
    static constexpr size_t kRequestTableSize = 20;
    static constexpr size_t kMd5Length = 16;

    // The values equal the top two bits of the header identifier, so id >> 6 gives the kind: 0x42
    // >> 6 is 1, kKindBytes. Reordering them would break that match.
    enum HeaderKind : int { kKindText = 0, kKindBytes = 1, kKindByte = 2, kKindFour = 3 };

    struct Packet {
        uint8_t opcode = 0;
        size_t length = 0;       // whole packet, prefix included
        size_t data_length = 0;  // bytes behind the prefix
        size_t position = 0;     // parse position in the data
    };
    // Data is a borrowed pointer: copying a Header doesn't copy the bytes, so they must stay in
    // place for as long as the Header is used.
    struct Header {
        uint8_t id = 0;
        int kind = 0;
        uint32_t value = 0;  // one/four-byte value, text units or byte count
        const uint8_t* data = nullptr;
        size_t length = 0;  // data bytes
    };

    // State, util and both operation tables are held by reference or pointer, so they must outlive
    // the server.
    FileSystemServer(DaemonState& state, ObrinUtil& util,
                     const FileOperations* file_operations = &BootfsdFileOperations(),
                     const DirOperations* dir_operations = &BootfsdDirOperations(),
                     std::chrono::milliseconds reopen_delay = std::chrono::seconds(1));
    ~FileSystemServer() override;

    int FileSystemServerInit(const Config& config) override;
    void FileSystemServerRun() override;
    void DisconnectFsServer() override;
    bool IsConnected() const override { return connected_.load(); }
    // Clears a flag and nothing else: the descriptor stays open, and a read that is already
    // blocked isn't woken by it.
    void DisableService() override { service_ = false; }
    void Stop() override;

    // One session over a descriptor the caller opened and keeps, without the
    // channel's open, reopen and close: the end of the stream ends it.
    // Returns what obex_ServerRun returns.
    int ServeChannelFd(int fd);

    int ServerOpen();
    void ServerClose();
    int ServerRead(uint8_t* buffer, size_t length);
    int ServerWrite(const uint8_t* data, size_t length);
    void CloseFsChannel();

    int obex_ServerRun();
    int obex_ReadPacket(Packet* packet);
    int obex_GetNextHeader(Packet* packet, Header* header);
    int obex_CreatePacket(uint8_t code);
    int obex_AppendHeader(const Header& header);
    int obex_SendPacket();
    int obex_SendResponse(uint8_t code, const uint8_t* data, size_t length);
    void HandleError(int result);

    uint16_t peer_max_packet() const { return peer_max_; }

  private:
    using Handler = int (FileSystemServer::*)(Packet*);
    struct RequestEntry {
        uint32_t opcode = 0;
        Handler handler = nullptr;
    };
    // Has no destructor, so assigning a fresh FileState over this one would lose an open fd or
    // dir; both have to be closed first.
    struct FileState {
        std::string name;
        std::string destination;
        int fd = -1;
        DIR* dir = nullptr;
        uint32_t end = 0;
        uint32_t offset = 0;
        bool md5 = false;
        uint32_t start_offset = 0;
        uint32_t start_length = 0;
        bool has_app_params = false;
        int action_id = 0;
        // Signed and 64 bits wide so that -1 can mean no length, while every four-byte value, 0
        // and 0xFFFFFFFF included, stays usable.
        int64_t length = -1;
    };

    void obex_RegisterOpcode(uint32_t opcode, Handler handler);
    Handler FindHandler(uint32_t opcode) const;
    void obex_CoreReInit();

    int HandleConnectRequest(Packet* packet);
    int HandleDisconnectRequest(Packet* packet);
    int HandlePutRequest(Packet* packet);
    int HandleGetRequest(Packet* packet);
    int HandleActionRequest(Packet* packet);

    int ReadNameHeader(const Header& header, std::string* target, int success_point);
    int ReadAppParams(const Packet& packet, const Header& header);
    int HandleBodyEndOfBodyHeaders(const Header& header);
    int HandleFirstGetResponse();
    int HandleGetFile();
    int HandleGetDir();
    int HandleGetMD5();
    int SendBodyPiece(const uint8_t* data, size_t piece, const char* who);
    int HandleActionCopyOrMove();
    int HandleActionResize();
    int SendOk(const char* who);
    void ResetFileState();

    DaemonState& state_;
    ObrinUtil& util_;
    const FileOperations* fops_;
    const DirOperations* dops_;
    std::chrono::milliseconds reopen_delay_;

    bool initialised_ = false;
    bool channel_operations_ = false;
    std::atomic<bool> service_{false};
    std::string channel_path_;
    std::string root_dir_;
    int max_frame_size_ = -1;
    bool serial_ = false;
    int baud_rate_ = 0;
    bool flow_control_ = false;
    std::atomic<int> fd_{-1};
    std::atomic<bool> close_requested_{false};
    bool channel_handed_in_ = false;
    CancelPipe cancel_;

    std::atomic<bool> connected_{false};
    uint16_t own_max_ = kMaxPacketLength;
    // 255 is the smallest maximum packet length OBEX lets a peer declare.
    uint16_t peer_max_ = 255;
    uint8_t current_operation_ = 0;
    // Unused slots hold opcode 0 and a null handler. Calling a null member pointer is undefined,
    // so a looked-up handler must be tested first.
    std::array<RequestEntry, kRequestTableSize> requests_{};

    // Holds the data behind the three-byte prefix of opcode and 16-bit length: 8192 - 3 = 8189
    // bytes. A longer packet has to be refused before its data is read in here.
    std::array<uint8_t, kMaxPacketLength - 3> receive_{};
    std::vector<uint8_t> send_;
    bool send_pending_ = false;
    std::vector<uint8_t> listing_;
    FileState file_;
};

}  // namespace velmora
