// The integrity-status download as the server answers it: the HTTP
// response read off the connection in pieces into the downloader's buffer,
// judged once complete (status line, headers, length) and its body
// deciphered and parsed into the engine's integrity record.
//
// Input: a flags byte (bit 0: the body after the headers is given in clear
// and enciphered here as the server does), the size of the reads less one,
// then the response.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "fuzz/GpsdFuzzRoot.h"
#include "fuzz/RtiCipher.h"
#include "gpsd/LxRtiStatusDownloader.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/tests/EngineDouble.h"
#include "ipc/SelectManager.h"
#include "ipc/TimerManager.h"

namespace {

using namespace velmora;

// The server's side of the connection: the response in reads of one size.
class ScriptedConnection : public IConnection {
  public:
    ScriptedConnection(const std::vector<uint8_t>& bytes, size_t piece)
        : bytes_(bytes), piece_(piece) {}
    int Connect(IDns*, SSL_CTX*, const char*) override { return 0; }
    int Read(void* buffer, size_t length) override {
        const size_t n = std::min({length, piece_, bytes_.size() - at_});
        if (n == 0) {
            return 0;
        }
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }
    int Write(const void*, size_t) override { return 0; }
    int Close() override { return 0; }
    bool AtEnd() const { return at_ == bytes_.size(); }

  private:
    const std::vector<uint8_t>& bytes_;
    size_t piece_;
    size_t at_ = 0;
};

struct Loop {
    Loop() {
        fuzzing::GpsdFuzzRoot("rti_status_fuzz");
        if (select.Init() != 0 || timers.Init() != 0) {
            std::abort();
        }
        // The download itself stays off: the response comes from the input.
        SuplConfig::Instance().values.RtiEnable = 0;
    }
    SelectManager select{"FuzzMain"};
    TimerManager timers{&select};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Loop loop;
    fuzzing::FuzzInput in(data, size);
    const uint8_t flags = in.Byte();
    const size_t piece = static_cast<size_t>(in.Byte()) + 1;
    std::vector<uint8_t> response = in.Rest();
    if ((flags & 1) != 0) {
        static const char kEnd[] = "\r\n\r\n";
        auto end = std::search(response.begin(), response.end(), kEnd, kEnd + 4);
        if (end != response.end()) {
            std::vector<uint8_t> body(end + 4, response.end());
            // The key the downloader holds while the download is off: zeros.
            fuzzing::RtiEncipher(body, LxRtiKey{});
            std::copy(body.begin(), body.end(), end + 4);
        }
    }
    testing::NullEngine engine;
    LxRtiStatusDownloader downloader(&loop.select, &loop.timers);
    downloader.DownloadRtiStatus(&engine);
    ScriptedConnection connection(response, piece);
    // As the loop would: a read per readable event until the server is done,
    // then one more that finds nothing. (The close after a response without
    // its length judges it the same way, but only in a download the loop
    // runs, with its timer.)
    for (int reads = 0; reads < 4096 && !connection.AtEnd(); ++reads) {
        downloader.OnDataAvailable(&connection);
    }
    downloader.OnDataAvailable(&connection);
    return 0;
}
