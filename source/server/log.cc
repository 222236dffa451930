/*
 * Appends to log files, opening and closing the file for each entry and holding s_fileMtx
 * meanwhile. The mutex is not recursive, so a caller that holds it must not log. An entry that
 * cannot be written is dropped without a report.
 */
#include "server/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>


namespace orva {

std::string szDirBase;
std::mutex s_fileMtx;

void ORVA_SETDIRBASE(const std::string& dir) { szDirBase = dir; }

std::string mainLogPath() { return szDirBase + "orvadb.log"; }

// The directory is joined as it stands: "/var/orva/" and 7 give "/var/orva/orvadb_7.log".
std::string userLogPath(int userIndex) {
  return szDirBase + "orvadb_" + std::to_string(userIndex) + ".log";
}

void writeAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<size_t>(n);
  }
}

void orva_writelogRaw(const char* file, const char* data, size_t len) {
  std::lock_guard<std::mutex> lock(s_fileMtx);
  const std::string path = file ? std::string(file) : mainLogPath();
  // Raw blocks are written whole, whatever their length.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  writeAll(fd, data, len);
  writeAll(fd, "\n\r", 2);
  ::close(fd);
}

void orva_writelog(const char* file, const char* format, ...) {
  std::lock_guard<std::mutex> lock(s_fileMtx);
  const std::string path = file ? std::string(file) : mainLogPath();
  FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return;
  va_list ap;
  va_start(ap, format);
  // No line end is added here, unlike in raw mode, so the format has to bring its own.
  std::vfprintf(f, format, ap);
  va_end(ap);
  std::fclose(f);
}

}  // namespace orva
