/*
 * Takes a client's introduction, fills its UserRecord and answers with its rights and the server's
 * settings. Version and names are stored first, then the login is decided, and last the optional
 * codepage and date settings are read, so a login refused with a reply still has those settings
 * applied. The outcome reaches the reply through cAccess, whose low three bits become Y or N.
 */
#include "server/command/intro.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "server/command/login_throttle.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/log.h"
#include "server/options.h"
#include "server/registry/user_record.h"
#include "server/store/password_field.h"
#include "server/registry/user_registry.h"
#include "server/stores.h"

namespace orva {

namespace {

// Codepage identifiers a client may name.
constexpr const char* kCodepages[] = {
    "EN",    "UTF8",  "ELWIN", "ESWIN", "HR852", "HU852",  "HUISO",  "HUWIN",  "IT437",
    "IT850", "PL852", "PLWIN", "PT850", "PTISO", "RU1251", "RU866",  "RUKOI8", "SL852",
    "SLISO", "SLWIN", "SV850", "SVWIN", "UA1251", "UA866", "UAKOI8"};

// The match is exact and case-sensitive: "EN" is known, "en" is not.
bool knownCodepage(const char* id) {
  for (const char* cp : kCodepages) {
    if (std::strcmp(cp, id) == 0) return true;
  }
  return false;
}

bool login(UserRecord& user, int fields, const char* name, const char* passwordField) {
  if (fields < 5) return false;
  const size_t nameLen = std::strlen(name);
  if (nameLen < 1 || nameLen > 17) return false;
  const AccountStore* accounts = accountStore();
  if (accounts == nullptr) return false;
  // The key depends on this connection's own code, so it has to be made anew for each login.
  const std::string key = passwordKeyFor(szCryptKey, user.cConnCode);
  const std::string password = loginPassword(passwordField, key);
  const auto access = accounts->orva_acc_find(name, password);
  if (!access) return false;
  user.cAccess[0] = (*access)[0];
  user.cAccess[1] = (*access)[1];
  user.bLoggedIn = true;
  return true;
}

}  // namespace

const char* hb_verHarbour() { return "Orva xBase 3.2"; }

void orva_Intro(UserRecord& user, char* params) {
  char *computer = nullptr, *program = nullptr, *name = nullptr, *password = nullptr;
  const int n = orva_GetParam(params, &computer, &program, &name, &password);
  if (n < 3) return answer(user, szErr2);

  user.szVersion = params;
  unsigned major = 0, minor = 0;
  // "2.17" gives 2 and 17; a part that cannot be read stays 0.
  std::sscanf(params, "%u.%u", &major, &minor);
  user.uiMajorVer = major;
  user.uiMinorVer = minor;
  {
    // Management lists other connections' names under mutex_Open.
    OpenLock lock;
    user.szNetname = computer;
    user.szExename = program;
  }

  bool refused = false;
  if (bPass4L || bPass4M || bPass4D) {
    // An address that keeps guessing gets no password checked for a while.
    bool ok = !loginThrottle().refused(user.szAddr) && login(user, n, name ? name : "", password ? password : "");
    // A login turned away by the throttle is not counted as a further failure, so repeated tries
    // do not lengthen the refusal. failed() is true only when a refusal starts, which keeps the
    // warning to one per refusal.
    if (ok) {
      loginThrottle().succeeded(user.szAddr);
    } else if (!loginThrottle().refused(user.szAddr) && loginThrottle().failed(user.szAddr)) {
      orva_writelog(nullptr, "WARNING! %d failed logins from %s: its logins are refused for %d seconds\r\n",
                    LoginThrottle::kMaxFailures, user.szAddr.c_str(), int(LoginThrottle::kWindow.count()));
    }
    if (!ok) {
      if (bPass4L) {  // the connection ends without a word
        user.bEndConnection = true;
        user.bAnswered = true;
        return;
      }
      refused = true;  // rights stay as they were
    }
  } else {
    // No login is asked for: all bits are set, so the reply starts with "+YYY".
    user.cAccess[0] = user.cAccess[1] = 255;
  }

  if (n == 6) {
    // Behind the password: codepage ";" date format ";" [";" century flag]
    char* codepage = password + std::strlen(password) + 1;
    char* end = std::strchr(codepage, ';');
    *end = 0;
    if (knownCodepage(codepage)) user.pCodepage = codepage;
    else user.pCodepage.reset();
    char* dateFormat = end + 1;
    if (char* dfEnd = std::strchr(dateFormat, ';')) {
      *dfEnd = 0;
      user.szDateFormat = dateFormat;
      // "DD.MM.YY;;T" sets the format and turns the century on; without the second ";" bCentury
      // keeps its value.
      if (dfEnd[1] == ';') user.bCentury = dfEnd[2] == 'T';
    }
  }

  if (refused) return answer(user, szErrAcc);
  char reply[128];
  std::snprintf(reply, sizeof reply, "+%c%c%c;%s;%d;%d;%d", (user.cAccess[0] & 1) ? 'Y' : 'N',
                (user.cAccess[0] & 2) ? 'Y' : 'N', (user.cAccess[0] & 4) ? 'Y' : 'N', hb_verHarbour(),
                int(uiDriverDef), int(uiMemoType), user.iUserIndex);
  answer(user, reply);
}

}  // namespace orva
