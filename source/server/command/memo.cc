/*
 * Reads or writes one memo field of the connection's current area, either at once or as a step
 * staged for a batch. All checks on syntax, rights, value length and locks come first and are
 * shared by both ways. The direct way then works on the record inside orva_Protected and replies
 * afterwards, while the staged way fills the TransItem and sends nothing. A separate function
 * describes the current area's memo file as text.
 */
#include "server/command/memo.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/crypt_text.h"
#include "common/wire_codec.h"
#include "rdd/work_area.h"
#include "server/command/navigate.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/log.h"
#include "server/net/reply.h"
#include "server/options.h"
#include "server/protect.h"
#include "server/registry/lock_lists.h"
#include "server/command/trans_item.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_log.h"
#include "server/registry/user_record.h"
#include "server/registry/work_area_set.h"

namespace orva {

int orva_Memo(UserRecord& user, char* text, uint32_t len, TransItem* item, rdd::WorkArea* wa) {
  AreaRecord* area = user.pCurArea;
  if (wa == nullptr) wa = hb_rddGetCurrentWorkAreaPointer();
  if (text == nullptr || area == nullptr || wa == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_Memo!\r\n", 0);
    return 2;
  }
  const bool staging = item != nullptr;
  // Staging answers only its result; the batch sends the reply.
  auto refuse = [&](const char* reply, int result) {
    if (!staging) answer(user, reply);
    return result;
  };
  char *p1 = nullptr, *p2 = nullptr;
  if (orva_GetParam(text, &p1, &p2) < 3) return refuse(szErr2, 2);
  const bool get = std::strcmp(text, "get") == 0;
  const bool add = std::strcmp(text, "add") == 0;
  const bool write = add || std::strcmp(text, "put") == 0;
  const rdd::RecNo recNo = static_cast<uint32_t>(std::strtoul(p1, nullptr, 10));
  const uint16_t field = static_cast<uint16_t>(std::strtoul(p2, nullptr, 10));
  // Record 0 in a batch is the record appended last to this work area.
  if ((!get && !write) || (recNo == 0 && !staging) || field == 0) return refuse(szErr2, 2);
  if (write && orva_WriteDeny(user)) return refuse(szErrAcc, 4);
  // The value's length and bytes, all inside the message.
  std::string_view value;
  if (write) {
    const size_t at = static_cast<size_t>(p2 - text) + std::strlen(p2) + 1;
    const auto* data = reinterpret_cast<const unsigned char*>(text);
    // The value is a count byte, that many length bytes and then the data. A count of 0 is
    // refused, so an empty memo is sent as count 1 with a length byte of 0.
    if (at >= len || data[at] > 9 || data[at] == 0 || at + 1 + data[at] > len) return refuse(szErr2, 2);
    const unsigned k = data[at];
    uint64_t l = 0;
    // The length has its lowest byte first, so the loop starts at the last one: count 2 with bytes
    // 44 and 1 gives 1, then 1 * 256 + 44 = 300.
    for (unsigned i = k; i > 0; --i) l = l << 8 | data[at + i];
    const size_t from = at + 1 + k;
    // Compared by subtraction, since from + l could overflow with a huge length; the check above
    // ensures that from is not beyond len.
    if (l > len - from) return refuse(szErr2, 2);
    value = std::string_view(text + from, static_cast<size_t>(l));
    const TableRecord& t = *area->table;
    // A shared table needs this area's file lock or a record lock reported as exactly 1. A staged
    // write to record 0 needs neither, as it goes to the record that the batch appended.
    const bool mayWrite = (staging && recNo == 0) || !t.shared || area->ownsFileLock || orva_IsRecLocked(area, recNo) == 1;
    if (!mayWrite) return refuse(szErr4, 4);
  }
  if (field > wa->fieldCount()) return refuse(szErr2, 2);
  if (staging) {
    // A read in a batch has no effect; a write past the table's end has no record to go to.
    if (!write) return 0;
    if (recNo > wa->lastRec()) return 2;
    item->area = wa;
    item->areaRecord = area;
    item->append = add;
    item->recNo = recNo;
    item->flags = TransItem::kMemo;
    item->fieldNums.assign(1, field);
    item->values.assign(1, xbase::Value::memo(value));
    return 0;
  }
  std::string reply;
  std::string framed;
  orva_Protected(&user, [&] {
    orva_GotoIf(wa, recNo);
    // Tested again inside the protected block, so that a failed move is not followed by a read or
    // write on the wrong record.
    if (user.bRuntimeError) return;
    if (wa->eof()) {  // no such record: nothing to read or write there
      reply = szErr2;
      return;
    }
    if (write) {
      wa->putField(field, xbase::Value::memo(value));
      orva_TimeStamp(area->table->lastUpdateDay, area->table->lastUpdateMs);
      ++area->table->writeSeq;
      reply = szOk;
    } else {
      xbase::Value v;
      wa->getField(field, v);
      const std::string_view bytes = v.isString() ? v.str() : std::string_view();
      // The read value is built into a complete frame here and sent after the block; a field that
      // is not a string is sent as empty.
      if (orva_CryptText(framed, bytes, bCryptTraf, szCryptKey) == 0) reply = szErr101;
    }
  });
  if (user.bRuntimeError) {
    answer(user, szErr101);
    return 0;
  }
  // Stamped after the table's own update time, so that this connection's write does not look newer
  // to it than what it has seen.
  orva_TimeStamp(area->lastSeenDay, area->lastSeenMs);
  // Only a successful read leaves reply empty, with its answer waiting in framed.
  if (!reply.empty()) {
    answer(user, reply);
    return reply == szOk ? 0 : 2;
  }
  orva_SendAnswer(user, framed.data(), framed.size());
  user.bAnswered = true;
  return 0;
}

std::string ORVAMEMOINFO() {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (wa == nullptr) return ";0;0;";
  // Values of an unexpected type become an empty extension or 0, so the text keeps its three
  // fields, as it does without a work area.
  const xbase::Value ext = wa->info(rdd::DBI_MEMOEXT);
  const xbase::Value type = wa->info(rdd::DBI_MEMOTYPE);
  const xbase::Value version = wa->info(rdd::DBI_MEMOVERSION);
  return std::string(ext.isString() ? ext.str() : std::string_view()) + ";" +
         std::to_string(type.isNumeric() ? type.asInteger() : 0) + ";" +
         std::to_string(version.isNumeric() ? version.asInteger() : 0) + ";";
}

}  // namespace orva
