/*
 * Splits the parameters at the first ';' into a sub-command and its field, and matches the
 * sub-command by its first four or five letters, so longer words with the same start are taken
 * too. When one of the password options is on, the caller needs bit 0 of the first access byte
 * before anything is parsed. Account work goes to the account store; the rest reads or changes
 * server-wide state.
 */
#include "server/command/admin.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/net/reply.h"
#include "server/net/server_flags.h"
#include "server/options.h"
#include "server/registry/server_lock.h"
#include "server/registry/user_record.h"
#include "server/store/admin_accounts.h"
#include "server/store/password_field.h"
#include "server/stores.h"

namespace orva {

namespace {

bool isAccountSubCommand(std::string_view sub) {
  const std::string_view four = sub.substr(0, 4);
  return four == "uadd" || four == "upsw" || four == "uacc" || sub.substr(0, 5) == "flush";
}

}  // namespace

void orva_Admin(UserRecord& user, char* params) {
  if ((bPass4L || bPass4M || bPass4D) && (user.cAccess[0] & 1) == 0) return answer(user, szErrAcc);
  const char* semi = std::strchr(params, ';');
  if (semi == nullptr) return answer(user, szErr2);
  const std::string_view sub(params, static_cast<size_t>(semi - params));
  const char* field = semi + 1;

  if (isAccountSubCommand(sub)) {
    AccountStore* accounts = accountStore();
    if (accounts == nullptr) {
      // Without a cipher key no password can be read or stored.
      return answer(user, sub.substr(0, 5) == "flush" ? szOk : szErr4);
    }
    // The store call gets the whole text, sub-command included, and an empty result becomes
    // szErr3.
    const auto reply =
        orva_AdminAccounts(*accounts, params, passwordKeyFor(szCryptKey, user.cConnCode));
    return answer(user, reply.value_or(szErr3));
  }
  const std::string_view five = sub.substr(0, 5);
  if (five == "lockc") {
    bLockConnect = field[0] == 'T' ? 1 : 0;
    return answer(user, szOk);
  }
  if (five == "lockl") {
    if (field[0] == '?') return answer(user, bLockLock ? szOk : szErr4);
    if (field[0] == 'T') {
      orva_ServerLock(&user, true);
      // For "lockl;T;5" the field is "T;5" and 5 goes to orva_TryLock; without a second ';' it
      // gets 0.
      const char* seconds = std::strchr(field, ';');
      orva_TryLock(seconds ? std::atoi(seconds + 1) : 0);
      return answer(user, szOk);
    }
    orva_ServerLock(&user, false);
    // Releasing answers szErr4, the same reply '?' gives while the lock is off.
    return answer(user, szErr4);
  }
  answer(user, szErr3);
}

}  // namespace orva
