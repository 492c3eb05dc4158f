/*
 * Plays a location server on the loopback interface for one connection and one request. The
 * constructor opens the socket and starts a thread on Run, which reads a frame, deciphers it,
 * notes which message it was, and answers with assistance from the provider, spoiled first if a
 * fault is asked for. A frame is a two-byte length, three version bytes and a body of unaligned
 * PER bits under a block cipher. The test's thread reads the outcome through getters, and the
 * mutex guards what the two threads share. Done turns true last, so the other results are final by
 * then.
 */
#include "testsupport/suplserver/Lbs1Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "testsupport/suplserver/RrlpNavModel.h"

extern "C" {
#include "per_encoder.h"
}

namespace testsupport {
namespace {

// The server's choices for the response, kept here: the version it speaks,
// the navigation system (the first root value, "gps") and the uncertainty
// code of its reference location (48: about 1 km).
constexpr uint8_t kVersion[3] = {2, 1, 0};
constexpr uint32_t kNavSystemGps = 0;
constexpr uint32_t kLocationUncertaintyCode = 48;
// The count is sent less one in 6 bits, which ends at 64.
constexpr size_t kMaxNavModels = 64;

// The order is that of the message choice on the wire: Run indexes this table with the 3-bit index
// it decodes, and EncodeResponse writes 2 for LBS_AD_RSP.
const char* const kMessages[] = {"LBS_CELLS", "LBS_AD_REQ", "LBS_AD_RSP", "LBS_END", "LBS_ACK"};

// Unaligned PER bits, most significant first.
class BitWriter {
  public:
    // Writes the low `bits` bits of value, highest first: Put(2, 3) gives 0, 1, 0. Higher bits of
    // the value are dropped silently, so callers check or clamp the range first.
    void Put(uint64_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            PutBit(((value >> i) & 1u) != 0);
        }
    }
    void PutBit(bool bit) {
        // A fresh zero byte is added at every eighth bit, so the unused bits of the last byte are
        // already zero padding.
        if (bits_ % 8 == 0) {
            bytes_.push_back(0);
        }
        if (bit) {
            bytes_.back() |= static_cast<uint8_t>(0x80u >> (bits_ % 8));
        }
        ++bits_;
    }
    // Bits another encoder produced, `count` of them from the start.
    void Splice(const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            PutBit((bytes[i / 8] & (0x80u >> (i % 8))) != 0);
        }
    }
    std::vector<uint8_t>& Bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// Reads back what BitWriter's bit order produces. It keeps a reference to the bytes, so the vector
// must outlive the reader.
class BitReader {
  public:
    BitReader(const std::vector<uint8_t>& bytes, size_t fromByte)
        : bytes_(bytes), at_(fromByte * 8) {}
    // Fails when the bytes run out, leaving *value alone though the position has moved on; callers
    // chain the reads with && and give up at the first failure.
    bool Get(unsigned bits, uint64_t* value) {
        uint64_t v = 0;
        for (unsigned i = 0; i < bits; ++i, ++at_) {
            if (at_ / 8 >= bytes_.size()) {
                return false;
            }
            v = v << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
        }
        *value = v;
        return true;
    }

  private:
    const std::vector<uint8_t>& bytes_;
    size_t at_;
};

// Corrected Block TEA over `n` words.
constexpr uint32_t kDelta = 0x9e3779b9u;
uint32_t Mx(uint32_t sum, uint32_t y, uint32_t z, uint32_t p, uint32_t e,
            const std::array<uint32_t, 4>& k) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}
// Works in place and needs n of at least 2. Small blocks get more rounds: 2 words take 6 + 52 / 2
// = 32, 52 words take 7.
void Xxtea(uint32_t* v, uint32_t n, bool encipher, const std::array<uint32_t, 4>& k) {
    const uint32_t rounds = 6 + 52 / n;
    if (encipher) {
        uint32_t sum = 0, z = v[n - 1];
        for (uint32_t r = 0; r < rounds; ++r) {
            sum += kDelta;
            const uint32_t e = (sum >> 2) & 3;
            for (uint32_t p = 0; p < n; ++p) {
                // The block is a ring: the last word takes v[0] as its neighbour, already changed
                // in this round. Deciphering has to walk the words backwards for that reason.
                const uint32_t y = v[(p + 1) % n];
                z = v[p] += Mx(sum, y, z, p, e, k);
            }
        }
        return;
    }
    // Undoes the rounds from the last to the first, so sum starts at its final value, wrapped to
    // 32 bits, and falls by kDelta.
    uint32_t sum = rounds * kDelta, y = v[0];
    for (uint32_t r = 0; r < rounds; ++r) {
        const uint32_t e = (sum >> 2) & 3;
        for (uint32_t p = n; p-- > 0;) {
            // Adding n before the subtraction keeps the unsigned index from wrapping at p = 0.
            const uint32_t z = v[(p + n - 1) % n];
            y = v[p] -= Mx(sum, y, z, p, e, k);
        }
        sum -= kDelta;
    }
}

void Cipher(std::vector<uint8_t>& frame, const std::array<uint32_t, 4>& key, bool encipher) {
    if (frame.size() < 5) {
        return;
    }
    // The length and version, 5 bytes, stay readable, and the cipher covers whole words after
    // them. A frame of 100 bytes has 95 / 4 = 23 words; the 3 bytes left over travel as they are.
    // Below two words nothing is enciphered.
    const uint32_t n = static_cast<uint32_t>((frame.size() & 0xFFFF) - 5) / 4;
    if (n < 2) {
        return;
    }
    std::vector<uint32_t> words(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* b = &frame[5 + 4 * i];
        // Words are put together low byte first by shifts, so the result does not depend on the
        // host's byte order.
        words[i] =
            uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    Xxtea(words.data(), n, encipher, key);
    for (uint32_t i = 0; i < n; ++i) {
        for (int j = 0; j < 4; ++j) {
            frame[5 + 4 * i + j] = static_cast<uint8_t>(words[i] >> (8 * j));
        }
    }
}

// Rounds to the nearest integer, halves upward, and compares while still a double: casting a value
// that does not fit int64_t would be undefined.
int64_t Clamp(double value, int64_t low, int64_t high) {
    const double r = std::floor(value + 0.5);
    return r < static_cast<double>(low)    ? low
           : r > static_cast<double>(high) ? high
                                           : static_cast<int64_t>(r);
}

}  // namespace

void ScriptedLbs1Server::Encipher(std::vector<uint8_t>& frame, const std::array<uint32_t, 4>& key) {
    Cipher(frame, key, true);
}

void ScriptedLbs1Server::Decipher(std::vector<uint8_t>& frame, const std::array<uint32_t, 4>& key) {
    Cipher(frame, key, false);
}

// Builds the whole enciphered frame. On failure it returns an empty vector and puts the reason in
// *why, which is otherwise left alone.
std::vector<uint8_t> ScriptedLbs1Server::EncodeResponse(const ScriptedSuplAssistance& a,
                                                        const std::array<uint32_t, 4>& key,
                                                        std::string* why) {
    if (a.ephemerides.empty() || a.ephemerides.size() > kMaxNavModels) {
        *why = "the navigation model holds 1 to 64 satellites";
        return {};
    }
    BitWriter w;
    w.Put(0, 16);  // the length, written when known
    // After the version the writer stands at bit 40, the start of byte 5, where the cipher and
    // Run's BitReader begin.
    for (uint8_t v : kVersion) {
        w.Put(v, 8);
    }
    // The header: no extension, neither the device nor the session.
    w.Put(0, 3);
    // The message: no extension, the third alternative (LBS_AD_RSP).
    w.PutBit(false);
    w.Put(2, 3);
    // The response: no extension; of neighbours, reference location,
    // reference time, navigation model and orbit data the middle three;
    // nothing more follows.
    w.PutBit(false);
    w.Put(0b01110, 5);
    w.PutBit(false);
    // The reference location with altitude and uncertainty.
    w.Put(0b11, 2);
    // PER writes a bounded integer as its distance from the lower bound, hence the added 8388608.
    // Latitude has 2^23 steps to 90 degrees: 45 gives 4194304 and is sent as 12582912. Exactly 90
    // would be one step too many and is clamped to 8388607.
    w.Put(
        static_cast<uint64_t>(Clamp(a.latitudeDeg * 8388608.0 / 90.0, -8388608, 8388607) + 8388608),
        24);
    // Longitude has 2^24 steps to the full circle, so -180 degrees is sent as 0, and +180 is
    // clamped one step short.
    w.Put(static_cast<uint64_t>(Clamp(a.longitudeDeg * 16777216.0 / 360.0, -8388608, 8388607) +
                                8388608),
          24);
    w.Put(static_cast<uint64_t>(Clamp(a.altitudeM, -32768, 32767) + 32768), 16);
    w.Put(kLocationUncertaintyCode, 7);
    // The reference time.
    const uint64_t towMs = uint64_t{a.gpsTow23b} * 80;
    if (a.gpsWeek < 0 || a.gpsWeek > 1023 || towMs > 604799999) {
        *why = "the reference time is out of range";
        return {};
    }
    w.Put(static_cast<uint64_t>(a.gpsWeek), 10);
    w.Put(towMs, 30);
    // The navigation model.
    w.PutBit(false);
    w.Put(kNavSystemGps, 1);
    // One satellite is sent as 0 and 64 as 63; the check for an empty list above keeps this from
    // wrapping.
    w.Put(a.ephemerides.size() - 1, 6);
    for (const ScriptedSuplEphemeris& e : a.ephemerides) {
        NavModelElement_t* n = NewRrlpNavModelElement(e);
        uint8_t bits[256] = {};
        const asn_enc_rval_t r =
            uper_encode_to_buffer(&asn_DEF_NavModelElement, n, bits, sizeof(bits));
        // Freed before the result is looked at, so the failure path does not leak the element.
        ASN_STRUCT_FREE(asn_DEF_NavModelElement, n);
        if (r.encoded < 0) {
            *why = "a navigation-model element does not encode (satellite " +
                   std::to_string(e.satelliteId) + ")";
            return {};
        }
        // The encoder reports its length in bits, and just that many are copied: the next element
        // follows at once, without padding to a byte.
        w.Splice(bits, static_cast<size_t>(r.encoded));
    }
    std::vector<uint8_t> frame = w.Bytes();
    if (frame.size() > 65535) {
        *why = "the response is longer than a frame";
        return {};
    }
    // The length goes high byte first and counts the whole frame, itself included, as Run expects
    // of a request.
    frame[0] = static_cast<uint8_t>(frame.size() >> 8);
    frame[1] = static_cast<uint8_t>(frame.size());
    Encipher(frame, key);
    return frame;
}

// A failure here starts no thread: it leaves an error and sets done_, so a test waiting on Done
// does not hang. The port is left at 0 for the system to choose, and getsockname reads back which
// one it was.
ScriptedLbs1Server::ScriptedLbs1Server(const std::array<uint32_t, 4>& key,
                                       std::function<ScriptedSuplAssistance()> provider,
                                       ScriptedLbs1Fault fault)
    : key_(key), provider_(std::move(provider)), fault_(fault) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listenFd_, 1) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        error_ = std::string("cannot listen on loopback: ") + strerror(errno);
        done_ = true;
        return;
    }
    port_ = ntohs(address.sin_port);
    // Started last, when the port is known and the socket already listens; a client may connect
    // before Run reaches accept, since the connection waits in the backlog.
    thread_ = std::thread([this] { Run(); });
}

// The listening socket is closed after the join because Run may still be polling it. Run sees
// stop_ between polls of 50 ms.
ScriptedLbs1Server::~ScriptedLbs1Server() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
    }
}

// Like the getters below, it takes the lock because the server's thread writes these fields. An
// empty Error means success only once this returns true.
bool ScriptedLbs1Server::Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

std::string ScriptedLbs1Server::Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

std::string ScriptedLbs1Server::RequestMessage() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requestMessage_;
}

bool ScriptedLbs1Server::RequestNamedTheDevice() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requestNamedTheDevice_;
}

// The bytes as they were to be sent, after any fault was applied; empty if no answer was made.
std::vector<uint8_t> ScriptedLbs1Server::Response() {
    std::lock_guard<std::mutex> lock(mutex_);
    return response_;
}

// The first error is kept. It is set under the same lock as done_, so whoever sees done_ also sees
// the error.
void ScriptedLbs1Server::Finish(const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_.empty()) {
        error_ = error;
    }
    done_ = true;
}

void ScriptedLbs1Server::Run() {
    auto stopped = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return stop_;
    };
    // Waits for `fd` to be readable, giving up when the test ends.
    auto readable = [&](int fd) {
        while (!stopped()) {
            pollfd p{fd, POLLIN, 0};
            // A hang-up also makes poll return above 0; the read that follows then reports the
            // end.
            if (poll(&p, 1, 50) > 0) {
                return true;
            }
        }
        return false;
    };
    if (!readable(listenFd_)) {
        Finish("no connection");
        return;
    }
    const int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) {
        Finish("accept failed");
        return;
    }
    std::vector<uint8_t> request;
    uint8_t buffer[4096];
    // TCP may deliver the frame in pieces, so the loop reads until the length in the first two
    // bytes is reached. If it breaks off early, the length check below reports it.
    while (request.size() < 2 ||
           request.size() < static_cast<size_t>(request[0] << 8 | request[1])) {
        if (!readable(fd)) {
            break;
        }
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        request.insert(request.end(), buffer, buffer + n);
    }
    std::string error;
    const size_t length =
        request.size() >= 2 ? static_cast<size_t>(request[0] << 8 | request[1]) : 0;
    // A frame needs its 5 clear bytes and at least one byte of body. Bytes beyond the stated
    // length are refused as well.
    if (length < 6 || request.size() != length) {
        error = "no whole request frame (" + std::to_string(request.size()) + " bytes)";
    } else if (request[2] != 2) {
        error = "request of protocol version " + std::to_string(request[2]);
    }
    if (error.empty()) {
        Decipher(request, key_);
        // The header (no extension; the device; the SET's session number,
        // with or without its id, and no server session) and the choice of
        // message.
        BitReader r(request, 5);
        // All start at zero, so an optional field that is absent passes the checks on it further
        // down.
        uint64_t ext = 0, device = 0, session = 0, idExt = 0, id = 0, msgExt = 0, index = 0;
        uint64_t setSession = 0, serverSession = 0, setExt = 0, setId = 0, number = 0;
        bool ok = r.Get(1, &ext) && r.Get(1, &device) && r.Get(1, &session);
        if (ok && device != 0) {
            // The device's id is 128 bits, read as two halves because Get fills at most 64; the
            // value itself is not kept.
            ok = r.Get(1, &idExt) && r.Get(64, &id) && r.Get(64, &id);
        }
        if (ok && session != 0) {
            ok = r.Get(1, &setSession) && r.Get(1, &serverSession) && serverSession == 0;
            if (ok && setSession != 0) {
                ok = r.Get(1, &setExt) && r.Get(1, &setId) && r.Get(8, &number) && setExt == 0 &&
                     (setId == 0 || r.Get(64, &id));
            }
        }
        ok = ok && ext == 0 && idExt == 0 && r.Get(1, &msgExt) && r.Get(3, &index);
        // Three bits can hold 5 to 7, which name no message and would run past kMessages.
        if (!ok || msgExt != 0 || index >= 5) {
            error = "the request's header or message does not decode";
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            requestMessage_ = kMessages[index];
            requestNamedTheDevice_ = device != 0;
        }
    }
    if (error.empty()) {
        // A copy, so the fault does not touch key_. One changed word leaves the length and version
        // readable, but the client cannot make sense of the body.
        std::array<uint32_t, 4> key = key_;
        if (fault_ == ScriptedLbs1Fault::kWrongKey) {
            key[0] ^= 0x5A5A5A5Au;
        }
        // The provider runs on this thread, after the request has decoded, and its assistance is
        // used whichever of the five messages came.
        std::vector<uint8_t> response = EncodeResponse(provider_(), key, &error);
        if (fault_ == ScriptedLbs1Fault::kTruncated) {
            // The length field still names the full size, so the client waits for bytes that never
            // come until the server closes.
            response.resize(response.size() / 2);
        }
        if (!response.empty()) {
            {
                // Stored before the write, so a test whose client already has the answer can
                // compare it here.
                std::lock_guard<std::mutex> lock(mutex_);
                response_ = response;
            }
            if (write(fd, response.data(), response.size()) !=
                static_cast<ssize_t>(response.size())) {
                error = "the response could not be sent";
            }
        }
    }
    // The client closes when it has what it asked for; a cut answer is
    // followed by the server's own close.
    while (fault_ != ScriptedLbs1Fault::kTruncated && readable(fd) &&
           read(fd, buffer, sizeof(buffer)) > 0) {
    }
    // Closed before Finish, so the connection is gone by the time Done returns true.
    close(fd);
    Finish(error);
}

}  // namespace testsupport
