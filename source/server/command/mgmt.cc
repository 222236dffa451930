/*
 * Answers a monitoring console: the code in the first field picks the server figures, a list, the
 * clock or a forced disconnection. orva_Mgmt checks the access right, has the text split in place
 * and calls a helper that returns the whole reply, which it then sends. The lists and the
 * disconnection work on the user and table registries shared with other connections, so the whole
 * call counts on the dispatcher's lock.
 */
#include "server/command/mgmt.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/clock.h"
#include "server/command/request.h"
#include "server/registry/monitor.h"
#include "server/options.h"
#include "server/command/replies.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_registry.h"

namespace orva {

namespace {

// The largest count that still fits the three digits of a list's head; the row functions get it as
// their limit.
constexpr size_t kMaxRows = 999;

// A list answer: "+", the row count in three digits, ";" and the rows.
std::string listAnswer(size_t count, const std::string& rows) {
  // Seven rows give "+007;", and an empty list is still a valid answer, "+000;".
  char head[16];
  std::snprintf(head, sizeof head, "+%03zu;", count);
  return head + rows;
}

// The parameter as a number below `limit`, or -1 (absent, negative, not a number, too big).
long slotParam(const char* param, long limit) {
  if (param == nullptr || *param == 0) return -1;
  // `end` must reach the terminator, so trailing text is refused: with a limit of 10, "9" gives 9,
  // while "10", "-1" and "9x" give -1.
  char* end = nullptr;
  const long n = std::strtol(param, &end, 10);
  if (end == param || *end != 0 || n < 0 || n >= limit) return -1;
  return n;
}

std::string statistics() {
  const ServerFigures f = serverFigures();
  // The counters print as the 32-bit numbers consoles expect.
  char line[512];
  // The inner casts keep the low 32 bits, so a counter of 4294967297 prints as 1; the outer ones
  // only match %lu.
  std::snprintf(line, sizeof line, "+%d;%d;%d;%d;%lu;%lu;%lu;%lu;%u;%u;", f.usersCurr, f.usersMax,
                f.tablesCurr, f.tablesMax, static_cast<unsigned long>(static_cast<uint32_t>(f.upSeconds)),
                static_cast<unsigned long>(static_cast<uint32_t>(f.operations)),
                static_cast<unsigned long>(static_cast<uint32_t>(f.bytesSent)),
                static_cast<unsigned long>(static_cast<uint32_t>(f.bytesRead)), f.indexCurr, f.indexMax);
  // The path is appended as a string, so its length is not bound by the buffer, which is then free
  // for the second half.
  std::string out = line;
  out += f.dataPath;
  std::snprintf(line, sizeof line, ";%7.3f;%7.3f;%lu;%lu;%lu;%lu;", f.maxDayWait, f.avgWaitLastMinute,
                static_cast<unsigned long>(f.transAll), static_cast<unsigned long>(f.transOK),
                static_cast<unsigned long>(f.memoryInUse), static_cast<unsigned long>(f.memoryPeak));
  return out + line;
}

std::string connections(long tableSlot) {
  std::string rows;
  const auto list = connectionRows(static_cast<int>(tableSlot), kMaxRows);
  for (const ConnectionRow& c : list) {
    // A missing optional text is sent as szNull, which keeps the number of fields in a row
    // constant.
    rows += std::to_string(c.index) + ";" + c.addr + ";" + c.netname.value_or(szNull) + ";" +
            c.exename.value_or(szNull) + ";" + std::to_string(c.idleSeconds) + ";";
  }
  return listAnswer(list.size(), rows);
}

std::string tables(const UserRecord* of) {
  std::string rows;
  const auto list = tableRows(of, kMaxRows);
  for (const TableRow& t : list) rows += std::to_string(t.slot) + ";" + t.name + ";";
  return listAnswer(list.size(), rows);
}

std::string locks(const UserRecord* of) {
  std::string rows;
  const auto list = lockRows(of, kMaxRows);
  for (const TableRow& t : list) {
    rows += t.name + ";";
    // Table "a" with records 5 and 9 locked gives "a;5,9;"; without locks the field stays, empty.
    for (size_t i = 0; i < t.locked.size(); ++i) rows += (i ? "," : "") + std::to_string(t.locked[i]);
    rows += ";";
  }
  return listAnswer(list.size(), rows);
}

std::string clock() {
  char line[64];
  // The seconds are padded to nine characters, just enough for 86399.999.
  std::snprintf(line, sizeof line, "+%lu;%9.3f;", static_cast<unsigned long>(todayNow()), secondsOfDayNow());
  return line;
}

// Shutting the socket down wakes the target's blocked read; its own thread then ends the
// connection and closes the socket.
void disconnect(UserRecord& target) { ::shutdown(target.hSocket, SHUT_RDWR); }

const char* forceDisconnect(UserRecord& caller, const char* param) {
  if (param == nullptr || *param == 0) return szErrAcc;
  // A dot marks an address, which may end several connections and answers szOk even when none
  // matches. Without a dot the text is a connection index, and a bad one is refused. The caller's
  // own connection is spared in both forms.
  if (std::strchr(param, '.') != nullptr) {
    const long max = uiUsersMax;
    for (long i = 0; i < max; ++i) {
      UserRecord* u = connectionInUse(i);
      if (u != nullptr && u != &caller && u->hSocket >= 0 && u->szAddr == param) disconnect(*u);
    }
    return szOk;
  }
  char* end = nullptr;
  const long index = std::strtol(param, &end, 10);
  if (end == param || *end != 0) return szErrAcc;
  UserRecord* u = connectionInUse(index);
  if (u == nullptr || u == &caller || u->hSocket < 0) return szErrAcc;
  disconnect(*u);
  return szOk;
}

}  // namespace

void orva_Mgmt(UserRecord& user, char* params) {
  if (bPass4M && (user.cAccess[0] & 2) == 0) return answer(user, szErrAcc);
  char* param = nullptr;
  const int fields = orva_GetParam(params, &param);
  // A code outside the "0" group gets szErrAcc here; an unknown one within it, such as "05", falls
  // through to szErr2.
  if (fields < 1 || params[0] != '0') return answer(user, szErrAcc);
  if (fields < 2) param = nullptr;  // a parameter counts only when ended by ";"
  const std::string_view code(params);
  if (code == "00") return answer(user, statistics());
  if (code == "01") return answer(user, connections(slotParam(param, uiTablesMax)));
  if (code == "02" || code == "04") {
    // A free slot has no work areas and lists nothing.
    const long slot = slotParam(param, uiUsersMax);
    const UserRecord* of = slot >= 0 ? s_users.at(static_cast<size_t>(slot)) : nullptr;
    return answer(user, code == "02" ? tables(of) : locks(of));
  }
  if (code == "03") return answer(user, clock());
  if (code == "09") return answer(user, forceDisconnect(user, param));
  answer(user, szErr2);
}

}  // namespace orva
