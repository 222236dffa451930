/*
 * Reads the real-time clock on each call and joins it with a per-thread calendar conversion that
 * is redone when the whole second changes, so threads share no cached state.
 */
#include "server/clock.h"

#include <ctime>

#include "xbase/date.h"

namespace orva {

namespace {

struct LocalSecond {
  std::time_t utc = -1;  // the whole second this entry describes
  int32_t julian = 0;
  int secondsOfDay = 0;
};

const LocalSecond& current(const timespec& now) {
  thread_local LocalSecond cached;
  if (cached.utc != now.tv_sec) {
    std::tm tm{};
    localtime_r(&now.tv_sec, &tm);
    cached.utc = now.tv_sec;
    cached.julian = xbase::julianFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    cached.secondsOfDay = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  }
  return cached;
}

timespec realNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

}  // namespace

double secondsOfDayNow() {
  const timespec now = realNow();
  // Both parts come from one reading; a second reading could pair the old second with a new
  // fraction.
  return current(now).secondsOfDay + static_cast<double>(now.tv_nsec) / 1e9;
}

int32_t todayNow() { return current(realNow()).julian; }

}  // namespace orva
