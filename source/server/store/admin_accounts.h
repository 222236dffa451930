// The account sub-commands of the "admin" command: "uadd", "upsw", "uacc" and "flush".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/store/account_store.h"

namespace orva {

// Runs an account sub-command given the text behind "admin;" (sub-command ";" fields, each
// ended by ';'). Password fields are deciphered with `passwordKey` (passwordKeyFor). Returns
// the reply ("++++" or "-004"), or none when the text is not an account sub-command, which
// leaves the other sub-commands and the "-002"/"-003" answers to the caller. The caller has
// checked the administration right before.
std::optional<std::string> orva_AdminAccounts(AccountStore& accounts, std::string_view params,
                                              std::string_view passwordKey);

}  // namespace orva
