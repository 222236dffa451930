// Number encodings used inside protocol messages (byte order itself: coding.h).
//
// The number encoding writes an unsigned 32-bit value least significant byte first in as few
// bytes as hold it (at least one). A reader needs the width from elsewhere: a count byte in
// front (counted length) or the message layout. All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/coding.h"

namespace orva {

// Writes the number encoding of `value` at `out` (room for 4 bytes); returns 1 to 4.
int orva_n2b(unsigned char* out, uint32_t value);

// Reads `width` bytes least significant first. The first byte is always read, so a width of
// 0 or less reads one byte; shifts wrap at 32 bits, so only widths 1 to 4 are meaningful.
uint32_t orva_b2n(const unsigned char* in, int width);

// The number encoding as a string of 1 to 4 bytes (zero bytes included).
std::string n2bString(uint32_t value);

// The value of every byte of `bytes`, least significant first; 0 for an empty view.
uint32_t b2nString(std::string_view bytes);

// Counted length: a count byte k followed by the number encoding of `value` in k bytes.
// Returns the bytes written (2 to 5).
int putCountedLength(unsigned char* out, uint32_t value);

}  // namespace orva
