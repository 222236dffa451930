// The main log and the log file paths.
//
// Every write to a log file opens, appends and closes it, so logs can be moved away while the
// server runs. The main log is serialised by s_fileMtx (the innermost lock of the server).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace orva {

// Directory of the logs and the accounts file, with a trailing separator.
extern std::string szDirBase;
extern std::mutex s_fileMtx;

void ORVA_SETDIRBASE(const std::string& dir);

// Appends to `file` (null: the main log) in formatted mode: `format` is a printf format for
// the further arguments.
void orva_writelog(const char* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Raw mode: appends `len` bytes of `data` as they are (of any content and length), then LF CR.
void orva_writelogRaw(const char* file, const char* data, size_t len);

// Writes all `len` bytes to `fd` (retrying short writes; stops at an error).
void writeAll(int fd, const char* data, size_t len);

// Paths of the log files.
std::string mainLogPath();
std::string userLogPath(int userIndex);

}  // namespace orva
