#pragma once

#include <cstdint>

namespace velmora {

// MAX_LX_COMM_PACKET_IN: the longest control line with its line feed.
inline constexpr int kGpsHalCtrlPipeBuffer = 268;

// What control lines ask of the rest of the daemon.
class IGpsHalCtrlPipeActions {
  public:
    virtual ~IGpsHalCtrlPipeActions() = default;
    // The GPS interface starts the BRM job of the file's text.
    virtual void StartBrmJob(const char* file, const char* text, const char* job) = 0;
    virtual void StopBrmJob() = 0;
    // Lines of no built-in command go to the IRM command interpreter.
    virtual void Irm(const char* line) = 0;
};
void GpsHalSetCtrlPipeActions(IGpsHalCtrlPipeActions* actions);

// Byte counts of the chip-link tests that "$plxirm,asic,..." lines set.
struct GpsHalChipLinkTestCounters {
    int32_t skipRead = 0;
    int32_t skipWrite = 0;
    int32_t damageRead = 0;
    int32_t damageWrite = 0;
};
GpsHalChipLinkTestCounters& GpsHalGetChipLinkTestCounters();

// The control FIFO "ctrlPipe", read without blocking.
void GpsHalCtrlPipeOpen();
void GpsHalCtrlPipeClose();
// -1 while closed.
int GpsHalCtrlPipeFd();
// The main loop calls it when the descriptor is readable.
void GpsHalCtrlPipeRead();

// True for the keys that a control line may not change: they name the
// devices and files that the daemon drives, creates or removes (the chip's
// port and power line, the control and NMEA FIFOs).
bool GpsHalCtrlPipeKeyIsProtected(const char* name);

}  // namespace velmora
