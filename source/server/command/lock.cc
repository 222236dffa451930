/*
 * Grants, tests and releases locks on the table of a connection's current area, for client
 * commands and for server functions. The lock commands decide under the table's lockMutex, so that
 * looking at the lock state and changing it are one step. A record lock that is refused at first
 * may go on to a timed wait, during which the driver table is given up for others to use. The
 * advisory bits stand apart from this: they live in one atomic word per table, are polled without
 * the mutex and protect no data by themselves.
 */
#include "server/command/lock.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "rdd/work_area.h"
#include "server/command/navigate.h"
#include "server/command/record_text.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/log.h"
#include "server/net/reply.h"
#include "server/options.h"
#include "server/registry/areas.h"
#include "server/registry/lock_lists.h"
#include "server/registry/record_lock_wait.h"
#include "server/registry/server_lock.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"
#include "server/registry/work_area_set.h"
#include "xbase/function_registry.h"

namespace orva {

namespace {

// A missing field and text without leading digits both give record 0.
rdd::RecNo parseRecNo(const char* text) {
  return text == nullptr ? 0 : static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

// "lock" and "unlock" share their parameter checks: the mode is "0" and one character, and a
// record lock names its record. Answers the mode character, or 0 after a "-002".
char lockMode(UserRecord& user, char* params, char** recText, const char* who) {
  if (user.pCurArea == nullptr || params == nullptr) {
    orva_wUsLog(&user, who, 0);
    return 0;
  }
  const int n = orva_GetParam(params, recText);
  // "01" locks or unlocks a record and needs the second field; "02" means the whole table and is
  // accepted alone. The exact length check keeps longer text such as "012" from passing as a
  // record lock.
  if (n == 0 || std::strlen(params) != 2 || params[0] != '0' || (params[1] == '1' && n < 2)) {
    answer(user, szErr2);
    return 0;
  }
  if (params[1] != '1' && params[1] != '2') {
    answer(user, szErr2);
    return 0;
  }
  return params[1];
}

// A client that knows how gets the current record with the lock when the table changed since
// it last saw a record.
void answerLocked(UserRecord& user, AreaRecord* area, rdd::RecNo recNo) {
  // An older client, or one whose view of the table is still current, gets the plain reply without
  // a record.
  if (!orva_CheckClientVer(user, kKeyInfoVersion) || !orva_Updated(area)) return answer(user, szOk);
  // The lock lists were decided without the table; the record needs it.
  if (!area->attached && orva_SelectArea(user, area->areaId) == nullptr) return;  // "-001"
  orva_SendRecWithOk(user, area, recNo);
}

// Whether another area of this connection holds the record: waiting would be for itself.
bool heldByOwnArea(const UserRecord& user, const AreaRecord* area, rdd::RecNo recNo) {
  for (const AreaRecord& a : user.listAreas)
    if (&a != area && a.table == area->table && a.lockedRecs.contains(recNo)) return true;
  return false;
}

// Granted leaves the reply to the caller, while Answered means that it has already been sent and
// must not be sent twice. TableBusy means that the driver table could not be taken back after the
// wait, so the caller returns without answering.
enum class LockWaited { Refused, Granted, Answered, TableBusy };

// A record that another connection holds: waits LOCK_WAIT for its unlock to hand the lock
// over, with the table released meanwhile, then takes the table again for the reply.
LockWaited waitForRecLock(UserRecord& user, AreaRecord* area, rdd::RecNo recNo) {
  if (ulLockWaitMs == 0 || bNoSaveWA || orva_IsServerLock(user)) return LockWaited::Refused;
  TableRecord& table = *area->table;
  // Noted before the table is given up below: after the wait they tell whether it has to be taken
  // again, and by which id.
  const uint32_t areaId = area->areaId;
  const bool attached = area->attached;
  // A plain "++++" (no record to add, nothing to log) leaves with the hand-over: the client
  // goes on while this thread wakes up.
  const bool answerEarly = !attached && !orva_CheckClientVer(user, kKeyInfoVersion) && iDebugMode <= 14;
  // The grant callback refers to this buffer instead of copying it, so the buffer must outlive the
  // queued wait. It is declared before `waiting`, which is therefore destroyed first on every
  // return path.
  unsigned char frame[16];
  std::function<void()> onGrant;
  if (answerEarly) {
    const size_t frameLen = orva_FrameAnswer(reinterpret_cast<const unsigned char*>(szOk), std::strlen(szOk), frame);
    onGrant = [socket = user.hSocket, &frame, frameLen] { orva_SendFramed(socket, frame, frameLen); };
  }
  std::optional<RecLockWait> waiting;
  {
    // Queued in the same decision as the refusal: an unlock in between would find no one to
    // hand the lock to.
    std::lock_guard<std::recursive_mutex> decide(table.lockMutex);
    // Tried once more because the holder may have unlocked since the first refusal, when the mutex
    // was not held.
    if (orva_RecLock(&user, area, recNo) == 1) return LockWaited::Granted;
    // Refused for another reason (another program's driver lock): nothing will hand it over.
    if (!table.lockedRecs.contains(recNo) || heldByOwnArea(user, area, recNo)) return LockWaited::Refused;
    waiting.emplace(*area, recNo, std::move(onGrant));
  }
  if (!orva_FreeArea(&user, true)) return LockWaited::Refused;
  // The mutex is free again here; sleeping with it held would block other lock decisions on this
  // table.
  const bool granted = waiting->wait(std::chrono::milliseconds(ulLockWaitMs));
  waiting.reset();
  if (granted && answerEarly) return LockWaited::Answered;
  // Only a caller that had the table at the start gets it back. A lock decided without it is
  // answered without it too, unless answerLocked finds that a record must be sent.
  if (attached && orva_SelectArea(user, areaId) == nullptr) return LockWaited::TableBusy;
  return granted ? LockWaited::Granted : LockWaited::Refused;
}

}  // namespace

void orva_SendRecWithOk(UserRecord& user, AreaRecord* area, rdd::RecNo recNo) {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (wa == nullptr) return answer(user, szErr2);
  try {
    orva_GotoIf(wa, recNo);
  } catch (const std::exception&) {
    return answer(user, szErr2);
  }
  // The 5 extra bytes hold the "++++;" in front of the record: a record length of 100 gives a
  // buffer of 105, with the record text written from offset 5. If no text comes back, the plain
  // reply goes out instead.
  const size_t size = orva_recLen(*wa) + 5;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[size]);
  std::memcpy(buf.get(), "++++;", 5);
  const size_t n = orva_rec(user, area, wa, buf.get() + 5, size - 5);
  if (n == 0) return answer(user, szOk);
  orva_SendAnswer(user, buf.get(), n + 5);
  user.bAnswered = true;
}

void orva_Lock(UserRecord& user, char* params) {
  char* recText = nullptr;
  const char mode = lockMode(user, params, &recText, "ERROR! orva_Lock!\r\n");
  if (mode == 0) return;
  AreaRecord* area = user.pCurArea;
  TableRecord& table = *area->table;
  const rdd::RecNo recNo = parseRecNo(recText);
  if (mode == '1') {
    bool granted = false;
    {
      std::lock_guard<std::recursive_mutex> decide(table.lockMutex);
      // A table lock held by another area refuses at once, without the wait that a held record can
      // get.
      if (table.fileLocked && !area->ownsFileLock) return answer(user, szErr4);
      granted = orva_RecLock(&user, area, recNo) == 1;
    }
    if (!granted) {
      switch (waitForRecLock(user, area, recNo)) {
        case LockWaited::Granted: break;
        case LockWaited::Answered:
          user.bAnswered = true;
          return;
        case LockWaited::Refused: return answer(user, szErr4);
        case LockWaited::TableBusy: return;  // unanswered: "-001"
      }
    }
    return answerLocked(user, area, recNo);
  }
  {
    std::lock_guard<std::recursive_mutex> decide(table.lockMutex);
    if (table.fileLocked && !area->ownsFileLock) return answer(user, szErr4);
    if (orva_IsServerLock(user)) return answer(user, szErr2);
    // The driver's file lock comes before the two flags, so a refusal there leaves the server's
    // own state unchanged. With bShareTables an area that already owns the lock skips the driver
    // call, while with bNoSaveWA the call is made each time.
    if ((bNoSaveWA || (bShareTables && !area->ownsFileLock)) && !driverLock(area, rdd::DBLM_FILE, 0))
      return answer(user, szErr4);
    area->ownsFileLock = true;
    table.fileLocked = true;
  }
  answerLocked(user, area, recNo);
}

void orva_Unlock(UserRecord& user, char* params) {
  char* recText = nullptr;
  const char mode = lockMode(user, params, &recText, "ERROR! orva_Unlock!\r\n");
  if (mode == 0) return;
  if (mode == '1') {
    // The result of a record unlock is not looked at, so the client gets the ok reply either way;
    // only a table unlock can be answered with szErr4.
    orva_RecUnlock(user.pCurArea, parseRecNo(recText));
    return answer(user, szOk);
  }
  answer(user, orva_UnlockTable(user.pCurArea) ? szOk : szErr4);
}

void orva_IsRecLockedUS(UserRecord& user, char* params) {
  if (user.pCurArea == nullptr || params == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_IsRecLockedUS!\r\n", 0);
    return;
  }
  if (orva_GetParam(params) == 0) return answer(user, szErr2);
  answer(user, orva_IsRecLocked(user.pCurArea, parseRecNo(params)) != 0 ? "+T;" : "+F;");
}

bool orva_TableLockBit(UserRecord& user, int bit, double waitSeconds) {
  if (orva_IsServerLock(user) || user.pCurArea == nullptr || user.pCurArea->table == nullptr) return false;
  // Bit 1 gives mask 1 and bit 32 the top bit. Bit 33 wraps round to the mask of bit 1, and bit 0
  // becomes 4294967295 in unsigned arithmetic, which modulo 32 is 31, the same as bit 32.
  const uint32_t mask = 1u << ((static_cast<unsigned>(bit) - 1u) % 32u);
  std::atomic<uint32_t>& bits = user.pCurArea->table->lockBits;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
  for (;;) {
    uint32_t old = bits.load();
    if ((old & mask) == 0) {
      // The exchange can fail because another bit of the word changed, or spuriously, so the word
      // is read again at once without looking at the deadline.
      if (bits.compare_exchange_weak(old, old | mask)) return true;
      continue;
    }
    // Checked only after a look at the bit, so even a wait of 0 seconds makes at least one
    // attempt.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

// The word does not record who set a bit. Clearing therefore also works on a bit taken by another
// connection, and a holder that asks for its own bit again waits like anyone else.
void orva_TableUnlockBit(UserRecord& user, int bit) {
  if (user.pCurArea == nullptr || user.pCurArea->table == nullptr) return;
  const uint32_t mask = 1u << ((static_cast<unsigned>(bit) - 1u) % 32u);
  user.pCurArea->table->lockBits.fetch_and(~mask);
}

namespace {

using xbase::Args;
using xbase::CallContext;
using xbase::Value;

// The connection of argument 0 when it is a number below the slot count and has a current
// area, else null.
UserRecord* userWithArea(const CallContext& c) {
  if (!c.arg(0).isNumeric()) return nullptr;
  const int64_t i = c.arg(0).asInteger();
  if (i < 0 || i >= uiUsersAlloc) return nullptr;
  UserRecord* u = s_users.at(static_cast<size_t>(i));
  return u != nullptr && u->bInUse && u->pCurArea != nullptr ? u : nullptr;
}

// Without a number the record is the one on which the thread's current work area stands, or 0 when
// there is no such area.
uint32_t recArg(const CallContext& c, size_t i) {
  if (c.arg(i).isNumeric()) return static_cast<uint32_t>(c.arg(i).asInteger());
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  return wa != nullptr ? wa->recno() : 0;
}

}  // namespace

void registerLockFunctions() {
  auto& r = xbase::FunctionRegistry::global();
  r.add("ORVA_TABLELOCK", [](CallContext& c, Args) {
    UserRecord* u = userWithArea(c);
    if (u == nullptr) return Value::logical(false);
    const bool bitGiven = c.arg(1).isNumeric();
    const int bit = bitGiven ? static_cast<int>(c.arg(1).asInteger()) : 1;
    // With no bit number the call takes bit 1 and waits up to 1 second; once a bit is given, the
    // wait is 0 unless argument 2 sets it.
    const double wait = bitGiven ? (c.arg(2).isNumeric() ? c.arg(2).asDouble() : 0.0) : 1.0;
    return Value::logical(orva_TableLockBit(*u, bit, wait));
  });
  r.add("ORVA_TABLEUNLOCK", [](CallContext& c, Args) {
    if (UserRecord* u = userWithArea(c)) orva_TableUnlockBit(*u, c.arg(1).isNumeric() ? static_cast<int>(c.arg(1).asInteger()) : 1);
    return Value();
  });
  r.add("ORVA_RECLOCK", [](CallContext& c, Args) {
    UserRecord* u = userWithArea(c);
    if (u == nullptr) return Value::logical(false);
    return Value::logical(orva_RecLock(u, u->pCurArea, recArg(c, 1)) == 1);
  });
  r.add("ORVA_RECUNLOCK", [](CallContext& c, Args) {
    if (UserRecord* u = userWithArea(c)) orva_RecUnlock(u->pCurArea, recArg(c, 1));
    return Value();
  });
  r.add("ORVA_RECLOCKLIST", [](CallContext& c, Args) {
    UserRecord* u = userWithArea(c);
    if (u == nullptr || !c.arg(1).isArray()) return Value::logical(false);
    std::vector<uint32_t> recs;
    for (const Value& v : c.arg(1).arrayData()->items) recs.push_back(v.isNumeric() ? static_cast<uint32_t>(v.asInteger()) : 0);
    // All or nothing: for records 5, 9 and 12, a refusal at 12 unlocks 5 and 9 again and gives
    // false. An empty list gives true.
    for (size_t i = 0; i < recs.size(); ++i) {
      if (orva_RecLock(u, u->pCurArea, recs[i]) == 0) {
        for (size_t j = 0; j < i; ++j) orva_RecUnlock(u->pCurArea, recs[j]);
        return Value::logical(false);
      }
    }
    return Value::logical(true);
  });
}

}  // namespace orva
