#include "server/command/transaction.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rdd/dbf_work_area.h"
#include "rdd/work_area.h"
#include "rdd/write_journal.h"
#include "server/command/memo.h"
#include "server/command/navigate.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/command/trans_item.h"
#include "server/command/update.h"
#include "server/error_module.h"
#include "server/log.h"
#include "server/options.h"
#include "server/protect.h"
#include "server/registry/areas.h"
#include "server/registry/lock_lists.h"
#include "server/registry/server_lock.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_log.h"
#include "server/registry/user_record.h"
#include "server/stats.h"

namespace orva {

namespace {

constexpr int kMalformed = 2;

// The work areas that received appends: (area number, last record appended), in the order of
// their first append.
using AppendList = std::vector<std::pair<uint32_t, uint32_t>>;

// Reads the items of the message; every read stays inside it.
class MessageReader {
 public:
  MessageReader(const unsigned char* p, size_t n) : p_(p), n_(n) {}
  bool atEnd() const { return pos_ >= n_; }
  // The next item's text; false when the length field or the text leaves the message.
  bool item(std::string_view& text) {
    if (pos_ >= n_) return false;
    const unsigned k = p_[pos_++];
    if (k > 9 || k > n_ - pos_) return false;
    uint64_t l = 0;
    for (unsigned i = k; i > 0; --i) l = l << 8 | p_[pos_ + i - 1];
    pos_ += k;
    if (l > n_ - pos_) return false;
    text = std::string_view(reinterpret_cast<const char*>(p_ + pos_), static_cast<size_t>(l));
    pos_ += static_cast<size_t>(l);
    return true;
  }

 private:
  const unsigned char* p_;
  size_t n_;
  size_t pos_ = 0;
};

uint32_t areaIdOf(std::string_view digits) {
  uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9' || n > 0xFFFFFFFFu) return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(n);
}

// The record an item for record 0 means: the one appended last to its work area earlier in
// the batch (0: none).
uint32_t appendedBefore(const std::vector<TransItem>& items, size_t i) {
  for (size_t j = i; j-- > 0;) {
    if (items[j].append && items[j].area == items[i].area) return items[j].recNo;
  }
  return 0;
}

bool appendStagedBefore(const std::vector<TransItem>& items, size_t i) {
  for (size_t j = 0; j < i; ++j) {
    if (items[j].append && items[j].area == items[i].area) return true;
  }
  return false;
}

// Stages one item text; its result as the stagers answer it (0 accepted).
int stageItem(UserRecord& user, std::string_view text, uint32_t& selectedId, rdd::WorkArea*& wa,
              TransItem& item) {
  const size_t semi = text.find(';');
  if (semi == std::string_view::npos) {
    orva_wUsLog(&user, "ERROR! orva_Transaction! missing nAreaID!\r\n", 0);
    return kMalformed;
  }
  const size_t idEnd = text.find(';', semi + 1);
  const uint32_t id = idEnd == std::string_view::npos ? 0 : areaIdOf(text.substr(semi + 1, idEnd - semi - 1));
  if (id != 0 && id != selectedId) {
    wa = orva_SelectArea(user, id);
    selectedId = wa != nullptr ? id : 0;
  }
  if (id == 0 || selectedId == 0 || wa == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_Transaction! bad nAreaID!\r\n", 0);
    return kMalformed;
  }
  const std::string_view word = text.substr(0, semi);
  // The stagers split their parameters in place and read up to a zero byte.
  std::string params(text.substr(idEnd + 1));
  const uint32_t len = static_cast<uint32_t>(params.size());
  params.push_back('\0');
  uint32_t recNo = 0;
  if (word == "upd") return UpdateRec(&user, params.data(), len, false, recNo, &item, false, wa);
  if (word == "add") return UpdateRec(&user, params.data(), len, true, recNo, &item, false, wa);
  if (word == "memo") return orva_Memo(user, params.data(), len, &item, wa);
  orva_wUsLog(&user, "ERROR! orva_Transaction! bad command!\r\n", 0);
  return kMalformed;
}

std::string failureReply(int result) {
  switch (result) {
    case 2: return szErr2;
    case 3: return szErr3;
    case 4: return szErr4;
    default: return result > 100 ? "-" + std::to_string(result) + ";" : std::string(szErr2);
  }
}

void stamp(AreaRecord* area) {
  if (area == nullptr || area->table == nullptr) return;
  TableRecord& t = *area->table;
  orva_TimeStamp(t.lastUpdateDay, t.lastUpdateMs);
  area->lastSeenDay = t.lastUpdateDay;
  area->lastSeenMs = t.lastUpdateMs;
  area->seenSeq = ++t.writeSeq;
}

void addAppend(AppendList& appends, uint32_t areaNumber, uint32_t recNo) {
  for (auto& [area, rec] : appends) {
    if (area == areaNumber) {
      rec = recNo;
      return;
    }
  }
  appends.emplace_back(areaNumber, recNo);
}

// Applies the staged items in order; false after a run-time error (the batch is then rolled
// back whole, see runBatch).
bool applyItems(UserRecord& user, std::vector<TransItem>& items, AppendList& appends) {
  for (size_t i = 0; i < items.size() && !user.bRuntimeError; ++i) {
    TransItem& item = items[i];
    if (item.area == nullptr) continue;
    rdd::WorkArea* wa = item.area;
    bool appended = true;
    const bool ran = orva_Protected(&user, [&] {
      if (item.append) {
        orva_SetNetErr(false);
        // The batch's appends stay out of the lock lists, so they keep no driver lock either.
        wa->append(false);
        if (orva_NetErr()) {
          appended = false;
          return;
        }
        item.recNo = wa->recno();
        wa->unlock(item.recNo);
        addAppend(appends, item.areaRecord->areaId, item.recNo);
      } else {
        orva_GotoIf(wa, item.recNo != 0 ? item.recNo : appendedBefore(items, i));
      }
      if (item.flags & TransItem::kDelete) {
        if (!wa->deleted()) wa->deleteRecord();
      } else if (item.flags & TransItem::kRecall) {
        if (wa->deleted()) wa->recall();
      }
      for (size_t f = 0; f < item.fieldNums.size(); ++f) {
        if (!item.values[f].isNil()) wa->putField(item.fieldNums[f], item.values[f]);
      }
    });
    if (!ran || !appended) {
      user.bRuntimeError = true;
      break;
    }
    stamp(item.areaRecord);
  }
  return !user.bRuntimeError;
}

// Writes every touched table's buffers to the files (and, with OPTIMIZE, to the disk).
bool flushItems(UserRecord& user, const std::vector<TransItem>& items) {
  if (bOptimize) hb_setHardCommit(true);
  std::vector<rdd::WorkArea*> done;
  for (const TransItem& item : items) {
    if (user.bRuntimeError) break;
    if (item.area == nullptr || std::find(done.begin(), done.end(), item.area) != done.end()) continue;
    done.push_back(item.area);
    orva_Protected(&user, [&] {
      if (item.area->hasPendingChanges()) item.area->flush();
    });
    item.areaRecord->readAhead = false;
  }
  if (bOptimize) hb_setHardCommit(false);
  return !user.bRuntimeError;
}

// The distinct driver work areas of the batch, in the order of their first item.
std::vector<rdd::DbfWorkArea*> batchAreas(const std::vector<TransItem>& items) {
  std::vector<rdd::DbfWorkArea*> areas;
  for (const TransItem& item : items) {
    auto* wa = dynamic_cast<rdd::DbfWorkArea*>(item.area);
    if (wa != nullptr && std::find(areas.begin(), areas.end(), wa) == areas.end()) areas.push_back(wa);
  }
  return areas;
}

std::vector<std::shared_ptr<rdd::TableJournal>> journalsOf(const std::vector<rdd::DbfWorkArea*>& areas) {
  std::vector<std::shared_ptr<rdd::TableJournal>> journals;
  for (rdd::DbfWorkArea* wa : areas) journals.push_back(wa->table().journal());
  return journals;
}

void logFailure(UserRecord& user, const char* step, const std::exception& e) {
  const std::string line = std::string("ERROR! orva_Transaction! ") + step + ": " + e.what();
  orva_wUsLog(&user, line.c_str(), line.size());
}

// A failed batch leaves no trace: the files are rolled back and every table is read again.
void rollBack(UserRecord& user, rdd::WriteBatch& batch, const std::vector<rdd::DbfWorkArea*>& areas) {
  try {
    batch.rollback();
  } catch (const std::exception& e) {
    logFailure(user, "rollback", e);
  }
  for (rdd::DbfWorkArea* wa : areas) {
    if (!wa->table().journal()) continue;
    try {
      wa->reopenAfterRollback();
    } catch (const std::exception& e) {
      logFailure(user, "reopen after rollback", e);
    }
  }
}

void releaseRecordLocks(UserRecord& user) {
  for (AreaRecord& area : user.listAreas) {
    if (area.areaId == 0 || area.table == nullptr) continue;
    if (bShareTables && orva_SelectArea(user, area.areaId) == nullptr) continue;
    orva_UnlockAllRec(&area);
  }
}

std::string runBatch(UserRecord& user, const unsigned char* data, uint32_t len) {
  if (len < 5) {
    orva_wUsLog(&user, "ERROR! orva_Transaction! bad message length!\r\n", 0);
    return szErr2;
  }
  const uint32_t n = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                     static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  if (n == 0) return szOk;
  MessageReader reader(data + 5, len - 5);
  // Every item takes at least its length byte: a larger count cannot be a whole message.
  if (n > len - 5) {
    orva_wUsLog(&user, "ERROR! orva_Transaction! bad message length!\r\n", 0);
    return szErr2;
  }
  std::vector<TransItem> items(n);
  uint32_t selectedId = 0;
  rdd::WorkArea* wa = nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    std::string_view text;
    // A message cut short is rejected whole: committing part of a batch would report a
    // transaction that did not happen.
    if (!reader.item(text)) {
      orva_wUsLog(&user, "ERROR! orva_Transaction! bad message length!\r\n", 0);
      return szErr2;
    }
    if (iDebugMode > 9) orva_wUsLog(&user, text.data(), text.size());
    const int result = stageItem(user, text, selectedId, wa, items[i]);
    if (result != 0) return failureReply(result);
    // Record 0 names an append earlier in the batch; without one there is no record to change.
    if (items[i].area != nullptr && !items[i].append && items[i].recNo == 0 && !appendStagedBefore(items, i)) {
      return szErr2;
    }
  }

  AppendList appends;
  // One unit over every table of the batch (tables without a journal keep what was applied).
  const std::vector<rdd::DbfWorkArea*> areas = batchAreas(items);
  rdd::WriteBatch batch(journalsOf(areas));
  if (!applyItems(user, items, appends) || !flushItems(user, items)) {
    rollBack(user, batch, areas);
    return szErr101;
  }
  try {
    batch.commit();
  } catch (const std::exception& e) {
    logFailure(user, "commit", e);
    rollBack(user, batch, areas);
    return szErr101;
  }
  ++ulTransOK;
  if (appends.empty()) return szOk;
  std::string reply = "++++;" + std::to_string(appends.size()) + ";";
  for (const auto& [area, rec] : appends) reply += std::to_string(area) + "," + std::to_string(rec) + ";";
  return reply;
}

}  // namespace

void orva_Transaction(UserRecord& user, char* data, uint32_t len) {
  if (data == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_Transaction!\r\n", 0);
    return;
  }
  if (orva_WriteDeny(user)) return answer(user, szErrAcc);
  ++ulTransAll;
  const std::string reply = runBatch(user, reinterpret_cast<const unsigned char*>(data), len);
  if (len >= 5 && (static_cast<unsigned char>(data[4]) & 1) != 0) releaseRecordLocks(user);
  answer(user, reply);
}

}  // namespace orva
