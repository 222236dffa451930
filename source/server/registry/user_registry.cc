/*
 * Hands out connection records and finds them again by thread. orva_InitUS fills the lowest free
 * record and marks it with bInUse, but leaves ulThreadId alone; until that is stored, currentUser
 * cannot find the record. releaseUserRecord resets the record for reuse. Searches by thread stop
 * at uiUsersMax, which does not fall when connections end.
 */
#include "server/registry/user_registry.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "server/clock.h"
#include "server/log.h"
#include "server/options.h"

namespace orva {

namespace {
constexpr uint32_t kBufferSize = 16384;
// A cached lookup, trusted only while the record's ulThreadId still matches the calling thread.
thread_local UserRecord* tl_user = nullptr;
}  // namespace

std::mutex mutex_Open;

namespace {
thread_local bool tl_holdsOpen = false;
}  // namespace

// In nested use only the outermost object has owns_ set, so inner ones leave the mutex locked when
// they end. A direct lock of mutex_Open does not set tl_holdsOpen and is not noticed here.
OpenLock::OpenLock() : owns_(!tl_holdsOpen) {
  if (owns_) {
    mutex_Open.lock();
    tl_holdsOpen = true;
  }
}

OpenLock::~OpenLock() {
  if (owns_) {
    tl_holdsOpen = false;
    mutex_Open.unlock();
  }
}
StableTable<UserRecord> s_users;
uint16_t uiUsersAlloc = 0;
std::atomic<uint16_t> uiUsersCurr{0};
std::atomic<uint16_t> uiUsersMax{0};

void UserRecord::clear() {
  iUserIndex = 0;
  // Set to -1 because 0 is a valid descriptor; orva_CloseAllSocket skips records with -1.
  hSocket = -1;
  pRecvBuf.reset();
  ulRecvBufLen = 0;
  pSendBuf.reset();
  ulSendBufLen = 0;
  bDeferSend = false;
  ulPendingSend = 0;
  szVersion.reset();
  uiMajorVer = uiMinorVer = 0;
  bLoggedIn = false;
  szAddr.clear();
  szNetname.reset();
  szExename.reset();
  pCodepage.reset();
  szDateFormat.reset();
  bCentury = false;
  cAccess[0] = cAccess[1] = 0;
  cConnCode[0] = cConnCode[1] = 0;
  dLastRequest = 0;
  listAreas.clear();
  uiAreas = 0;
  // ownedVars is emptied by the variable store (under its own lock) before the record is freed.
  hThread = pthread_t{};
  ulThreadId = 0;
  ulCmdLen = 0;
  pCmd = nullptr;
  ulCurAreaId = 0;
  pCurArea = nullptr;
  bAnswered = bRuntimeError = false;
  pCryptBuf.reset();
  ulCryptBufLen = 0;
  bSendKeyPos = bSendKeyCount = false;
  bEndConnection = false;
  // Cleared last, so a thread that sees the record free also sees the fields above already reset.
  bInUse = false;
}

void createUserTable(uint32_t initial) {
  s_users.create(std::min<uint32_t>(initial, 65535), 50);
  uiUsersAlloc = static_cast<uint16_t>(s_users.size());
  uiUsersCurr = 0;
  uiUsersMax = 0;
}

void releaseUserTable() {
  s_users.release();
  uiUsersAlloc = 0;
}

int orva_InitUS(int socket) {
  // Locked directly, not through OpenLock, so the caller must not hold mutex_Open: std::mutex is
  // not recursive.
  std::lock_guard<std::mutex> lock(mutex_Open);
  size_t index = 0;
  while (index < s_users.size() && s_users.at(index)->bInUse) ++index;
  if (index == s_users.size()) {
    orva_writelog(nullptr, "WARNING! orva_InitUS! s_users realloc\r\n");
    if (!s_users.grow()) return -1;
    uiUsersAlloc = static_cast<uint16_t>(s_users.size());
  }
  UserRecord* u = s_users.at(index);
  u->iUserIndex = static_cast<int>(index);
  u->hSocket = socket;
  u->pRecvBuf.reset(new unsigned char[kBufferSize]);
  u->ulRecvBufLen = kBufferSize;
  u->pSendBuf.reset(new unsigned char[kBufferSize]);
  u->ulSendBufLen = kBufferSize;
  u->uiAreas = 0;
  u->dLastRequest = secondsOfDayNow();  // idle since it connected
  // Raised only after the buffers and socket are in place, since other threads use it to tell
  // whether the record is live.
  u->bInUse = true;
  ++uiUsersCurr;
  if (index >= uiUsersMax) uiUsersMax = static_cast<uint16_t>(index + 1);
  return static_cast<int>(index);
}

void releaseUserRecord(UserRecord* user) {
  // Drops only the calling thread's cache. A stale pointer in another thread fails the ulThreadId
  // test in currentUser, because clear() sets that field to 0.
  if (tl_user == user) tl_user = nullptr;
  user->clear();
  --uiUsersCurr;
}

UserRecord* orva_FindUserStru(uint32_t threadId) {
  // Free records have ulThreadId 0, so a search for 0 would return one of them.
  if (threadId == 0) return nullptr;
  const size_t max = uiUsersMax;
  for (size_t i = 0; i < max; ++i) {
    UserRecord* u = s_users.at(i);
    if (u != nullptr && u->ulThreadId == threadId) return u;
  }
  return nullptr;
}

uint32_t currentThreadId() {
  // The system call runs once per thread; later calls read the stored value.
  thread_local const uint32_t tid = static_cast<uint32_t>(::syscall(SYS_gettid));
  return tid;
}

UserRecord* currentUser() {
  if (tl_user != nullptr && tl_user->ulThreadId == currentThreadId()) return tl_user;
  // A miss stores null, so a thread without a connection searches the table again on each call.
  tl_user = orva_FindUserStru(currentThreadId());
  return tl_user;
}

void orva_CloseAllSocket() {
  std::lock_guard<std::mutex> lock(mutex_Open);
  const size_t max = uiUsersMax;
  for (size_t i = 0; i < max; ++i) {
    UserRecord* u = s_users.at(i);
    // Shut down rather than close: the blocked read fails at once, and the connection's
    // own thread closes its socket exactly once when it ends.
    if (u != nullptr && u->bInUse && u->hSocket != -1) ::shutdown(u->hSocket, SHUT_RDWR);
  }
}

int ORVA_CLIENTID() {
  UserRecord* u = currentUser();
  return u ? u->iUserIndex : -1;
}

void SETHRBERROR() {
  UserRecord* user = orva_FindUserStru(currentThreadId());
  if (user == nullptr) {
    orva_writelog(nullptr, "ERROR! SETHRBERROR - pUStru not found!!!!!!!!!!!!!!!!!!!!\r\n");
    return;
  }
  user->bRuntimeError = true;
}

}  // namespace orva
