// The module's end of the module pipe, played by a process of its own: it
// opens the two FIFOs as the module does, sends the messages named on its
// command line and copies every message it receives, whole, to a file. It
// leaves (closing its ends) once it has received the number of messages
// asked for.
//
//   gpsi_test_client TO_GPSD TO_JNI OUT_FILE COUNT STEP...
//
// Steps: init, start, stop, mode=M,R,I,A,T, delete=FLAGS, bad-delete (a
// three-byte flags block), unknown=ID.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/GpsiProtocol.h"
#include "ipc/IpcMessage.h"

namespace {

using namespace velmora;

class FdOut : public IStreamOut {
  public:
    explicit FdOut(int fd) : fd_(fd) {}
    int WriteData(const void* data, size_t length) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        while (length > 0) {
            ssize_t written = write(fd_, bytes, length);
            if (written <= 0) {
                return -1;
            }
            bytes += written;
            length -= static_cast<size_t>(written);
        }
        return 0;
    }

  private:
    int fd_;
};

bool ReadAll(int fd, void* buffer, size_t length) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        ssize_t got = read(fd, bytes, length);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

int Send(FdOut& out, const std::string& step) {
    if (step == "init" || step == "start" || step == "stop") {
        int32_t id = step == "init"    ? gpsi::kGpsInit
                     : step == "start" ? gpsi::kGpsStart
                                       : gpsi::kGpsStop;
        IpcOutgoingMessage message(&out, gpsi::kServerGpsInterface, id);
        return message.Send();
    }
    if (step.rfind("mode=", 0) == 0) {
        uint32_t values[5] = {};
        if (sscanf(step.c_str() + 5, "%u,%u,%u,%u,%u", &values[0], &values[1], &values[2],
                   &values[3], &values[4]) != 5) {
            return -1;
        }
        IpcOutgoingMessage message(&out, gpsi::kServerGpsInterface, gpsi::kGpsSetPositionMode);
        for (uint32_t value : values) {
            message.WriteBytes(&value, sizeof(value));
        }
        return message.Send();
    }
    if (step.rfind("delete=", 0) == 0) {
        uint16_t flags = static_cast<uint16_t>(strtoul(step.c_str() + 7, nullptr, 0));
        IpcOutgoingMessage message(&out, gpsi::kServerGpsInterface, gpsi::kGpsDeleteAidingData);
        message.WriteBytes(&flags, sizeof(flags));
        return message.Send();
    }
    if (step == "bad-delete") {
        const uint8_t flags[3] = {0xFF, 0xFF, 0};
        IpcOutgoingMessage message(&out, gpsi::kServerGpsInterface, gpsi::kGpsDeleteAidingData);
        message.WriteBytes(flags, sizeof(flags));
        return message.Send();
    }
    if (step.rfind("unknown=", 0) == 0) {
        IpcOutgoingMessage message(&out, gpsi::kServerGpsInterface, atoi(step.c_str() + 8));
        return message.Send();
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s TO_GPSD TO_JNI OUT_FILE COUNT STEP...\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // The module's order: its write end first, then its read end.
    int to_gpsd = -1;
    while ((to_gpsd = open(argv[1], O_WRONLY | O_CLOEXEC)) < 0) {
        usleep(1000);  // the daemon has not made the FIFO yet
    }
    int to_jni = -1;
    while ((to_jni = open(argv[2], O_RDONLY | O_CLOEXEC)) < 0) {
        usleep(1000);
    }
    FdOut out(to_gpsd);
    for (int i = 5; i < argc; ++i) {
        if (Send(out, argv[i]) != 0) {
            return 3;
        }
    }
    FILE* file = fopen(argv[3], "wb");
    if (file == nullptr) {
        return 4;
    }
    const long count = strtol(argv[4], nullptr, 10);
    for (long received = 0; received < count; ++received) {
        uint32_t length = 0;
        if (!ReadAll(to_jni, &length, sizeof(length)) || length < kIpcHeaderLength ||
            length > kIpcMaxMessageLength) {
            fclose(file);
            return 5;
        }
        std::vector<uint8_t> message(length);
        memcpy(message.data(), &length, sizeof(length));
        if (!ReadAll(to_jni, message.data() + sizeof(length), length - sizeof(length))) {
            fclose(file);
            return 6;
        }
        fwrite(message.data(), 1, message.size(), file);
        fflush(file);
    }
    fclose(file);
    close(to_jni);
    close(to_gpsd);
    return 0;
}
