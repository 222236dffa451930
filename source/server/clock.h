// The local clock as the statistics and request stamps read it: seconds of the day and the
// day number. The calendar conversion (which takes the C library's time-zone lock) runs at
// most once per second per thread; the fraction comes from the real-time clock.
#pragma once

#include <cstdint>

namespace orva {

double secondsOfDayNow();
int32_t todayNow();

}  // namespace orva
