// Item serialization byte-compatible with the reference runtime's HB_SERIALIZE /
// HB_DESERIALIZE, in both numeric-size modes.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "xbase/value.h"

namespace orva::xbase {

// Flags (the runtime's HB_SERIALIZE_*).
constexpr unsigned kSerializeNumSize = 1;   // numbers keep width and decimals
constexpr unsigned kSerializeCompress = 4;  // zlib-compress the result when that is smaller
constexpr unsigned kSerializeIgnoreRef = 8; // no reference tracking: shared arrays repeated

// Serializes `v`. Codeblocks serialize as NIL. With kSerializeIgnoreRef a cyclic structure
// (on which the reference runtime recurses without end) writes NIL where the cycle closes.
std::string serialize(const Value& v, unsigned flags = 0);

// Deserializes one item from the front of `data`. Returns false for malformed or truncated
// input (and `out` is then NIL); `consumed` gets the bytes used. Nesting deeper than
// kMaxSerialDepth is refused: the reader recurses once per level, and connection threads run
// on small stacks (a few hundred KB), so client data may nest only as deep as real programs do.
constexpr int kMaxSerialDepth = 256;
bool deserialize(std::string_view data, Value& out, size_t* consumed = nullptr);

}  // namespace orva::xbase
