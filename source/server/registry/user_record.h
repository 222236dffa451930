// One connected client: an element of the connection table.
//
// Thread-safety: the connection's own thread reads and writes its record without a lock;
// other threads read it only under mutex_Open, except the atomics, which identify the
// record (`bInUse`, `ulThreadId`). The socket is written only under mutex_Open.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "server/registry/area_record.h"
#include "server/store/var_store.h"

namespace orva {

struct UserRecord {
  int iUserIndex = 0;
  int hSocket = -1;
  std::unique_ptr<unsigned char[]> pRecvBuf;  // present exactly while the record is in use
  uint32_t ulRecvBufLen = 0;
  std::unique_ptr<unsigned char[]> pSendBuf;
  uint32_t ulSendBufLen = 0;
  // While an area command runs its reply is framed in pSendBuf and sent only after the table's
  // work area has been handed back, so that the next client need not wait for the hand-back.
  bool bDeferSend = false;
  uint32_t ulPendingSend = 0;  // bytes of a framed reply waiting in pSendBuf
  std::optional<std::string> szVersion;
  uint32_t uiMajorVer = 0;
  uint32_t uiMinorVer = 0;
  std::string szAddr;
  std::optional<std::string> szNetname;
  std::optional<std::string> szExename;
  std::optional<std::string> pCodepage;  // identifier of the client's codepage
  std::optional<std::string> szDateFormat;
  bool bCentury = false;
  unsigned char cAccess[2] = {0, 0};  // byte 0: rights (1 admin, 2 management, 4 write data)
  bool bLoggedIn = false;  // an "intro" checked this connection's account
  char cConnCode[2] = {0, 0};
  std::atomic<double> dLastRequest{0};  // seconds of the day; read by management
  std::deque<AreaRecord> listAreas;  // a node whose area ID is 0 is free for reuse
  uint16_t uiAreas = 0;
  OwnedVars ownedVars;  // REQUIRES: the variable store's mutex_VARS
  pthread_t hThread{};
  std::atomic<uint32_t> ulThreadId{0};
  uint32_t ulCmdLen = 0;
  char* pCmd = nullptr;  // position in pRecvBuf of the command being processed
  uint32_t ulCurAreaId = 0;
  AreaRecord* pCurArea = nullptr;
  bool bAnswered = false;
  bool bRuntimeError = false;
  std::unique_ptr<unsigned char[]> pCryptBuf;
  uint32_t ulCryptBufLen = 0;
  bool bSendKeyPos = false;
  bool bSendKeyCount = false;

  bool bEndConnection = false;       // the command ended the connection ("quit", refused login)
  std::atomic<bool> bInUse{false};   // mirrors "pRecvBuf is present" for other threads

  // Back to the free state (all fields zero).
  void clear();
};

// The client's version (major * 100 + minor) is at least `minimum`.
inline bool orva_CheckClientVer(const UserRecord& user, uint16_t minimum) {
  return user.uiMajorVer * 100 + user.uiMinorVer >= minimum;
}

}  // namespace orva
