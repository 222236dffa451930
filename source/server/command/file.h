// "file": existence, delete, rename, whole and partial reads and writes, size, directory
// listing, attributes and directories inside the data directory.
#pragma once

#include <cstdint>

namespace orva {

struct UserRecord;

// `params` is the text behind "file;", `len` its length (binary data may follow the fields).
void orva_filef(UserRecord& user, const char* params, uint32_t len);

}  // namespace orva
