/*
 * Carries out an administrator's account changes on the AccountStore. The leading characters of
 * the sub-command pick the action, a password field is deciphered before the store sees it, and
 * the store's true or false becomes the reply text.
 */
#include "server/store/admin_accounts.h"

#include "common/param_fields.h"

#include <array>

#include "common/crypt_text.h"
#include "server/store/password_field.h"

namespace orva {

namespace {

constexpr std::string_view kOk = "++++";
constexpr std::string_view kRefused = "-004";

// The sub-command and up to three fields, each ended by ';'.
using AdminParams = ParamFields<3>;

std::string reply(bool ok) { return std::string(ok ? kOk : kRefused); }

}  // namespace

std::optional<std::string> orva_AdminAccounts(AccountStore& accounts, std::string_view params,
                                              std::string_view passwordKey) {
  const AdminParams p = splitParamFields<3>(params);
  if (p.count == 0) return std::nullopt;
  // Only a prefix is compared, so "uaddx" runs as "uadd".
  const std::string_view word4 = p.first.substr(0, 4);
  const bool add = word4 == "uadd";
  const bool setPass = word4 == "upsw";

  if (add || setPass) {
    if (p.count < 3) return reply(false);
    std::optional<std::string> password = adminPassword(p.field[1], passwordKey);
    if (!password) return reply(false);
    const bool ok = add ? accounts.orva_acc_add(p.field[0], *password, p.field[2])
                        : accounts.orva_acc_setpass(p.field[0], *password);
    // The store has made its own copy by now, so the clear text can go.
    secureWipe(*password);
    return reply(ok);
  }
  if (word4 == "uacc") {
    if (p.count < 3) return reply(false);
    return reply(accounts.orva_acc_setacc(p.field[0], p.field[1]));
  }
  if (p.first.substr(0, 5) == "flush") {
    // The result does not decide the reply: false also covers a table without changes.
    accounts.orva_acc_flush();
    return std::string(kOk);
  }
  return std::nullopt;
}

}  // namespace orva
