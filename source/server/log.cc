#include "server/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "server/user_registry.h"
#include "xbase/date.h"

namespace orva {

std::string szDirBase;
std::mutex s_fileMtx;

void ORVA_SETDIRBASE(const std::string& dir) { szDirBase = dir; }

std::string mainLogPath() { return szDirBase + "orvadb.log"; }

std::string userLogPath(int userIndex) {
  return szDirBase + "orvadb_" + std::to_string(userIndex) + ".log";
}

namespace {

void writeAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<size_t>(n);
  }
}

}  // namespace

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
  std::vfprintf(f, format, ap);
  va_end(ap);
  std::fclose(f);
}

void orva_wUsLog(UserRecord* user, const char* text, size_t len) {
  if (text == nullptr) return;
  if (user == nullptr) user = currentUser();
  if (user == nullptr) {
    // The text is never read as a format.
    if (len != 0) orva_writelogRaw(nullptr, text, len);
    else orva_writelog(nullptr, "%s", text);
    return;
  }
  const std::string path = userLogPath(user->iUserIndex);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string header = user->szAddr;
    if (user->szNetname) header += " " + *user->szNetname;
    if (user->szExename) header += " " + *user->szExename;
    header += "\r\n\r\n";
    writeAll(fd, header.data(), header.size());
  }
  writeAll(fd, text, len != 0 ? len : std::strlen(text));
  writeAll(fd, "\r\n", 2);
  ::close(fd);
}

void ORVA_WUSLOG(std::string_view text) {
  const std::string copy(text);  // the log calls read up to a zero byte only when told to
  orva_wUsLog(nullptr, copy.c_str(), copy.size());
}

bool WRLOG(std::string_view text) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = xbase::dtoc(xbase::julianFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
  line += ' ';
  line += clock;
  line += ": ";
  line += text;
  line += "\r\n";
  ORVA_WUSLOG(line);
  return true;
}

}  // namespace orva
