// Server-wide traffic and timing statistics. Written by every thread without a lock: the
// figures need not be exact, so each update is atomic on its own.
#pragma once

#include <atomic>
#include <cstdint>

namespace orva {

extern std::atomic<uint32_t> ulOperations;   // accept-wait returns + well-formed requests
extern std::atomic<uint64_t> ulBytesRead;    // request payload bytes
extern std::atomic<uint64_t> ulBytesSent;    // reply frame bytes, length fields included
extern std::atomic<double> dMaxWait;         // longest request time since the start
extern std::atomic<double> dMaxDayWait;      // longest request time since the day began
extern std::atomic<uint32_t> ulToday;        // day number the day maximum belongs to
extern std::atomic<double> dSumWait[6];      // per ten-second slot: sum of request times
extern std::atomic<uint32_t> uiSumWait[6];   // per ten-second slot: number of requests
extern std::atomic<uint32_t> ulTransAll;     // transactions received
extern std::atomic<uint32_t> ulTransOK;      // transactions committed
extern int32_t lStartDate;                   // day number of the start
extern double dStartsec;                     // seconds of the day at the start

// Updates the day roll-over and, for a request that started at `start` (seconds of the day;
// 0 for none), the timing statistics and the request-time histogram.
void orva_timewait(double start);

void resetStatistics();

}  // namespace orva
