/*
 * Writes a breakdown report to the crash log when an internal error, a failed allocation or a
 * fatal signal ends the process. Errors and failed allocations go through hb_errInternal, which
 * logs, reports, runs the close-tables hook and exits; signals go through onFatalSignal, which
 * only reports and exits. Both paths share bErrHandlerRun, so the full report is written once and
 * a later entry adds just an error line. installCrashHandlers belongs at start-up, since it also
 * takes the time offset that the report uses.
 */
#include "server/crash.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "server/log.h"
#include "server/registry/user_registry.h"

namespace orva {

namespace {

constexpr const char* kCrashLog = "orvadb_crash.log";
// Never cleared once set. exchange lets exactly one caller see false, even when several threads
// fail together.
std::atomic<bool> bErrHandlerRun{false};
std::atomic<CloseTablesHook> closeTablesHook{nullptr};
long utcOffsetSeconds = 0;  // taken once at installation: localtime is not signal-safe

// A tiny buffer writer that neither allocates nor locks.
class SafeWriter {
 public:
  explicit SafeWriter(int fd) : fd_(fd) {}
  // Writes out what is still buffered, so a writer must go out of scope before its descriptor is
  // closed.
  ~SafeWriter() { flush(); }
  SafeWriter& str(const char* s) {
    if (s == nullptr) s = "";
    while (*s) put(*s++);
    return *this;
  }
  SafeWriter& num(unsigned long v, int width = 0) {
    // Room enough for the 20 digits of a 64-bit value. They are collected from the lowest up and
    // put out in reverse after the zero padding, so num(7, 2) writes "07".
    char digits[24];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0 && n < 24);
    for (int i = n; i < width; ++i) put('0');
    while (n > 0) put(digits[--n]);
    return *this;
  }
  void flush() {
    size_t off = 0;
    while (off < len_) {
      const ssize_t w = ::write(fd_, buf_ + off, len_ - off);
      // write may take only a part, and the loop goes on from off. On an error or zero the rest is
      // dropped, so that the crash path cannot loop here forever.
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    len_ = 0;
  }

 private:
  void put(char c) {
    // A full buffer is written out first, so longer texts pass through in pieces.
    if (len_ == sizeof buf_) flush();
    buf_[len_++] = c;
  }
  int fd_;
  char buf_[512];
  size_t len_ = 0;
};

void errorLine(SafeWriter& w, unsigned long code, const char* text, const char* p1, const char* p2) {
  w.str("Unrecoverable error ").num(code).str(": ");
  if (text != nullptr && *text) w.str(text).str(" ").str(p1).str(" ").str(p2).str("\n");
}

int openCrashLog() {
  return ::open(kCrashLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

[[maybe_unused]] void onFatalSignal(int signo) {
  const char* name = signo == SIGSEGV ? "SIGSEGV"
                     : signo == SIGBUS ? "SIGBUS"
                     : signo == SIGFPE ? "SIGFPE"
                     : signo == SIGILL ? "SIGILL"
                                       : "SIGABRT";
  const int fd = openCrashLog();
  if (fd >= 0) {
    // When an earlier failure has already claimed the report, this signal adds only its error
    // line. The inner writer ends with its block and so flushes before the close.
    if (bErrHandlerRun.exchange(true)) {
      SafeWriter w(fd);
      errorLine(w, static_cast<unsigned long>(signo), "fatal signal", name, "");
    } else {
      writeCrashReport(fd, static_cast<unsigned long>(signo), "fatal signal", name, "");
    }
    ::close(fd);
  }
  ::_exit(1);
}

void onAllocationFailure() {
  // operator new keeps calling its handler until memory is found, so the handler must not return;
  // hb_errInternal never does.
  hb_errInternal(9009, "hb_xgrab can't allocate memory", "", "");
}

// Civil date of a day count since 1970-01-01 (pure arithmetic, safe in a signal handler).
void civilFromDays(long z, long& y, unsigned& m, unsigned& d) {
  // Shifts the count to start on 1 March of year 0, which puts the leap day at the end of a year;
  // an era is 400 years. For z = 0 the steps give era 4, doe 135080, yoe 369, doy 306 and mp 10,
  // hence day 1, month 1 and, after the final step for January and February, year 1970.
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

void setCloseTablesHook(CloseTablesHook hook) { closeTablesHook = hook; }

void writeCrashReport(int fd, unsigned long code, const char* text, const char* p1, const char* p2) {
  SafeWriter w(fd);
  const long local = static_cast<long>(::time(nullptr)) + utcOffsetSeconds;
  long days = local / 86400;
  long secs = local % 86400;
  // Division cuts toward zero, so a local time before 1970 leaves a negative rest: -1 becomes day
  // -1, second 86399.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  long y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  w.str("Breakdown at: ").num(static_cast<unsigned long>(y), 4).str(".").num(m, 2).str(".").num(d, 2).str(" ");
  w.num(static_cast<unsigned long>(secs / 3600), 2).str(":").num(static_cast<unsigned long>(secs / 60 % 60), 2);
  w.str(":").num(static_cast<unsigned long>(secs % 60), 2).str("\n");
  errorLine(w, code, text, p1, p2);
  for (int i = 0; i < 72; ++i) w.str("-");
  w.str("\n");
  // The record is found by thread, so these lines appear only when the failing thread has one.
  // Once ParseCommand has cut the request, pCmd reads as the command word alone.
  const UserRecord* user = orva_FindUserStru(currentThreadId());
  if (user != nullptr) {
    w.str("User: ").str(user->szAddr.c_str()).str(" ");
    w.str(user->szNetname ? user->szNetname->c_str() : "(null)").str(" ");
    w.str(user->szExename ? user->szExename->c_str() : "(null)").str("\n");
    if (user->pCmd != nullptr) w.str("Command: ").str(user->pCmd).str("\n");
    if (user->pCurArea != nullptr && user->pCurArea->table != nullptr &&
        user->pCurArea->table->tableName) {
      w.str("Table: ").str(user->pCurArea->table->tableName->c_str()).str("\n");
    }
  }
}

void orva_errInternal(unsigned long code, const char* text, const char* p1, const char* p2) {
  orva_writelog(nullptr, "orva_errInternal!!!!!!!!!!!!!!!!!!\r\n");
  const int fd = openCrashLog();
  if (fd >= 0) {
    writeCrashReport(fd, code, text, p1, p2);
    ::close(fd);
  }
  // Comes last, so the report is already written if closing the tables fails in turn. The hook is
  // null until one is set.
  if (CloseTablesHook hook = closeTablesHook.load()) hook();
}

void hb_errInternalRaw(unsigned long code, const char* text, const char* p1, const char* p2) {
  if (p1 == nullptr) p1 = "";
  if (p2 == nullptr) p2 = "";
  // Logging or closing tables can fail and lead back here; the flag sends that second call to the
  // short branch below instead of into endless recursion.
  if (!bErrHandlerRun.exchange(true)) {
    orva_errInternal(code, text, p1, p2);
    return;
  }
  const int fd = openCrashLog();
  if (fd < 0) return;
  {
    SafeWriter w(fd);
    errorLine(w, code, text, p1, p2);
  }
  ::close(fd);
}

void hb_errInternal(unsigned long code, const char* text, const char* p1, const char* p2) {
  hb_errInternalRaw(code, text, p1, p2);
  // _Exit runs no atexit handlers or static destructors, which might use the state that just
  // failed.
  std::_Exit(1);
}

void installCrashHandlers() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  utcOffsetSeconds = tm.tm_gmtoff;
  std::set_new_handler(onAllocationFailure);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Under the sanitizers their own reports are worth more than ours.
  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sigemptyset(&sa.sa_mask);
  // The first delivery restores the default action, so the same signal does not enter the handler
  // again.
  sa.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &sa, nullptr);
#endif
}

}  // namespace orva
