/*
 * Runs one client request of the form word;parameters. ParseCommand cuts off the word in place;
 * dispatch looks it up in kGlobal and otherwise reads an area number from the parameters, selects
 * that area and looks in kArea. Handlers run through runHandler, which turns exceptions into a
 * flag, and bAnswered records that a request has been dealt with; without it ParseCommand returns
 * false. Replies are held back until changes are written through and the area is given back.
 * orva_GetParam and GETCMDITEM are helpers that split texts at semicolons.
 */
#include "server/dispatch.h"

#include <cstring>
#include <mutex>

#include "server/areas.h"
#include "server/cmd_admin.h"
#include "server/cmd_intro.h"
#include "server/cmd_lock.h"
#include "server/cmd_memo.h"
#include "server/cmd_navigate.h"
#include "server/cmd_set.h"
#include "server/cmd_table.h"
#include "server/cmd_update.h"
#include "server/server_lock.h"
#include "server/store/password_field.h"
#include "server/store/var_command.h"
#include "server/stores.h"
#include "server/connection_server.h"
#include "server/local_address.h"
#include "server/log.h"
#include "server/options.h"
#include "server/replies.h"
#include "server/run_func.h"
#include "xbase/error.h"
#include "server/user_registry.h"
#include "server/write_through.h"

namespace orva {

namespace {

using Handler = void (*)(UserRecord&, char* params, uint32_t len);

// The lock that runGlobal holds while the handler runs: Open takes an OpenLock, Vars the mutex of
// the variable store.
enum class Lock { None, Open, Vars };

struct GlobalCommand {
  const char* word;
  Handler handler;  // null: the command's handler is not part of this server yet
  Lock lock;
  bool writeChecks;  // refused with "-004" under another's server lock, "-ACC" without rights
};

struct AreaCommand {
  const char* word;
  Handler handler;
};

void cmdPing(UserRecord& user, char*, uint32_t) { answer(user, "pong;"); }

void cmdQuit(UserRecord& user, char*, uint32_t) {
  // No reply goes out; bAnswered is set only so that ParseCommand does not report the request as
  // failed.
  user.bEndConnection = true;
  user.bAnswered = true;
}

// Obeyed from this machine (the stop mode's one-shot client connects from here) or from a
// login with the management right; anyone else is ignored and named in the log.
void cmdStop(UserRecord& user, char*, uint32_t) {
  // Set before the check, so an ignored client gets neither a reply nor "-001".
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

// The verbs of "var" that change the store.
bool changesVariables(std::string_view params) {
  // The semicolon belongs to the verb, so "set;a;1" matches and "settle;a" does not. substr stops
  // at the end of the text, so parameters shorter than a verb simply fail to match.
  for (std::string_view verb : {"set;", "inc;", "dec;", "del;"})
    if (params.substr(0, verb.size()) == verb) return true;
  return false;
}

// REQUIRES: the variable store's mutex_VARS held (taken by the dispatcher).
void cmdVar(UserRecord& user, char* params, uint32_t len) {
  // Verbs that only read pass without the write right; the changing ones are refused before the
  // store is touched.
  if (orva_WriteDeny(user) && changesVariables(std::string_view(params, len))) return answer(user, szErrAcc);
  const std::string reply =
      orva_Variables(varStore(), user.ownedVars, user.iUserIndex, std::string_view(params, len));
  answer(user, reply);
}

// The parameters are handed over as one uncut text. Nothing here sets bAnswered, so that is left
// to the called side.
void runModule(UserRecord& user, const char* function, char* params, uint32_t len) {
  orva_runFunc(&user, function, std::string_view(params, len));
}

void cmdCreat(UserRecord& user, char* p, uint32_t n) { runModule(user, "HS_CREATETABLE", p, n); }
void cmdOpen(UserRecord& user, char* p, uint32_t n) { runModule(user, "HS_OPENTABLE", p, n); }
void cmdCreatI(UserRecord& user, char* p, uint32_t n) { runModule(user, "HS_CREATEINDEX", p, n); }
void cmdOpenI(UserRecord& user, char* p, uint32_t n) { runModule(user, "HS_OPENINDEX", p, n); }
void cmdUdfRel(UserRecord& user, char*, uint32_t) {
  // The call gets no connection record, so the handler itself has to mark the command as answered.
  orva_runFunc(nullptr, "HS_UDFRELOAD", {});
  user.bAnswered = true;
}

void cmdClose(UserRecord& user, char* p, uint32_t) { orva_CloseT(&user, p); }
void cmdCloseAll(UserRecord& user, char*, uint32_t) { orva_CloseAll4Us(&user); }
// The four update words share one routine and differ only in its last two arguments, append and
// then commit.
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

// A null handler makes runGlobal return without a reply. The write checks are set only for
// "creat"; "creat_i" is an area command and gets the same two in dispatch. This table is searched
// first, so a word listed in both would never reach kArea.
const GlobalCommand kGlobal[] = {
    {"admin", cmdAdmin, Lock::None, false},
    {"close", cmdClose, Lock::Open, false},
    {"close_all", cmdCloseAll, Lock::Open, false},
    {"creat", cmdCreat, Lock::Open, true},
    {"drop", nullptr, Lock::Open, false},
    {"exists", nullptr, Lock::Open, false},
    {"file", nullptr, Lock::None, false},
    {"intro", cmdIntro, Lock::None, false},
    {"mgmt", nullptr, Lock::Open, false},
    {"open", cmdOpen, Lock::Open, false},
    {"ping", cmdPing, Lock::None, false},
    {"quit", cmdQuit, Lock::None, false},
    {"rename", nullptr, Lock::Open, false},
    {"set", cmdSet, Lock::None, false},
    {"stop", cmdStop, Lock::None, false},
    {"ta", nullptr, Lock::None, false},
    {"udf_fun", nullptr, Lock::None, false},
    {"udf_rel", cmdUdfRel, Lock::None, false},
    {"var", cmdVar, Lock::Vars, false},
};

// Area commands without a handler yet run nothing and end in "-001".
const AreaCommand kArea[] = {
    {"add", cmdAdd},     {"cmta", cmdCmta},       {"cmtu", cmdCmtu},     {"upd", cmdUpd},
    {"creat_i", cmdCreatI}, {"open_i", cmdOpenI}, {"dbi", nullptr},      {"dboi", nullptr},
    {"flush", cmdFlush}, {"pack", cmdPack},       {"rcou", cmdRcou},     {"zap", cmdZap},
    {"goto", cmdGoto},   {"seek", cmdSeek},       {"skip", cmdSkip},     {"memo", cmdMemo},
    {"islock", cmdIsLock}, {"lock", cmdLock},     {"unlock", cmdUnlock}, {"setf", nullptr},
    {"ord", nullptr},    {"scop", nullptr},       {"group", nullptr},    {"sum", nullptr},
    {"trans", nullptr},  {"sort", nullptr},       {"udf_dbf", nullptr},
};

template <typename Table>
const auto* lookup(const Table& table, const char* word) {
  for (const auto& c : table) {
    // Comparing the first letter saves most strcmp calls. The whole word must match, so "creat"
    // does not find "creat_i".
    if (c.word[0] == word[0] && std::strcmp(c.word, word) == 0) return &c;
  }
  // The cast gives the null result the same type as &c, which the deduced return type requires.
  return static_cast<decltype(&table[0])>(nullptr);
}

// Runs a handler inside the command boundary: a runtime error that no handler caught has been
// logged by the error handler; the command then stays unanswered ("-001").
void runHandler(Handler handler, UserRecord& user, char* params, uint32_t len) {
  // Stopping exceptions here lets ParseCommand reach its clean-up after a failed handler.
  // bAnswered stays as the handler left it, so a reply given before the failure still counts.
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

void runGlobal(UserRecord& user, const GlobalCommand& cmd, char* params, uint32_t len) {
  // Both checks come before the lock, so a refused command changes nothing and does not wait for
  // other connections.
  if (cmd.writeChecks) {
    if (orva_IsServerLock(user)) return answer(user, szErr4);
    if (orva_WriteDeny(user)) return answer(user, szErrAcc);
  }
  if (cmd.handler == nullptr) return;
  switch (cmd.lock) {
    case Lock::Open: {
      // Lives to the end of this case, so the whole handler runs under it. It is gone again before
      // ParseCommand writes through and sends the reply.
      OpenLock lock;
      runHandler(cmd.handler, user, params, len);
      break;
    }
    case Lock::Vars: {
      std::lock_guard<std::mutex> lock(varStore().mutex_VARS);
      runHandler(cmd.handler, user, params, len);
      break;
    }
    case Lock::None:
      runHandler(cmd.handler, user, params, len);
      break;
  }
}

bool allowedBeforeLogin(const char* word) {
  for (const char* w : {"ping", "intro", "quit", "stop"})
    if (std::strcmp(word, w) == 0) return true;
  return false;
}

// Runs the command word `text`; false when it is malformed or names no area of the
// connection (the caller answers "-001").
bool dispatch(UserRecord& user, char* text, char* params, uint32_t len) {
  // With PASS_FOR_LOGIN a connection does nothing but greet, log in and leave until an
  // account has been checked.
  if (bPass4L && !user.bLoggedIn && !allowedBeforeLogin(text)) {
    // The request counts as handled, hence true; with false the caller would add "-001" to this
    // reply.
    answer(user, szErrAcc);
    return true;
  }
  if (const GlobalCommand* cmd = lookup(kGlobal, text)) {
    runGlobal(user, *cmd, params, len);
  } else {
    uint64_t id = 0;
    uint32_t digits = 0;
    // The bound on id ends the loop once the number passes 32 bits. id can thus reach at most
    // 42949672959 and never overflows, however many digits follow.
    while (digits < len && params[digits] >= '0' && params[digits] <= '9' && id <= 0xFFFFFFFFu) {
      id = id * 10 + static_cast<uint64_t>(params[digits++] - '0');
    }
    // 0 is also what a text without leading digits gives, so usable area numbers start at 1.
    if (id == 0 || id > 0xFFFFFFFFu) return false;
    char* next = static_cast<char*>(std::memchr(params + digits, ';', len - digits));
    if (next == nullptr) return false;
    // len must shrink before params moves, as it is computed from the old start. For "goto;3;T;"
    // params is "3;T;" with len 4 and next is at offset 1, so the handler gets "T;" with len 2.
    len -= static_cast<uint32_t>(next + 1 - params);
    params = next + 1;
    // The area is selected before the word is looked up, so an unknown word with a valid number
    // still selects it.
    if (orva_SelectArea(user, static_cast<uint32_t>(id)) == nullptr) return false;
    const AreaCommand* areaCmd = lookup(kArea, text);
    // AreaCommand has no flag for the write checks, so "creat_i" is recognised by its handler. A
    // word that is unknown or has a null handler falls through all three branches and leaves the
    // request unanswered.
    if (areaCmd != nullptr && areaCmd->handler == cmdCreatI && orva_IsServerLock(user)) answer(user, szErr4);
    else if (areaCmd != nullptr && areaCmd->handler == cmdCreatI && orva_WriteDeny(user)) answer(user, szErrAcc);
    else if (areaCmd != nullptr && areaCmd->handler != nullptr) runHandler(areaCmd->handler, user, params, len);
  }
  return true;
}

}  // namespace

void answer(UserRecord& user, std::string_view text) {
  orva_SendAnswer(user, text.data(), text.size());
  user.bAnswered = true;
}

// Denies only while bPass4D is on and the bit of value 4 in the first access byte is clear; with
// the option off nobody is denied.
bool orva_WriteDeny(const UserRecord& user) { return bPass4D && (user.cAccess[0] & 4) == 0; }

bool ParseCommand(UserRecord& user) {
  // Both flags describe a single request, so what the last one left must be cleared before
  // anything can return.
  user.bAnswered = false;
  user.bRuntimeError = false;
  char* text = user.pCmd;
  char* semi = static_cast<char*>(std::memchr(text, ';', user.ulCmdLen));
  // Nothing has run yet, so there is no area to give back and no pending reply to send.
  if (semi == nullptr) return false;
  // Logged before the semicolon is overwritten, while the request is still one text.
  if (iDebugMode > 9) {
    // Enciphered passwords are as good as clear ones to anyone holding the key.
    const std::string logged = maskPasswordFields(std::string_view(text, user.ulCmdLen));
    orva_wUsLog(&user, logged.data(), logged.size());
  }
  *semi = 0;
  char* params = semi + 1;
  // The parameters may be empty: "ping;" has length 5 with the semicolon at offset 4, which gives
  // 0.
  uint32_t len = user.ulCmdLen - static_cast<uint32_t>(semi - text) - 1;

  // The reply waits until the command's changes are in the OS and its work areas are back.
  user.bDeferSend = true;
  const bool known = dispatch(user, text, params, len);
  // Runs before orva_FreeArea, while the command's areas are still held, and also when the command
  // failed or was unknown.
  orva_WriteThroughAreas(user);
  orva_FreeArea(&user, false);
  // Cleared before sending, so an answer that the caller gives after a false return is no longer
  // held back.
  user.bDeferSend = false;
  orva_SendPending(user);
  // A known word is not enough: an area command that ran without answering also returns false.
  return known && user.bAnswered;
}

// Cuts text in place and returns how many semicolons were found, with 6 for more than five.
// "a;b;c;" returns 3: text becomes "a", p1 "b", p2 "c" and p3 the empty rest. Pointers beyond that
// are not set, so callers must check the result before using them.
int orva_GetParam(char* text, char** p1, char** p2, char** p3, char** p4) {
  char* semi = std::strchr(text, ';');
  if (semi == nullptr) return 0;
  *semi = 0;
  char** outs[] = {p1, p2, p3, p4};
  int found = 1;
  for (char** out : outs) {
    // A null pointer ends the splitting early; the last piece handed out is already cut, and what
    // follows it stays uncut.
    if (out == nullptr) return found;
    *out = semi + 1;
    semi = std::strchr(*out, ';');
    if (semi == nullptr) return found;
    *semi = 0;
    ++found;
  }
  // All four pointers are set and the fifth semicolon is cut; only a further one makes the
  // difference between 5 and 6.
  return std::strchr(semi + 1, ';') != nullptr ? 6 : 5;
}

// Positions count from 1. In "ab;cd;" start 1 gives "ab" and sets end to 3, the place of the
// semicolon; the next call starts at end + 1 = 4 and gives "cd" with end 6. Start 7 lies past the
// text and gives an empty string with end 0.
std::string GETCMDITEM(std::string_view s, long start, long* end) {
  if (end) *end = 0;
  if (start < 1 || static_cast<size_t>(start) > s.size()) return {};
  const size_t semi = s.find(';', static_cast<size_t>(start - 1));
  // A last piece without a semicolon is not returned. Only end tells this from an empty item, for
  // which it is not 0.
  if (semi == std::string_view::npos) return {};
  if (end) *end = static_cast<long>(semi) + 1;
  return std::string(s.substr(static_cast<size_t>(start - 1), semi - static_cast<size_t>(start - 1)));
}

// Finds the connection by the calling thread, so it has to run on that connection's own thread.
// The flag stays set until the next ParseCommand clears it.
void SETHRBERROR() {
  UserRecord* user = orva_FindUserStru(currentThreadId());
  if (user == nullptr) {
    orva_writelog(nullptr, "ERROR! SETHRBERROR - pUStru not found!!!!!!!!!!!!!!!!!!!!\r\n");
    return;
  }
  user->bRuntimeError = true;
}

}  // namespace orva
