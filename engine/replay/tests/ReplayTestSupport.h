/*
 * Gives replay tests an in-memory stand for the codec's host side and a second way to read what
 * was recorded. Text emitted through MemoryCodec gathers in lines, and Rewind turns it into input
 * so that a recording can be played back. DecodeRecords and RecordId take the same text apart
 * without the codec, so a test can compare bytes and ids.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/replay/LxDebugArmour.h"
#include "engine/replay/LxDebugCodec.h"

// A codec over memory: what it writes lands in lines, what it reads comes
// from input, and its faults are kept as "module:line".
class MemoryCodec : public LxDebugCodec {
  public:
    bool IsRecording() const override { return recording; }
    void EmitLine(const char* line) override { lines.emplace_back(line); }
    // Hands out at most chunk bytes a call, so a small chunk makes the reader cope with split
    // lines. With chunk 256 and 600 bytes of input the calls return 256, 256, 88 and then 0.
    int32_t ReadInput(char* buffer, uint32_t capacity) override {
        uint32_t n = 0;
        while (n < capacity && n < chunk && position < input.size()) {
            buffer[n++] = input[position++];
        }
        return static_cast<int32_t>(n);
    }
    int ReportFault(int value, const char* module, int line) override {
        faults.push_back(std::string(module) + ":" + std::to_string(line));
        return value;
    }
    bool StrictSequence() const override { return strict; }
    bool IsRelaying() const override { return relaying; }
    void RelayLine(const char* line) override { relayed.emplace_back(line); }

    std::string Text() const {
        std::string all;
        for (const std::string& line : lines) {
            all += line;
        }
        return all;
    }
    // Reads back what was written.
    void Rewind() {
        input = Text();
        position = 0;
    }

    bool recording = true;
    bool strict = true;
    bool relaying = false;
    uint32_t chunk = 256;
    std::vector<std::string> lines;
    std::vector<std::string> relayed;
    std::vector<std::string> faults;
    std::string input;
    size_t position = 0;
};

// The record bytes (header included) of every armoured record in a text,
// decoded independently of the stream: each "{...}" after "~^~".
inline std::vector<std::vector<uint8_t>> DecodeRecords(const std::string& text) {
    std::vector<std::vector<uint8_t>> records;
    std::string armour;
    size_t at = 0;
    while ((at = text.find("~^~", at)) != std::string::npos) {
        const size_t end = text.find('\n', at);
        // Drops the three-character mark and the newline and joins the payloads, so a record that
        // runs over several lines becomes one "{...}" piece.
        armour += text.substr(at + 3, end - at - 3);
        at = end;
    }
    size_t open = 0;
    while ((open = armour.find('{', open)) != std::string::npos) {
        const size_t close = armour.find('}', open);
        LxDebugArmour decoder;
        std::vector<uint8_t> bytes;
        for (size_t i = open; i <= close; ++i) {
            decoder.Feed(armour[i]);
            while (decoder.HasByte()) {
                bytes.push_back(decoder.Take());
            }
        }
        // A record that does not decode to its end is kept as an empty vector, so later records
        // keep their index.
        records.push_back(decoder.IsComplete() ? bytes : std::vector<uint8_t>());
        open = close;
    }
    return records;
}

// The id is the big-endian pair after the first byte: 0x12, 0x34 gives 0x1234. Records under three
// bytes, such as the empty ones from DecodeRecords, give 0.
inline uint16_t RecordId(const std::vector<uint8_t>& record) {
    return record.size() < 3 ? 0 : static_cast<uint16_t>((record[1] << 8) | record[2]);
}
