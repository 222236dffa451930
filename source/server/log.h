// The main log, the connection logs and the one-line time-stamped log call.
//
// Every write to a log file opens, appends and closes it, so logs can be moved away while the
// server runs. The main log is serialised by s_fileMtx (the innermost lock of the server); a
// connection log has one writer, its connection's thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace orva {

struct UserRecord;

// Directory of the logs and the accounts file, with a trailing separator.
extern std::string szDirBase;
extern std::mutex s_fileMtx;

void ORVA_SETDIRBASE(const std::string& dir);

// Appends to `file` (null: the main log) in formatted mode: `format` is a printf format for
// the further arguments.
void orva_writelog(const char* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Raw mode: appends `len` bytes of `data` as they are (of any content and length), then LF CR.
void orva_writelogRaw(const char* file, const char* data, size_t len);

// Appends `len` bytes of `text` (0: up to its zero byte) and CR LF to the connection log of
// `user`, or of the calling thread's connection; without a connection, to the main log.
void orva_wUsLog(UserRecord* user, const char* text, size_t len);

// orva_wUsLog with no connection, the text and its length.
void ORVA_WUSLOG(std::string_view text);

// One line "<date> hh:mm:ss: <text>" CR LF through ORVA_WUSLOG. Returns true.
bool WRLOG(std::string_view text);

// Paths of the log files.
std::string mainLogPath();
std::string userLogPath(int userIndex);

}  // namespace orva
