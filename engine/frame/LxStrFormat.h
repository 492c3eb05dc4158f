#pragma once

#include <cstdarg>
#include <cstdint>

// The engine's own printf-style formatter. It is deliberately not the C
// library's: every platform must produce byte-identical log lines, records and
// sentences. Integers are 32-bit (length modifiers change nothing), exponents
// always have three digits, and an unsupported conversion is written out as an
// error text that ends the output.

// Writes at most room - 1 characters and always terminates inside the room.
// Returns the number of characters written, terminator excluded. A room of 0
// or a null buffer writes nothing and gives 0.
int lxutl_vformat(char* out, uint32_t room, const char* format, va_list args);

// As lxutl_vformat; *cut tells whether the text had to be shortened to fit.
int lxutl_vformatCut(char* out, uint32_t room, const char* format, va_list args, bool* cut);

// Single conversions for writers that know their fields and need no format
// string parsed: each writes what lxutl_vformatCut writes for "%0<width>d"
// (conversion 'd'), "%0<width>u" ('u') or "%0<width>X" ('X'), and for
// "%0<width>.<precision>f"; a width of 0 pads nothing. Room, terminator,
// return value and *cut as for lxutl_vformatCut.
int lxutl_formatInteger(char* out, uint32_t room, char conversion, uint32_t value, int zeroWidth,
                        bool* cut);
int lxutl_formatFixed(char* out, uint32_t room, double value, int precision, int zeroWidth,
                      bool* cut);

int lxutl_vsnprintf(char* buffer, uint32_t size, const char* format, va_list args);
int lxutl_snprintf(char* buffer, uint32_t size, const char* format, ...);
// Room of 65535: only for buffers known to hold the worst-case text.
int lxutl_sprintf(char* buffer, const char* format, ...);
