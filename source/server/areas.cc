/*
 * Searches the user's own listAreas; selecting records the area as current and attached, while
 * freeing clears only the attached mark.
 */
#include "server/areas.h"

#include "server/user_record.h"

namespace orva {

AreaRecord* orva_FindArea(UserRecord& user, uint32_t areaId) {
  // Free items carry id 0, so without this test a lookup could return an unused slot.
  if (areaId == 0) return nullptr;
  for (AreaRecord& a : user.listAreas) {
    if (a.areaId == areaId) return &a;
  }
  return nullptr;
}

bool orva_SelectArea(UserRecord& user, uint32_t areaId) {
  AreaRecord* area = orva_FindArea(user, areaId);
  if (area == nullptr || area->table == nullptr) return false;
  user.ulCurAreaId = areaId;
  user.pCurArea = area;
  area->attached = true;
  return true;
}

void orva_FreeArea(UserRecord& user, uint32_t areaId) {
  for (AreaRecord& a : user.listAreas) {
    if (a.attached && (areaId == 0 || a.areaId == areaId)) a.attached = false;
  }
}

}  // namespace orva
