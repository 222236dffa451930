// The reading of a table in the JSON form of the golden manifests: header facts, field
// descriptors, structure, memo file facts and every record with its typed values. Used by
// orva-dbu and by the tests that compare our reading with the reference runtime's.
#pragma once

#include <string>

#include "rdd/dbf_table.h"

namespace orva::rdd {

struct DumpOptions {
  bool raw = false;         // stored bytes of every field, deletion bytes, hidden fields
  bool records = true;
};

std::string dumpTableJson(DbfTable& table, const DumpOptions& options);

// Upper-case hex of bytes.
std::string hexBytes(const uint8_t* p, size_t n);

}  // namespace orva::rdd
