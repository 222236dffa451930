/*
 * Ties each connection's area records to driver work areas and moves those between the pool and
 * the calling thread. In default mode a command selects an area, which requests it from the pool
 * and puts it on the connection's record; orva_FreeArea later saves the position and detaches it
 * for other threads. Under bNoSaveWA the table owns its work area, which stays with the thread, so
 * requesting is a lookup and detaching changes nothing. The thread's alias map and current
 * pointer, and the attached flag of the area record, have to agree about what is held. The last
 * area closed on a table also closes its driver work area and the table record.
 */
#include "server/registry/areas.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "rdd/work_area.h"
#include "server/log.h"
#include "server/options.h"
#include "server/registry/lock_lists.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"
#include "server/registry/work_area_set.h"
#include "xbase/settings.h"

namespace orva {

namespace {

using std::chrono::milliseconds;

// How long the last close of a table waits for a work area that some thread still holds
// (a flush of all tables, for instance), at the least; a command waits TABLE_WAIT.
constexpr milliseconds kCloseWait{5000};

// With ulTableWaitMs at 2000 the wait is 5000 ms; with 8000 it is 8000 ms.
milliseconds closeWait() { return std::max(kCloseWait, milliseconds(ulTableWaitMs)); }

// Removes the thread's references to a work area so that no later lookup by alias returns it. Only
// pointers are compared, so this may also run once the pool has the area back.
void forget(rdd::WorkArea* wa) {
  ThreadWorkAreas& set = threadWorkAreas();
  for (auto it = set.byAlias.begin(); it != set.byAlias.end(); ++it) {
    if (it->second == wa) {
      set.byAlias.erase(it);
      break;
    }
  }
  if (set.current == wa) set.current = nullptr;
}

// Closes a driver work area that the calling thread holds: hb_rddReleaseCurrentArea.
void releaseArea(rdd::WorkArea* wa, TableRecord* table) {
  forget(wa);
  // Ownership moves into this local, so the work area is destroyed on return even if close()
  // throws. The caller's pointer is dead afterwards.
  std::unique_ptr<rdd::WorkArea> owned;
  if (bNoSaveWA) owned = std::move(table->ownArea);
  else owned = orva_AreaPool().remove(wa);
  if (!owned) return;
  try {
    owned->close();
  } catch (const std::exception& e) {
    orva_writelog(nullptr, "ERROR! orva_CloseArea! close: %s\r\n", e.what());
  }
}

int tableIndex(const TableRecord* table) {
  for (size_t i = 0; i < uiTablesAlloc; ++i)
    if (&s_tables[i] == table) return static_cast<int>(i);
  return -1;
}

// Frees the item for reuse without removing it from the connection's list. Alias, position and
// last-seen values stay behind; orva_InitArea resets them when the item is taken again.
void clearItem(AreaRecord& a) {
  a.areaId = 0;
  a.table = nullptr;
  a.ownsFileLock = false;
  a.attached = false;
  a.lockedRecs.clear();
  a.tags.clear();
  a.filterBlock.reset();
  a.filterPlan.reset();
}

// Puts the work area a command got for `area` on the connection's record there.
void placeAt(const AreaRecord& area, rdd::WorkArea* wa) {
  // Skipping the goTo when the area already stands on the record avoids needless repositioning.
  if (area.recNo == 0 || wa->recno() == area.recNo) return;
  try {
    wa->goTo(area.recNo);
  } catch (const std::exception& e) {
    // The command positions the area itself or meets the error again.
    orva_writelog(nullptr, "ERROR! orva_SelectArea! goto %lu: %s\r\n", static_cast<unsigned long>(area.recNo), e.what());
  }
}

// Keeps the connection's record before the work area goes back to the pool.
void keepPlace(AreaRecord& area) {
  // The position is left unchanged when this thread does not hold the work area.
  if (rdd::WorkArea* wa = threadAreaByAlias(orva_MakeAlias(area.areaId))) area.recNo = wa->recno();
}

void makeCurrent(rdd::WorkArea* wa) {
  threadWorkAreas().current = wa;
  // The table's codepage becomes the thread's (hb_cdpSelect).
  const xbase::Value cp = wa->info(rdd::DBI_CODEPAGE);
  // A table that reports no codepage leaves the thread's present one in force.
  if (cp.isString() && !cp.str().empty()) xbase::threadSettings().codepage = std::string(cp.str());
}

}  // namespace

int orva_InitArea(int userIndex, int tableIndex, uint32_t areaId, const char* alias, bool select) {
  if (userIndex < 0 || userIndex >= uiUsersAlloc || tableIndex < 0 || tableIndex >= uiTablesAlloc || areaId == 0 ||
      alias == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_InitArea!\r\n", 0);
    return -1;
  }
  UserRecord& user = s_users[static_cast<size_t>(userIndex)];
  TableRecord& table = s_tables[static_cast<size_t>(tableIndex)];
  AreaRecord* item = nullptr;
  // Free items are reused before the list grows, so uiAreas counts items ever added and not areas
  // now open.
  for (AreaRecord& a : user.listAreas) {
    if (a.areaId == 0) {
      item = &a;
      break;
    }
  }
  if (item == nullptr) {
    item = &user.listAreas.emplace_back();
    ++user.uiAreas;
  }
  ++table.areaCount;
  clearItem(*item);
  item->areaId = areaId;
  item->table = &table;
  // Without select, the caller must already hold the work area, as after orva_AdoptArea. With
  // select, the flag starts false so that orva_SelectArea really requests it.
  item->attached = !select;
  item->readAhead = true;
  item->skipBuffer = 0;
  item->lastSeenDay = item->lastSeenMs = 0;
  item->seenSeq = 0;
  item->recNo = 0;
  // Aliases beyond 63 characters are cut; the client's alias is only a lookup key.
  size_t n = 0;
  for (; alias[n] != 0 && n < sizeof item->alias - 1; ++n)
    item->alias[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(alias[n])));
  item->alias[n] = 0;
  user.ulCurAreaId = areaId;
  user.pCurArea = item;
  // The item is complete and current by now because orva_SelectArea works from ulCurAreaId and
  // pCurArea.
  if (select && orva_SelectArea(user, areaId) == nullptr) return -1;
  return 0;
}

void orva_CloseArea(AreaRecord* area) {
  if (area == nullptr || area->table == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_CloseArea!\r\n", 0);
    return;
  }
  TableRecord* table = area->table;
  // The test keeps the unsigned 16-bit count from wrapping from 0 to 65535.
  if (table->areaCount > 0) --table->areaCount;
  const std::string alias = orva_MakeAlias(area->areaId);
  if (table->areaCount == 0) {
    rdd::WorkArea* wa = nullptr;
    bool heldElsewhere = false;
    // The last user of the table needs the work area in hand to close it: an attached one comes
    // from this thread's map, otherwise it is looked up or requested from the pool.
    if (area->attached) {
      wa = threadAreaByAlias(alias);
      if (wa == nullptr) orva_wUsLog(nullptr, "ERROR! orva_CloseArea! hb_rddGetAliasNumber\r\n", 0);
    } else if (bNoSaveWA) {
      wa = orva_RequestArea(area->areaId);
    } else {
      wa = orva_AreaPool().request(alias, closeWait());
      if (wa == nullptr) {
        orva_writelog(nullptr, "ERROR!!!!!!!!!!! hb_rddRequestArea! %lu\r\n", static_cast<unsigned long>(area->areaId));
        heldElsewhere = true;
      } else {
        threadWorkAreas().byAlias[alias] = wa;
      }
    }
    // The driver locks of this work area go with it.
    if (wa != nullptr) releaseArea(wa, table);
    if (heldElsewhere) {
      // Some thread still holds the work area: its alias must not come back with a reused
      // ID, so the ID stays taken and the work area is closed at exit.
      table->areaId = 0;
    }
    // The table is closed even when its work area could not be had. It comes last because
    // releaseArea may still have to take ownArea out of the record.
    orva_CloseTable(tableIndex(table));
  } else {
    // Under SHARE_TABLES the driver's locks are released on the table's own work area.
    if (bShareTables && !bNoSaveWA && !area->attached) {
      rdd::WorkArea* wa = orva_AreaPool().request(alias, closeWait());
      if (wa != nullptr) {
        threadWorkAreas().byAlias[alias] = wa;
        area->attached = true;
      }
    }
    // Other areas still use the table, so this area's locks are given back one by one. That must
    // happen before clearItem empties the list of locked records.
    orva_UnlockAllRec(area);
    if (area->ownsFileLock) {
      if (bShareTables) orva_UnlockTable(area);
      if (table->fileLocked) table->fileLocked = false;
    }
    // The position is not saved before detaching, since the area record is about to be freed.
    if (area->attached) orva_DetachArea(area->areaId);
  }
  clearItem(*area);
}

void orva_CloseAllAreas(UserRecord& user) {
  // Closing only marks items free and removes none, so the loop stays valid. Items without a table
  // are already free and are skipped.
  for (AreaRecord& a : user.listAreas) {
    if (a.table != nullptr) orva_CloseArea(&a);
  }
  user.ulCurAreaId = 0;
  user.pCurArea = nullptr;
}

AreaRecord* orva_FindArea(UserRecord* user, uint32_t areaId) {
  // ID 0 is refused because it marks free items and would otherwise match one of them.
  if (user == nullptr || areaId == 0) {
    orva_wUsLog(nullptr, "ERROR! orva_FindArea!\r\n", 0);
    return nullptr;
  }
  for (AreaRecord& a : user->listAreas) {
    if (a.areaId == areaId) return &a;
  }
  return nullptr;
}

AreaRecord* orva_FindAlias(UserRecord* user, char* alias) {
  if (user == nullptr || alias == nullptr || *alias == 0) {
    orva_wUsLog(nullptr, "ERROR! orva_FindAlias!\r\n", 0);
    return nullptr;
  }
  // The caller's buffer is lower-cased in place to match the stored aliases, so it has to be
  // writable.
  for (char* p = alias; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  for (AreaRecord& a : user->listAreas) {
    if (a.areaId != 0 && std::strcmp(a.alias, alias) == 0) return &a;
  }
  return nullptr;
}

std::string orva_RealAlias(UserRecord* user, const char* alias) {
  if (alias == nullptr) return {};
  // A copy is needed because orva_FindAlias rewrites its argument. The lookup has a side effect:
  // the area found becomes the connection's current one and stays attached until it is freed.
  std::string lowered(alias);
  AreaRecord* a = orva_FindAlias(user, lowered.data());
  if (a == nullptr) return {};
  rdd::WorkArea* wa = orva_SelectArea(*user, a->areaId);
  if (wa == nullptr) return {};
  return std::string(wa->alias()).substr(0, 63);
}

// Gets the work area for this thread and makes it current, but leaves the attached flag and the
// position to the caller. In default mode each success has to be matched by a detach, or other
// threads wait for the table in vain.
rdd::WorkArea* orva_RequestArea(uint32_t areaId) {
  if (areaId == 0) {
    orva_wUsLog(nullptr, "ERROR! orva_RequestArea!\r\n", 0);
    return nullptr;
  }
  const std::string alias = orva_MakeAlias(areaId);
  rdd::WorkArea* wa = nullptr;
  if (bNoSaveWA) {
    wa = threadAreaByAlias(alias);
    if (wa == nullptr) {
      orva_writelog(nullptr, "ERROR! orva_RequestArea! hb_rddGetAliasNumber! %s\r\n", alias.c_str());
      return nullptr;
    }
  } else {
    // Behind the commands already waiting for the table, for TABLE_WAIT at most.
    wa = orva_AreaPool().request(alias, milliseconds(ulTableWaitMs), threadWorkAreas().hold);
    if (wa == nullptr) {
      orva_writelog(nullptr, "ERROR!!!!!!!!!!! hb_rddRequestArea! %lu\r\n", static_cast<unsigned long>(areaId));
      return nullptr;
    }
    threadWorkAreas().byAlias[alias] = wa;
  }
  makeCurrent(wa);
  return wa;
}

bool orva_DetachArea(uint32_t areaId) {
  rdd::WorkArea* wa = nullptr;
  std::string alias;
  if (areaId != 0) {
    alias = orva_MakeAlias(areaId);
    wa = threadAreaByAlias(alias);
    if (wa == nullptr) orva_writelog(nullptr, "ERROR! orva_DetachArea! hb_rddGetAliasNumber! %s\r\n", alias.c_str());
  } else {
    // ID 0 means the thread's current work area, whatever its alias.
    wa = threadWorkAreas().current;
  }
  if (wa == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_DetachArea! can't select Area\r\n", 0);
    return false;
  }
  // The alias entry stays in this mode, which is how the next orva_RequestArea finds the work area
  // again.
  if (bNoSaveWA) return true;
  if (!orva_AreaPool().detach(wa)) {
    if (areaId != 0)
      orva_writelog(nullptr, "ERROR! orva_DetachArea! hb_rddDetachArea! %lu\r\n", static_cast<unsigned long>(areaId));
    else
      orva_wUsLog(nullptr, "ERROR! orva_DetachArea! hb_rddDetachArea! current\r\n", 0);
    return false;
  }
  // The references go only after the pool accepted the area; on failure the thread still holds it
  // and can still find it.
  forget(wa);
  return true;
}

// Hands a newly opened work area to its owner: the table under bNoSaveWA, otherwise the pool. On
// false the area has not been registered with this thread.
bool orva_AdoptArea(std::unique_ptr<rdd::WorkArea> area, TableRecord* owner) {
  const std::string alias(area->alias());
  // The raw pointer is taken first because area may be empty once ownership has moved.
  rdd::WorkArea* wa = area.get();
  if (bNoSaveWA) {
    if (threadAreaByAlias(alias) != nullptr || owner == nullptr) {
      area->close();
      return false;
    }
    owner->ownArea = std::move(area);
  } else {
    // Held by this thread from the start: other threads get it after the command's detach.
    if (orva_AreaPool().addHeld(area) != wa) {
      if (area) area->close();
      return false;
    }
  }
  threadWorkAreas().byAlias[alias] = wa;
  makeCurrent(wa);
  return true;
}

rdd::WorkArea* orva_SelectArea(UserRecord& user, uint32_t areaId) {
  // ID 0 asks for the connection's current area, and naming that area explicitly takes the same
  // path.
  if (areaId == 0 || (areaId == user.ulCurAreaId && user.pCurArea != nullptr)) {
    if (user.ulCurAreaId == 0 || user.pCurArea == nullptr) {
      orva_wUsLog(nullptr, "ERROR! orva_SelectArea!!\r\n", 0);
      return nullptr;
    }
    if (user.pCurArea->attached) {
      rdd::WorkArea* wa = threadAreaByAlias(orva_MakeAlias(user.ulCurAreaId));
      if (wa != nullptr) threadWorkAreas().current = wa;
      return wa;
    }
    rdd::WorkArea* wa = orva_RequestArea(user.ulCurAreaId);
    // The flag is set only once the request succeeded. Positioning happens only on a fresh
    // request, because an area already attached may have been moved by the running command and
    // must stay where it is.
    if (wa != nullptr) {
      user.pCurArea->attached = true;
      placeAt(*user.pCurArea, wa);
    }
    return wa;
  }
  // The old selection is dropped first, so a failed lookup or request leaves the connection with
  // no current area and a later command cannot act on the previous one by mistake.
  user.ulCurAreaId = 0;
  user.pCurArea = nullptr;
  AreaRecord* area = orva_FindArea(user, areaId);
  if (area == nullptr || area->table == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_SelectArea! FindArea\r\n", 0);
    return nullptr;
  }
  if (area->attached) {
    user.ulCurAreaId = areaId;
    user.pCurArea = area;
    return threadAreaByAlias(orva_MakeAlias(areaId));
  }
  rdd::WorkArea* wa = orva_RequestArea(areaId);
  if (wa == nullptr) return nullptr;
  user.ulCurAreaId = areaId;
  user.pCurArea = area;
  area->attached = true;
  placeAt(*area, wa);
  return wa;
}

// Makes an area current without requesting its work area, so it never waits for the table. Unlike
// orva_SelectArea, a failure keeps the previous selection.
AreaRecord* orva_PickArea(UserRecord& user, uint32_t areaId) {
  AreaRecord* area = orva_FindArea(user, areaId);
  if (area == nullptr || area->table == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_PickArea! FindArea\r\n", 0);
    return nullptr;
  }
  user.ulCurAreaId = areaId;
  user.pCurArea = area;
  return area;
}

bool orva_FreeArea(UserRecord* user, bool currentOnly) {
  if (user == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_FreeArea!\r\n", 0);
    return false;
  }
  // Freeing only the current area keeps it selected, so orva_SelectArea with ID 0 can request it
  // again. Freeing all of them also drops the selection, and that call then fails until an area is
  // named.
  if (currentOnly) {
    if (user->ulCurAreaId != 0 && user->pCurArea != nullptr && user->pCurArea->attached) {
      // The record number must be read before the detach; afterwards another thread may get the
      // work area and move it.
      keepPlace(*user->pCurArea);
      const bool ok = orva_DetachArea(user->ulCurAreaId);
      if (ok) user->pCurArea->attached = false;
      return ok;
    }
    return true;
  }
  for (AreaRecord& a : user->listAreas) {
    if (a.areaId == 0 || !a.attached) continue;
    keepPlace(a);
    // If the detach fails the flag stays true, matching the work area that this thread still
    // holds.
    if (orva_DetachArea(a.areaId)) a.attached = false;
  }
  user->ulCurAreaId = 0;
  user->pCurArea = nullptr;
  return true;
}

// Closes every table that has a name, however many areas still refer to it. In default mode a work
// area held by another thread is waited for; if it does not come free in time, only the table
// record is closed.
void orva_CloseAllTables() {
  for (size_t i = 0; i < uiTablesAlloc; ++i) {
    TableRecord& t = s_tables[i];
    if (!t.tableName) continue;
    if (!bNoSaveWA) {
      const std::string alias = orva_MakeAlias(t.areaId);
      rdd::WorkArea* wa = threadAreaByAlias(alias);
      if (wa == nullptr) wa = orva_AreaPool().request(alias, closeWait());
      if (wa != nullptr) releaseArea(wa, &t);
    } else if (t.ownArea) {
      forget(t.ownArea.get());
      releaseArea(t.ownArea.get(), &t);
    }
    orva_CloseTable(static_cast<int>(i));
  }
}

// Saves what it can without closing anything. The pool is asked with a wait of 0 so that a busy
// table cannot stall the loop, and exceptions are swallowed so that one failed flush does not keep
// the remaining tables from theirs.
void orva_CrashCloseTables() {
  for (size_t i = 0; i < uiTablesAlloc; ++i) {
    TableRecord* t = s_tables.at(i);
    if (t == nullptr || !t->inUse) continue;
    rdd::WorkArea* wa = bNoSaveWA ? t->ownArea.get() : threadAreaByAlias(orva_MakeAlias(t->areaId));
    if (wa == nullptr && !bNoSaveWA) wa = orva_AreaPool().request(orva_MakeAlias(t->areaId), milliseconds(0));
    if (wa == nullptr) continue;  // another thread holds it; its buffers are its own
    try {
      wa->flush();
    } catch (...) {
    }
  }
}

}  // namespace orva
