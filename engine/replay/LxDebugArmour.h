#pragma once

#include <cstdint>

// The text armour of one record: "{", base-85 digits of the record's bytes
// followed by one check byte, "}". The digit for 31 is '|' so that the armour
// never holds '@' (the serial-log lines' marker); 'z' stands for four zero
// bytes. The check byte is the complement of a reflected CRC-8 (polynomial
// 0xE9, register preset 0xFF) over the record; running the register over the
// record and its check byte leaves kCheckResidue.
class LxDebugArmour {
  public:
    static constexpr uint8_t kCheckResidue = 0x7D;
    static constexpr uint32_t kStatusError = 1;
    static constexpr uint32_t kStatusComplete = 2;

    // Where the encoder puts its characters.
    class Sink {
      public:
        virtual void PutChar(char c) = 0;

      protected:
        ~Sink() = default;
    };

    static uint8_t CrcUpdate(uint8_t crc, uint8_t byte);
    // The digit value of an armour character, -1 for any other byte.
    static int DigitValue(char c);
    static char DigitChar(uint32_t value);
    static bool IsSpace(char c);

    void Reset();

    // ---- encoding: Open, Put for every record byte, Close.
    void Open(Sink& sink);
    void Put(const uint8_t* bytes, uint32_t count, Sink& sink);
    // Appends the check byte, the last short group and "}".
    void Close(Sink& sink);

    // ---- decoding: Feed every armour character; decoded bytes are taken
    // with Take while HasByte. The last decoded byte stays back until it is
    // known not to be the check byte.
    void Feed(char c);
    bool HasByte() const;
    uint8_t Take();
    // Before "{": nothing of a record has been seen yet.
    bool Started() const { return brace_ != 0; }
    bool IsError() const { return (status_ & kStatusError) != 0; }
    bool IsComplete() const { return (status_ & kStatusComplete) != 0; }

  private:
    void EmitGroup(Sink& sink);
    void ConvertGroup();
    void Push(uint8_t byte);

    uint8_t group_[5] = {};
    uint32_t count_ = 0;
    uint8_t ring_[8] = {};
    uint32_t ringRead_ = 0;
    uint32_t ringWrite_ = 0;
    uint8_t crc_ = 0xFF;
    uint32_t status_ = 0;
    uint8_t brace_ = 0;
};
