/*
 * Turns numeric OBEX log points into fixed texts and writes them to the boot log, with or without
 * a value. Both log functions work in the same order: the kind is mapped to a priority first, then
 * the point is looked up in the table. An unknown kind drops the message silently, whereas an
 * unknown point is still logged, by number, so a bad point leaves a trace. Nothing here changes
 * shared state, as the table is constant.
 */
#include "bootfsd/ObexLog.h"

#include "bootfsd/BootfsdLog.h"

namespace velmora {
namespace {

// The position of a text is its point number: 0 gives "Received packet with code" and 7 gives
// "Packet length too small". Inserting or removing a line in the middle shifts each later text
// onto another number, so the point constants must change with it. Too many strings won't compile,
// but too few will: the slots left at the end become null, and the log functions then report those
// points as unknown.
constexpr const char* kPoints[kObexLogPointCount] = {
    "OBEX: Core: Received packet with code",
    "OBEX: Core: Received packet with packet length",
    "OBEX: Core: Received header - LENGTH",
    "OBEX: Core: Received byte-sequence header - ID",
    "OBEX: Core: Received unicode header - ID",
    "OBEX: Core: Received 1-byte header - ID",
    "OBEX: Core: Received 4-byte header - ID",
    "OBEX: ERR: Packet length too small",
    "OBEX: ERR: Packet length too big",
    "OBEX: ERR: Not enough bytes left in packet",
    "OBEX: ERR: Unicode sequence with odd length",
    "OBEX: ERR: Unicode sequence not NULL terminated",
    "OBEX: File: NAME header with filename length",
    "OBEX: File: TYPE header for MD5 hash",
    "OBEX: File: LENGTH header with length",
    "OBEX: File: ACTIONID header with id",
    "OBEX: File: BODY header with content length",
    "OBEX: File: END_OF_BODY header with content length",
    "OBEX: File: APP_PARAMS header with start offset",
    "OBEX: File: APP_PARAMS header with start length",
    "OBEX: File: PUT request",
    "OBEX: File: PUT_FINAL request",
    "OBEX: File: GET request",
    "OBEX: File: GET_FINAL request",
    "OBEX: File: ACTION_FINAL request",
    "OBEX: File: DESTNAME header with filename length",
    "OBEX: File: Reset global state",
    "OBEX: File: Empty directory",
    "OBEX: ERR: Two NAME headers",
    "OBEX: ERR: File name too long",
    "OBEX: ERR: File already open",
    "OBEX: ERR: Unsupported TYPE",
    "OBEX: ERR: Missing file name",
    "OBEX: ERR: Failed to open file",
    "OBEX: ERR: Failed to get file size",
    "OBEX: ERR: Start offset too big",
    "OBEX: ERR: Failed to seek in file",
    "OBEX: ERR: Failed to write to file",
    "OBEX: ERR: Invalid APP_PARAMS",
    "OBEX: ERR: Unsupported header",
    "OBEX: ERR: Failed to read from file",
    "OBEX: ERR: Chunk exceeds file boundaries",
    "OBEX: ERR: Missing LENGTH header",
    "OBEX: ERR: Failed to truncate file",
    "OBEX: ERR: Missing destination file name",
    "OBEX: ERR: Source and Dest names are the same",
    "OBEX: ERR: Failed to copy file",
    "OBEX: ERR: Failed to rename file",
    "OBEX: ERR: Unsupported ACTION_ID",
    "OBEX: File: NULL header",
    "OBEX: File: NULL filename",
    "OBEX: File: Not unicode sequence header",
    "OBEX: File: Invalid filename",
    "OBEX: File: Error: expected GET or GET_FINAL",
    "OBEX: File: Not byte sequence header",
    "OBEX: File: Invalid MD5 in header",
    "OBEX: File: NULL packet",
    "OBEX: File: Error: expected ACTION_FINAL",
    "OBEX: File: Not 4bytes sequence header",
    "OBEX: File: Invalid header length",
    "OBEX: File: Not 1byte sequence header",
    "OBEX: File: Error: expected PUT or PUT_FINAL",
    "OBEX: File: NULL byte sequence in header",
    "OBEX: File: Error: expected PUT PUT_FINAL GET or GET_FINAL",
    "OBEX: File: Invalid header byte length",
    "OBEX: File: Processing headers failed",
    "OBEX: File: Remove failed",
    "OBEX: File: Packet with no name",
    "OBEX: File: Packet creation failed",
    "OBEX: File: Append header failed",
    "OBEX: File: Send packet failed",
    "OBEX: File: End of packet not reached",
    "OBEX: File: NULL functions",
    "OBEX: ERR: No obj for get operation",
    "OBEX: ERR: Obj stat failure",
    "OBEX: ERR: Failed to open dir",
    "OBEX: ERR: Too much entries in dir",
    "OBEX: ERR: Too long dir name",
    "OBEX: Server: Client OBEX version number",
    "OBEX: Server: CONNECT Request with MAX packet length",
    "OBEX: Server: DISCONNECT Request",
    "OBEX: Server: Unknown opcode",
    "OBEX: Server: started",
    "OBEX: Server: Error - Received non-CONNECT request while disconnected - opcode",
    "OBEX: Server: stopped",
    "OBEX: Server: Looking callback for opcode",
    "OBEX: Server: Callback not found",
    "OBEX: Server: Callbacks found",
    "OBEX: Server: Invalid packet read with res",
    "OBEX: Server: Invalid request",
    "OBEX: Server: Unsupported request",
    "OBEX: Server: No operation found for this request",
    "OBEX: Server: Operation failed",
};

// Writes the priority only when it returns true. Callers pass an uninitialised variable, so they
// must not read it after a false result.
bool PriorityOf(int kind, platform::LogPriority* priority) {
    switch (kind) {
        case kObexError:
            *priority = kLogError;
            return true;
        case kObexInfo:
            *priority = kLogInfo;
            return true;
        case kObexWarn:
            *priority = kLogWarn;
            return true;
        case kObexDebug:
            *priority = kLogDebug;
            return true;
        default:
            // A kind outside the four cases gets no default priority, which is what makes both log
            // functions stay silent for it.
            return false;
    }
}

}  // namespace

// The returned text is a string literal, so callers may keep the pointer and must not free it.
// Null means there is no text for this number.
const char* ObexLogPointText(int point) {
    // Point is signed, so negative numbers need their own test. The count itself is also refused,
    // since the last valid index is one below it.
    if (point < 0 || point >= kObexLogPointCount) {
        return nullptr;
    }
    return kPoints[point];
}

void obex_LogMarker(int kind, int point) {
    platform::LogPriority priority;
    // Tested before the point, so a call with both a bad kind and a bad point logs nothing at all.
    if (!PriorityOf(kind, &priority)) {
        return;
    }
    const char* text = ObexLogPointText(point);
    if (text == nullptr) {
        // Keeps the priority of the requested kind, so an error with a wrong point number still
        // shows up as an error.
        BootLog(priority, "%s: Unknown log point %d\n", "obex_LogMarker", point);
        return;
    }
    // The text goes in as an argument rather than as the format, so a percent sign added to the
    // table would be printed as it stands.
    BootLog(priority, "%s\n", text);
}

// Suits points whose text ends in the name of a quantity, because the value is put right after it:
// point 0 with 0x80 gives "OBEX: Core: Received packet with code: 0x80".
void obex_LogValue(int kind, int point, uint32_t value) {
    platform::LogPriority priority;
    if (!PriorityOf(kind, &priority)) {
        return;
    }
    const char* text = ObexLogPointText(point);
    if (text == nullptr) {
        // The point is printed in decimal and the value in hex: point -1 with value 16 ends in
        // "Unknown log point -1 with value: 0x10".
        BootLog(priority, "%s: Unknown log point %d with value: 0x%x\n", "obex_LogValue", point,
                value);
        return;
    }
    // Lengths come out in hex too, so a packet length of 8192 reads as 0x2000.
    BootLog(priority, "%s: 0x%x\n", text, value);
}

}  // namespace velmora
