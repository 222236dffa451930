/*
 * Routes log text to a file per connection, or to the main log when no connection is found. WRLOG
 * puts date and time before the text and passes it to ORVA_WUSLOG, which calls orva_wUsLog with no
 * user, so that the calling thread's record from currentUser picks the file. The file is opened
 * and closed on each call, so no descriptor is kept.
 */
#include "server/registry/user_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "server/log.h"
#include "server/registry/user_registry.h"
#include "xbase/date.h"

namespace orva {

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
  // Tried without O_CREAT first: a failure leads to the creating open below, which also writes the
  // header with the client's address and names.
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
