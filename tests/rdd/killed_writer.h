// The harness of the crash tests: a writer runs in a child process and reports, through a
// pipe, the last step it flushed; the child is killed without warning after `delay`.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace orva::rdd::testing {

// Runs `writer(reportFd)` (which must not return) in a child, kills it after `delay` and
// returns the last step number it reported (0 when none), or UINT32_MAX when no child could
// be started.
inline uint32_t runKilledWriter(const std::function<void(int reportFd)>& writer,
                                std::chrono::milliseconds delay) {
  int fds[2];
  if (pipe(fds) != 0) return UINT32_MAX;
  const pid_t child = fork();
  if (child < 0) return UINT32_MAX;
  if (child == 0) {
    close(fds[0]);
    writer(fds[1]);
    _exit(4);  // a writer that returns is a broken test
  }
  close(fds[1]);
  std::this_thread::sleep_for(delay);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  uint32_t flushed = 0, report = 0;
  while (read(fds[0], &report, sizeof report) == sizeof report) flushed = report;
  close(fds[0]);
  return flushed;
}

}  // namespace orva::rdd::testing
