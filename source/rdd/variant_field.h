// SIX variant fields (type V outside VFP tables): a value of any simple type in a few
// bytes. V(3) holds a date, V(4) a 32-bit integer; V(6+) end in a type word (<= 64000:
// a string of that length, 64001 date, 64002 integer, 64003 logical, 64004 double) and
// keep data that does not fit in the memo file, its block number in the 4 bytes before the
// type word.
#pragma once

#include <cstdint>
#include <string>

#include "rdd/field.h"
#include "rdd/field_value.h"
#include "rdd/memo_file.h"

namespace orva::rdd {

FieldValue decodeVariant(const FieldDesc& field, const uint8_t* bytes, MemoFile* memo, const std::string& fileName);
// Stores value, freeing memo data the old value had. Throws DbError for a value of an
// unsupported type or a string too long for a variant.
void encodeVariant(const FieldDesc& field, uint8_t* bytes, const FieldValue& value, MemoFile* memo,
                   const std::string& fileName);

}  // namespace orva::rdd
