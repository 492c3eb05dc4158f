// A crashed modem's answers on its AT port as the log program's crash check
// reads them: every command it sends gets the next answers of the input, in
// the pieces its reads would see. The first byte is the separator of the
// pieces; an empty piece is a quiet read (the end of one answer).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "obrin_log_serial/common/KcAtCrash.h"
#include "obrin_log_serial/common/KcAtPort.h"
#include "obrin_log_serial/common/KcFileUtil.h"

namespace {

// Sent messages of a packet socket arrive as one read each, an empty one as
// a read of 0 bytes: what the serial port gives once the line is quiet.
void QueuePieces(int fd, const uint8_t* data, size_t size) {
    const uint8_t separator = data[0];
    size_t start = 1;
    for (size_t i = 1; i <= size; ++i) {
        if (i != size && data[i] != separator && i - start < KcAtPort::kReadBufferSize) {
            continue;
        }
        if (send(fd, data + start, i - start, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
            // The queue is full: the rest of the input is never read.
            return;
        }
        start = i != size && data[i] == separator ? i + 1 : i;
    }
}

void WorkInTempDirectory() {
    static const bool once = [] {
        char templ[] = "/tmp/obrin_at_answer_fuzz.XXXXXX";
        // The crash check keeps its files in the working directory.
        if (mkdtemp(templ) == nullptr || chdir(templ) != 0) {
            std::abort();
        }
        return true;
    }();
    (void)once;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The check asks for the debug modes until it gets an answer, pausing
    // between the attempts; an input without a first answer only waits.
    if (size < 2 || data[1] == data[0] || data[1] == '\0') {
        return 0;
    }
    WorkInTempDirectory();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        std::abort();
    }
    const int buffer_bytes = 4 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer_bytes, sizeof(buffer_bytes));
    QueuePieces(fds[1], data, size);
    // Every read after the input is quiet.
    shutdown(fds[1], SHUT_WR);

    KcAtPort port;
    port.m_serial.Attach(fds[0]);
    KcAtCrash crash;
    KcAtCrash::Response response;
    crash.RetrieveCrash(port, response, "/nonexistent/at-port");
    for (const KcAString* path :
         {&response.m_extRamFile, &response.m_crashDumpFile, &response.m_crashLogFile}) {
        if (!path->empty()) {
            KcFileUtil::DelFile(path->c_str());
        }
    }
    close(fds[1]);
    return 0;
}
