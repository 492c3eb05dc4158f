#pragma once

#include <cstdint>

// Base64 with the RFC 4648 alphabet and '=' padding, as carried by the
// serial-log record lines.

enum LxBase64Error : int {
    LX_BASE64_OK = 0,
    LX_BASE64_DEST_TOO_SMALL = 1,
    LX_BASE64_INVALID_CHAR = 3,
};

// Decoder flags: reject the whitespace characters backspace, tab, vertical
// tab and space (0x200), or any other byte outside the alphabet (0x100).
// CR and LF are always skipped.
constexpr uint32_t LX_BASE64_REJECT_OTHER = 0x100;
constexpr uint32_t LX_BASE64_REJECT_SPACE = 0x200;

// Returns the characters written, or with a null destination the characters
// needed. A line length > 0 puts "\r\n" after every lineLength characters
// (whole groups; rounded down to a multiple of 4). No terminator is written.
uint32_t lxutl_Base64Encode(const uint8_t* source, uint32_t length, char* destination,
                            uint32_t size, uint32_t lineLength, int* error);
uint32_t lxutl_Base64EncodeSimple(const uint8_t* source, uint32_t length, char* destination,
                                  uint32_t size);

// Returns the bytes written, or with a null destination the bytes needed
// (3 per 4 characters). On an invalid character: *error = 3, *errorPosition =
// its index, result 0. Either out pointer may be null.
uint32_t lxutl_Base64Decode(const char* source, uint32_t length, uint8_t* destination,
                            uint32_t size, uint32_t flags, uint32_t* errorPosition, int* error);
uint32_t lxutl_Base64DecodeSimple(const char* source, uint32_t length, uint8_t* destination,
                                  uint32_t size, uint32_t flags, uint32_t* errorPosition,
                                  int* error);
