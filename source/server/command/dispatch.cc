#include "server/command/dispatch.h"

#include <cstring>
#include <mutex>

#include "server/command/admin.h"
#include "server/command/aggregate.h"
#include "server/command/copy.h"
#include "server/command/file.h"
#include "server/command/filter.h"
#include "server/command/info.h"
#include "server/command/intro.h"
#include "server/command/lock.h"
#include "server/command/memo.h"
#include "server/command/mgmt.h"
#include "server/command/navigate.h"
#include "server/command/order.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/command/run_func.h"
#include "server/command/set.h"
#include "server/command/table_files.h"
#include "server/command/table.h"
#include "server/command/udf.h"
#include "server/command/transaction.h"
#include "server/command/update.h"
#include "server/log.h"
#include "server/net/local_address.h"
#include "server/net/reply.h"
#include "server/net/server_flags.h"
#include "server/options.h"
#include "server/registry/areas.h"
#include "server/registry/server_lock.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"
#include "server/registry/work_area_set.h"
#include "server/registry/write_through.h"
#include "server/store/password_field.h"
#include "server/store/var_command.h"
#include "server/stores.h"
#include "xbase/error.h"

namespace orva {

namespace {

using Handler = void (*)(UserRecord&, char* params, uint32_t len);

// The columns of the command table.
enum CommandFlag : unsigned {
  kOpenLock = 1u << 0,  // runs under mutex_Open (opening, creating, closing tables)
  kVarsLock = 1u << 1,  // runs under the variable store's mutex_VARS
  kNeedsArea = 1u << 2, // the first parameter is an area ID, made current for the command
  kWrites = 1u << 3,    // refused with "-004" under another's server lock, "-ACC" without rights
  kBeforeLogin = 1u << 4,  // served under PASS_FOR_LOGIN before the connection logged in
  kReads = 1u << 5,     // only reads its table: runs beside the other readers of the table
  kLocks = 1u << 6,     // decides on the server's lock lists: needs the table only for a reply
                        // with the record, which it asks for itself (default mode)
};

struct Command {
  const char* word;
  Handler handler;  // null: the command's handler is not part of this server yet
  unsigned flags;
};

void cmdPing(UserRecord& user, char*, uint32_t) { answer(user, "pong;"); }

void cmdQuit(UserRecord& user, char*, uint32_t) {
  user.bEndConnection = true;
  user.bAnswered = true;
}

// Obeyed from this machine (the stop mode's one-shot client connects from here) or from a
// login with the management right; anyone else is ignored and named in the log.
void cmdStop(UserRecord& user, char*, uint32_t) {
  user.bAnswered = true;
  if (orva_IsLocalAddress(user.szAddr) || (user.bLoggedIn && (user.cAccess[0] & 2) != 0)) {
    orva_SetGlobalExit();
    return;
  }
  orva_writelog(nullptr, "WARNING! stop from %s ignored: neither a local address nor a management login\r\n",
                user.szAddr.c_str());
}

void cmdSet(UserRecord& user, char* params, uint32_t) { orva_Set(user, params); }
void cmdIntro(UserRecord& user, char* params, uint32_t) { orva_Intro(user, params); }
void cmdAdmin(UserRecord& user, char* params, uint32_t) { orva_Admin(user, params); }
void cmdMgmt(UserRecord& user, char* params, uint32_t) { orva_Mgmt(user, params); }
void cmdFile(UserRecord& user, char* p, uint32_t n) { orva_filef(user, p, n); }
void cmdDrop(UserRecord& user, char* p, uint32_t n) { orva_Drop(user, p, n); }
void cmdExists(UserRecord& user, char* p, uint32_t n) { orva_Exists(user, p, n); }
void cmdRename(UserRecord& user, char* p, uint32_t n) { orva_Rename(user, p, n); }

// The verbs of "var" that change the store.
bool changesVariables(std::string_view params) {
  for (std::string_view verb : {"set;", "inc;", "dec;", "del;"})
    if (params.substr(0, verb.size()) == verb) return true;
  return false;
}

// REQUIRES: the variable store's mutex_VARS held (taken by the dispatcher).
void cmdVar(UserRecord& user, char* params, uint32_t len) {
  if (orva_WriteDeny(user) && changesVariables(std::string_view(params, len))) return answer(user, szErrAcc);
  const std::string reply =
      orva_Variables(varStore(), user.ownedVars, user.iUserIndex, std::string_view(params, len));
  answer(user, reply);
}

void runModule(UserRecord& user, const char* function, char* params, uint32_t len) {
  orva_runFunc(&user, function, std::string_view(params, len));
}

void cmdCreat(UserRecord& user, char* p, uint32_t n) { runModule(user, "HS_CREATETABLE", p, n); }
void cmdOpen(UserRecord& user, char* p, uint32_t n) { runModule(user, "HS_OPENTABLE", p, n); }
void cmdCreatI(UserRecord& user, char* p, uint32_t n) { runModule(user, "HS_CREATEINDEX", p, n); }
void cmdOpenI(UserRecord& user, char* p, uint32_t n) { runModule(user, "HS_OPENINDEX", p, n); }
void cmdUdfRel(UserRecord& user, char*, uint32_t) {
  orva_runFunc(nullptr, "HS_UDFRELOAD", {});
  user.bAnswered = true;
}

void cmdUdfFun(UserRecord& user, char* p, uint32_t n) { orva_udf(user, p, n, false); }
void cmdUdfDbf(UserRecord& user, char* p, uint32_t n) { orva_udf(user, p, n, true); }

void cmdClose(UserRecord& user, char* p, uint32_t) { orva_CloseT(&user, p); }
void cmdCloseAll(UserRecord& user, char*, uint32_t) { orva_CloseAll4Us(&user); }
void cmdAdd(UserRecord& user, char* p, uint32_t n) { orva_UpdateRec(user, p, n, true, false); }
void cmdCmta(UserRecord& user, char* p, uint32_t n) { orva_UpdateRec(user, p, n, true, true); }
void cmdCmtu(UserRecord& user, char* p, uint32_t n) { orva_UpdateRec(user, p, n, false, true); }
void cmdUpd(UserRecord& user, char* p, uint32_t n) { orva_UpdateRec(user, p, n, false, false); }
void cmdFlush(UserRecord& user, char*, uint32_t) { orva_Flush(&user); }
void cmdPack(UserRecord& user, char*, uint32_t) { orva_Pack(&user); }
void cmdRcou(UserRecord& user, char*, uint32_t) { orva_Reccount(&user); }
void cmdZap(UserRecord& user, char*, uint32_t) { orva_Zap(&user); }
void cmdGoto(UserRecord& user, char* p, uint32_t) { orva_Goto(user, p); }
void cmdSeek(UserRecord& user, char* p, uint32_t n) { orva_Seek(user, p, n); }
void cmdSkip(UserRecord& user, char* p, uint32_t) { orva_Skip(user, p); }
void cmdMemo(UserRecord& user, char* p, uint32_t n) { orva_Memo(user, p, n); }
void cmdIsLock(UserRecord& user, char* p, uint32_t) { orva_IsRecLockedUS(user, p); }
void cmdLock(UserRecord& user, char* p, uint32_t) { orva_Lock(user, p); }
void cmdUnlock(UserRecord& user, char* p, uint32_t) { orva_Unlock(user, p); }
void cmdSetf(UserRecord& user, char* p, uint32_t n) { orva_Filter(user, p, n); }
void cmdOrd(UserRecord& user, char* p, uint32_t n) { orva_Ordfunc(user, p, n); }
void cmdScop(UserRecord& user, char* p, uint32_t n) { orva_Scope(user, p, n); }
void cmdDbi(UserRecord& user, char* p, uint32_t) { orva_Info(user, p); }
void cmdDboi(UserRecord& user, char* p, uint32_t n) { orva_OrderInfo(user, p, n); }
void cmdTa(UserRecord& user, char* p, uint32_t n) { orva_Transaction(user, p, n); }
void cmdSum(UserRecord& user, char* p, uint32_t n) { orva_Sum(user, p, n); }
void cmdGroup(UserRecord& user, char* p, uint32_t n) { orva_GroupBy(user, p, n); }
void cmdTrans(UserRecord& user, char* p, uint32_t n) { orva_Trans(user, p, n, false); }
void cmdSort(UserRecord& user, char* p, uint32_t n) { orva_Trans(user, p, n, true); }

// Commands without a handler yet run nothing and end in "-001".
const Command kCommands[] = {
    {"admin", cmdAdmin, 0},
    {"close", cmdClose, kOpenLock},
    {"close_all", cmdCloseAll, kOpenLock},
    {"creat", cmdCreat, kOpenLock | kWrites},
    {"drop", cmdDrop, kOpenLock},
    {"exists", cmdExists, kOpenLock},
    {"file", cmdFile, 0},
    {"intro", cmdIntro, kBeforeLogin},
    {"mgmt", cmdMgmt, kOpenLock},
    {"open", cmdOpen, kOpenLock},
    {"ping", cmdPing, kBeforeLogin},
    {"quit", cmdQuit, kBeforeLogin},
    {"rename", cmdRename, kOpenLock},
    {"set", cmdSet, 0},
    {"stop", cmdStop, kBeforeLogin},
    {"ta", cmdTa, 0},
    {"udf_fun", cmdUdfFun, 0},
    {"udf_rel", cmdUdfRel, 0},
    {"var", cmdVar, kVarsLock},

    {"add", cmdAdd, kNeedsArea},
    {"cmta", cmdCmta, kNeedsArea},
    {"cmtu", cmdCmtu, kNeedsArea},
    {"upd", cmdUpd, kNeedsArea},
    {"creat_i", cmdCreatI, kNeedsArea | kWrites},
    {"open_i", cmdOpenI, kNeedsArea},
    {"dbi", cmdDbi, kNeedsArea},
    {"dboi", cmdDboi, kNeedsArea},
    {"flush", cmdFlush, kNeedsArea},
    {"pack", cmdPack, kNeedsArea},
    {"rcou", cmdRcou, kNeedsArea | kReads},
    {"zap", cmdZap, kNeedsArea},
    {"goto", cmdGoto, kNeedsArea | kReads},
    {"seek", cmdSeek, kNeedsArea | kReads},
    {"skip", cmdSkip, kNeedsArea | kReads},
    {"memo", cmdMemo, kNeedsArea},
    {"islock", cmdIsLock, kNeedsArea | kReads | kLocks},
    {"lock", cmdLock, kNeedsArea | kReads | kLocks},
    {"unlock", cmdUnlock, kNeedsArea | kReads | kLocks},
    {"setf", cmdSetf, kNeedsArea},
    {"ord", cmdOrd, kNeedsArea},
    {"scop", cmdScop, kNeedsArea},
    {"group", cmdGroup, kNeedsArea},
    {"sum", cmdSum, kNeedsArea},
    {"trans", cmdTrans, kNeedsArea | kWrites},
    {"sort", cmdSort, kNeedsArea | kWrites},
    {"udf_dbf", cmdUdfDbf, kNeedsArea},
};

const Command* lookup(const char* word) {
  for (const Command& c : kCommands) {
    if (c.word[0] == word[0] && std::strcmp(c.word, word) == 0) return &c;
  }
  return nullptr;
}

// Runs a handler inside the command boundary: a runtime error that no handler caught has been
// logged by the error handler; the command then stays unanswered ("-001").
void runHandler(Handler handler, UserRecord& user, char* params, uint32_t len) {
  try {
    handler(user, params, len);
  } catch (const xbase::RuntimeError&) {
    user.bRuntimeError = true;
  } catch (const std::exception& e) {
    // A driver failure that no handler expected: the command fails, the connection lives on.
    orva_writelog(nullptr, "!ERROR! %s: %s\r\n", user.pCmd != nullptr ? user.pCmd : "", e.what());
    user.bRuntimeError = true;
  }
}

// Whether the command only reads its tables; "memo" reads with its "get" verb.
bool readsOnly(const Command& cmd, std::string_view params) {
  if (cmd.flags & kReads) return true;
  return cmd.handler == cmdMemo && params.substr(0, 4) == "get;";
}

// False (with the reply sent) when the write checks refuse the command.
bool writeAllowed(UserRecord& user, const Command& cmd) {
  if ((cmd.flags & kWrites) == 0) return true;
  if (orva_IsServerLock(user)) answer(user, szErr4);
  else if (orva_WriteDeny(user)) answer(user, szErrAcc);
  else return true;
  return false;
}

void runGlobal(UserRecord& user, const Command& cmd, char* params, uint32_t len) {
  if (!writeAllowed(user, cmd) || cmd.handler == nullptr) return;
  if (cmd.flags & kOpenLock) {
    OpenLock lock;
    runHandler(cmd.handler, user, params, len);
  } else if (cmd.flags & kVarsLock) {
    std::lock_guard<std::mutex> lock(varStore().mutex_VARS);
    runHandler(cmd.handler, user, params, len);
  } else {
    runHandler(cmd.handler, user, params, len);
  }
}

// Runs the command word `text`; false when it is malformed or names no area of the
// connection (the caller answers "-001").
bool dispatch(UserRecord& user, char* text, char* params, uint32_t len) {
  const Command* cmd = lookup(text);
  // With PASS_FOR_LOGIN a connection does nothing but greet, log in and leave until an
  // account has been checked.
  if (bPass4L && !user.bLoggedIn && (cmd == nullptr || (cmd->flags & kBeforeLogin) == 0)) {
    answer(user, szErrAcc);
    return true;
  }
  if (cmd != nullptr && (cmd->flags & kNeedsArea) == 0) {
    runGlobal(user, *cmd, params, len);
    return true;
  }
  uint64_t id = 0;
  uint32_t digits = 0;
  while (digits < len && params[digits] >= '0' && params[digits] <= '9' && id <= 0xFFFFFFFFu) {
    id = id * 10 + static_cast<uint64_t>(params[digits++] - '0');
  }
  if (id == 0 || id > 0xFFFFFFFFu) return false;
  char* next = static_cast<char*>(std::memchr(params + digits, ';', len - digits));
  if (next == nullptr) return false;
  len -= static_cast<uint32_t>(next + 1 - params);
  params = next + 1;
  // Commands that only read run beside each other on a table.
  CommandHold hold(cmd != nullptr && readsOnly(*cmd, params) ? rdd::Hold::Shared : rdd::Hold::Exclusive);
  // The lock lists have a mutex of their own; the drivers' locks of the other modes need the
  // work area.
  const bool listsOnly = cmd != nullptr && (cmd->flags & kLocks) != 0 && !bShareTables && !bNoSaveWA;
  if (listsOnly ? orva_PickArea(user, static_cast<uint32_t>(id)) == nullptr
                : orva_SelectArea(user, static_cast<uint32_t>(id)) == nullptr)
    return false;
  if (cmd != nullptr && cmd->handler != nullptr && writeAllowed(user, *cmd)) {
    runHandler(cmd->handler, user, params, len);
  }
  return true;
}

}  // namespace

bool ParseCommand(UserRecord& user) {
  user.bAnswered = false;
  user.bRuntimeError = false;
  char* text = user.pCmd;
  char* semi = static_cast<char*>(std::memchr(text, ';', user.ulCmdLen));
  if (semi == nullptr) return false;
  if (iDebugMode > 9) {
    // Enciphered passwords are as good as clear ones to anyone holding the key.
    const std::string logged = maskPasswordFields(std::string_view(text, user.ulCmdLen));
    orva_wUsLog(&user, logged.data(), logged.size());
  }
  *semi = 0;
  char* params = semi + 1;
  uint32_t len = user.ulCmdLen - static_cast<uint32_t>(semi - text) - 1;

  // The reply waits until the command's changes are in the OS and its work areas are back.
  user.bDeferSend = true;
  const bool known = dispatch(user, text, params, len);
  if (!orva_WriteThroughAreas() && user.ulPendingSend > 0) {
    // The change is not where the reply would say it is.
    user.ulPendingSend = 0;
    answer(user, szErr3);
  }
  orva_FreeArea(&user, false);
  user.bDeferSend = false;
  orva_SendPending(user);
  return known && user.bAnswered;
}

}  // namespace orva
