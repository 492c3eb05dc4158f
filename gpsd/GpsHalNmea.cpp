/*
 * Feeds NMEA text to named pipes and logs changes in the chip link's error counters, with all
 * state in one static object. GpsHalNmeaOpen only reserves a slot and notes the path;
 * GpsHalNmeaWrite opens the pipe when it finds a reader, and again in the same way after an error.
 * Handles are slot indexes and stay valid until GpsHalNmeaClose or GpsHalNmeaInit frees the slot.
 */
#include "gpsd/GpsHalNmea.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "gpsd/GpsHalFile.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalCfgValue.h"
#include "gpsd/HalPlatf.h"
#include "platform/PlatformPath.h"

namespace velmora {
namespace {

struct NmeaFifo {
    bool in_use = false;
    int fd = -1;
    char path[256] = "";
};

// Main thread only, like every caller of these functions.
struct NmeaState {
    NmeaFifo fifos[kGpsHalNmeaFifos];
    bool hint_printed = false;
    GpsHalSerialErrorRecord reported;
};

NmeaState& State() {
    static NmeaState state;
    return state;
}

NmeaFifo* Entry(int handle) {
    if (handle < 0 || handle >= kGpsHalNmeaFifos || !State().fifos[handle].in_use) {
        return nullptr;
    }
    return &State().fifos[handle];
}

void AppendPiece(std::string& line, const char* name, uint32_t value) {
    char piece[48];
    snprintf(piece, sizeof(piece), "%s%s %d", line.empty() ? "Serial_Errors: " : ", ", name,
             static_cast<int>(value));
    line += piece;
}

}  // namespace

void GpsHalNmeaInit() {
    NmeaState& state = State();
    state.reported = GpsHalSerialErrorRecord{};
    for (NmeaFifo& fifo : state.fifos) {
        if (fifo.fd >= 0) {
            close(fifo.fd);
        }
        fifo = NmeaFifo{};
    }
}

int GpsHalNmeaOpen() {
    NmeaState& state = State();
    // Zeroed counters make the next error report log each nonzero one again.
    state.reported = GpsHalSerialErrorRecord{};
    for (int i = 0; i < kGpsHalNmeaFifos; ++i) {
        NmeaFifo& fifo = state.fifos[i];
        if (fifo.in_use) {
            continue;
        }
        fifo.in_use = true;
        fifo.fd = -1;
        HalCopyText(fifo.path, sizeof(fifo.path), HalPlatf::Instance().acNmeaOutName);
        return i;
    }
    GpsHalLogError("GpsHalNmeaOpen: NMEA capacity exceeded\n");
    return -1;
}

int GpsHalNmeaWrite(int handle, const char* data, int length) {
    NmeaFifo* fifo = Entry(handle);
    if (fifo == nullptr) {
        GpsHalLogError("GpsHalNmeaWrite: Attempt to write to not opened NMEA fifo\n");
        return -1;
    }
    NmeaState& state = State();
    const std::string path = platform::ResolvePath(fifo->path);
    if (fifo->fd < 0) {
        // A non-blocking open for writing fails on a pipe without a reader instead of waiting, so
        // the main thread is not held up; the data is then dropped, 0 is returned and the next
        // write tries again.
        fifo->fd = OpenFifo(path.c_str(), O_WRONLY | O_NONBLOCK, kGpsHalNmeaFifoMode);
        // One hint flag serves all slots and is cleared by a successful write, so the hint is not
        // repeated on each failed attempt.
        if (fifo->fd < 0 && !state.hint_printed) {
            state.hint_printed = true;
            GpsHalPlatfLog(kGpsHalLogLevelDebug,
                           "GpsHalNmeaWrite: [cat %s] to read NMEA and continue\n", path.c_str());
            fprintf(stderr, "[cat %s] to stream out NMEA\n", path.c_str());
        }
    }
    if (fifo->fd < 0) {
        return 0;
    }
    ssize_t written;
    do {
        // The count may be less than length, as the rest of a partial write is not retried; a
        // negative length is written as 0 bytes.
        written = write(fifo->fd, data, static_cast<size_t>(length < 0 ? 0 : length));
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        // Closing here makes the next write look for a reader afresh.
        close(fifo->fd);
        fifo->fd = -1;
        GpsHalLogError("GpsHalNmeaWrite: %s not ready for writing.\n", path.c_str());
        return -1;
    }
    state.hint_printed = false;
    return static_cast<int>(written);
}

void GpsHalNmeaClose(int handle) {
    NmeaFifo* fifo = Entry(handle);
    if (fifo == nullptr) {
        GpsHalLogError("GpsHalNmeaClose: Attempt to close not opened NMEA fifo\n");
        return;
    }
    // Kept for the log line, since the reset below puts -1 in the slot.
    const int fd = fifo->fd;
    if (fd >= 0) {
        close(fd);
    }
    *fifo = NmeaFifo{};
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsHalNmeaClose : closed fd=%d\n", fd);
}

void GpsHalSerialErrors(const GpsHalSerialErrorRecord& record) {
    GpsHalSerialErrorRecord& last = State().reported;
    std::string line;
    const struct {
        const char* name;
        uint32_t GpsHalSerialErrorRecord::*field;
    } pieces[] = {
        {"TXcrc", &GpsHalSerialErrorRecord::txCrc},
        {"TXseq", &GpsHalSerialErrorRecord::txSeq},
        {"RXcrc", &GpsHalSerialErrorRecord::rxCrc},
        {"RXseq", &GpsHalSerialErrorRecord::rxSeq},
        {"RXmal", &GpsHalSerialErrorRecord::rxMalformed},
    };
    for (const auto& piece : pieces) {
        // Only a change in these five counters produces a line; totals that moved alone stay
        // silent. With RXcrc going from 2 to 3 and RXseq from 0 to 1 the line starts
        // "Serial_Errors: RXcrc 3, RXseq 1", showing new values and not differences.
        if (record.*piece.field != last.*piece.field) {
            last.*piece.field = record.*piece.field;
            AppendPiece(line, piece.name, record.*piece.field);
        }
    }
    if (line.empty()) {
        return;
    }
    last.txCount = record.txCount;
    last.txTotal = record.txTotal;
    last.rxCount = record.rxCount;
    last.rxTotal = record.rxTotal;
    char totals[96];
    snprintf(totals, sizeof(totals), " TX%d[%d]  RX%d[%d]\n", static_cast<int>(record.txCount),
             static_cast<int>(record.txTotal), static_cast<int>(record.rxCount),
             static_cast<int>(record.rxTotal));
    line += totals;
    GpsHalPlatfLogString(kGpsHalLogLevelDebug, line.c_str());
}

}  // namespace velmora
