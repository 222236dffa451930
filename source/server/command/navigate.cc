/*
 * Moves the thread's current work area for a client, by record number, by a count of records or by
 * key, and answers with the record reached. Each handler parses its fields first, does the table
 * work inside orva_Protected, and then picks the reply from the flags that work left, such as
 * user.bRuntimeError. Moves that depend on an order run between orva_SetAreaEnv and
 * orva_ClearAreaEnv. A skip can pack several records into one reply, depending on state kept in
 * the client's AreaRecord between calls.
 */
#include "server/command/navigate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "rdd/work_area.h"
#include "server/command/record_text.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/log.h"
#include "server/net/reply.h"
#include "server/options.h"
#include "server/protect.h"
#include "server/registry/area_env.h"
#include "server/registry/user_log.h"
#include "server/registry/user_record.h"
#include "server/registry/work_area_set.h"

namespace orva {

namespace {

// Record numbers "goto" takes besides 0..n: the top or bottom of the order given (in its
// scope, with the deleted flag given), or past the end (the phantom record). Other negative
// numbers leave the area where it is.
enum GotoCode : long long { kGotoTop = -1, kGotoBottom = -2, kGotoEnd = -3 };

// Order names longer than this are cut; no tag name is longer than 11 characters.
constexpr size_t kOrderNameMax = 15;
// A record reply carries its length in 3 bytes: the read-ahead never builds more.
constexpr size_t kMaxReplyBytes = 0xFFFFF0;

std::string orderName(const char* text) { return std::string(text).substr(0, kOrderNameMax); }

// The buffer goes out without answer(), so bAnswered is set here.
void sendRecordReply(UserRecord& user, rdd::WorkArea* wa) {
  size_t len = 0;
  std::unique_ptr<unsigned char[]> reply = orva_recWithAlloc(wa, user, user.pCurArea, len);
  if (!reply) return answer(user, szErr2);
  orva_SendAnswer(user, reply.get(), len);
  user.bAnswered = true;
}

}  // namespace

void orva_GotoIf(rdd::WorkArea* wa, rdd::RecNo recNo) {
  if (wa == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_GotoIf!\r\n", 0);
    return;
  }
  if (wa->recno() != recNo) wa->goTo(recNo);
}

void orva_Goto(UserRecord& user, char* params) {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (user.pCurArea == nullptr || params == nullptr || wa == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_Goto!\r\n", 0);
    return;
  }
  char *p1 = nullptr, *p2 = nullptr;
  // The count includes `params` itself, so 3 means that both p1 and p2 are filled.
  if (orva_GetParam(params, &p1, &p2) < 3) return answer(user, szErr2);
  long long recNo = std::strtoll(params, nullptr, 10);
  const std::string order = orderName(p1);
  // Testing the low bit works on the digit as a character: '0' is 48, '1' is 49.
  const bool deleted = (p2[0] & 1) != 0;
  TagEntry* tag = nullptr;
  bool env = false;
  orva_Protected(&user, [&] {
    // Must come before the test for 0 and above, which then handles the new number: with 50
    // records the goto asks for 60, past the end.
    if (recNo == kGotoEnd) recNo = static_cast<long long>(wa->lastRec()) + 10;
    if (recNo >= 0) {
      // The cap comes before the cast, so 4294967297 becomes the highest 32-bit number and not
      // record 1.
      wa->goTo(static_cast<rdd::RecNo>(std::min<long long>(recNo, 0xFFFFFFFFLL)));
    } else if (recNo == kGotoTop || recNo == kGotoBottom) {
      // Set before the call, so that the clearing at the end also runs when the setup or the move
      // fails.
      env = true;
      orva_SetAreaEnv(&user, user.pCurArea, wa, deleted, order.c_str(), &tag, true);
      if (recNo == kGotoTop) wa->goTop();
      else wa->goBottom();
    }
  });
  if (user.bRuntimeError) answer(user, szErr101);
  else sendRecordReply(user, wa);
  // Cleared only after the reply is built, so the record is read under the same order and deleted
  // flag as the move.
  if (env) orva_ClearAreaEnv(wa, tag);
}

void orva_Skip(UserRecord& user, char* params) {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  AreaRecord* area = user.pCurArea;
  if (area == nullptr || params == nullptr || wa == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_Skip!\r\n", 0);
    return;
  }
  char *p1 = nullptr, *p2 = nullptr, *p3 = nullptr, *p4 = nullptr;
  const int items = orva_GetParam(params, &p1, &p2, &p3, &p4);
  if (items < 4) return answer(user, szErr2);
  const long long n = std::strtoll(params, nullptr, 10);
  const uint32_t from = static_cast<uint32_t>(std::strtoul(p1, nullptr, 10));
  const std::string order = orderName(p2);
  const bool deleted = (p3[0] & 1) != 0;
  long c = 0;
  if (items >= 5 && p4[0] != 0) {
    // A count of 0 or below asks for the default again.
    const long asked = std::strtol(p4, nullptr, 10);
    // The count is kept in the area for later skips that omit the field. 70000 is stored as 65535,
    // and 0 makes the next line fall back to uiCacheRecords.
    area->skipBuffer = asked > 0 ? static_cast<uint16_t>(std::min<long>(asked, 0xFFFF)) : 0;
  }
  c = area->skipBuffer != 0 ? area->skipBuffer : uiCacheRecords;
  if (c < 1) c = 1;

  const size_t recLen = orva_recLen(*wa);
  std::unique_ptr<unsigned char[]> buf;
  // The first five bytes are left free for the prefix, which can be written only when the total
  // length is known.
  size_t used = 5;
  bool failed = false;
  TagEntry* tag = nullptr;
  orva_Protected(&user, [&] {
    if (!bShareTables) {
      const uint32_t count = wa->lastRec();
      // Without bShareTables, more than one record is planned only for a step of 1 or -1 with
      // read-ahead already on, and not more than the table holds.
      if (!area->readAhead || (n != 1 && n != -1)) c = 1;
      else if (static_cast<uint32_t>(c) > count) c = count == 0 ? 1 : static_cast<long>(count);
    }
    // With records of 2000 bytes at most 8388 fit; the lower bound keeps one record in the reply
    // however long it is.
    c = std::max<long>(1, std::min<long>(c, static_cast<long>(kMaxReplyBytes / recLen)));
    orva_SetAreaEnv(&user, area, wa, deleted, order.c_str(), n != 0 ? &tag : nullptr, true);
    // A shared work area may stand where another client left it, so it returns to this client's
    // record before counting.
    orva_GotoIf(wa, from);
    wa->skip(n);
    if (user.bRuntimeError) return;
    const size_t size = recLen * static_cast<size_t>(c) + 5;
    buf.reset(new unsigned char[size]);
    size_t w = orva_rec(user, area, wa, buf.get() + used, size - used);
    if (w == 0) {
      failed = true;
      return;
    }
    used += w;
    // The first skip of an area sends one record and turns read-ahead on; with a count of 10, the
    // next skip by 1 may send ten.
    if (!area->readAhead) {
      area->readAhead = true;
      return;
    }
    if (n != 1 && n != -1) return;
    for (long sent = 1; sent < c && !user.bRuntimeError; ++sent) {
      // Forward, the end-of-file record is still sent and the loop stops on the next round.
      // Backward, the loop stops before writing, because at the top the area stays on the first
      // record, which has been sent already. From record 2 of 3, a step of 1 sends 3 and then the
      // end-of-file record.
      if (n == 1 ? wa->eof() : wa->bof()) break;
      wa->skip(n);
      if (n == -1 && wa->bof()) break;
      w = orva_rec(user, area, wa, buf.get() + used, size - used);
      if (w == 0) {
        failed = true;
        return;
      }
      used += w;
    }
  });
  orva_ClearAreaEnv(wa, tag);
  if (user.bRuntimeError) return answer(user, szErr101);
  if (failed || !buf) return answer(user, szErr2);
  orva_rec_prefix(buf.get(), used - 5);
  orva_SendAnswer(user, buf.get(), used);
  user.bAnswered = true;
}

void orva_Seek(UserRecord& user, char* params, uint32_t len) {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  AreaRecord* area = user.pCurArea;
  if (area == nullptr || wa == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_Seek!\r\n", 0);
    return;
  }
  if (params == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_Seek!\r\n", 0);
    return;
  }
  char* p1 = nullptr;
  if (orva_GetParam(params, &p1) < 2) return answer(user, szErr2);
  const std::string order = orderName(params);
  // The raw byte serves as a bit set: 1 is the deleted flag, 16 and 32 are passed on to the seek.
  const unsigned flags = static_cast<unsigned char>(p1[0]);
  // Splitting has replaced the ";" after p1 by a zero, so the key starts one byte behind it. In
  // "NAME;1;" followed by a key, p1 is at 5 and keyAt is 7; a key of 3 bytes then needs `len` to
  // be at least 11.
  const size_t keyAt = static_cast<size_t>(p1 - params) + std::strlen(p1) + 1;
  // The key is a length byte and that many bytes, all inside the message.
  if (keyAt >= len) return answer(user, szErr2);
  const size_t keyLen = static_cast<unsigned char>(params[keyAt]);
  if (keyAt + 1 + keyLen > len) return answer(user, szErr2);
  const char* key = params + keyAt + 1;
  TagEntry* tag = nullptr;
  bool noOrder = false;
  orva_Protected(&user, [&] {
    if (orva_SetAreaEnv(&user, area, wa, (flags & 1) != 0, order.c_str(), &tag, false) == 0) {
      noOrder = true;
      return;
    }
    std::optional<xbase::Value> value = orva_KeyToItem(wa, key, keyLen, order.c_str());
    // A key that cannot be turned into a value for this order is answered like an unknown order,
    // with szErr4.
    if (!value) {
      noOrder = true;
      return;
    }
    wa->seek(*value, (flags & 16) != 0, (flags & 32) != 0);
  });
  if (noOrder) answer(user, szErr4);
  else if (user.bRuntimeError) answer(user, szErr101);
  else sendRecordReply(user, wa);
  orva_ClearAreaEnv(wa, tag);
}

}  // namespace orva
