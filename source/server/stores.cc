/*
 * Keeps the process's accounts table and variable store and controls their lifetimes. The accounts
 * table stays null until orva_acc_open runs with a usable key, while varStore makes its store on
 * first use.
 */
#include "server/stores.h"

#include <memory>

#include "server/options.h"

namespace orva {

namespace {
std::unique_ptr<AccountStore> s_accounts;
std::unique_ptr<VarStore> s_vars;
}  // namespace

bool validCipherKey() { return szCryptKey.size() == 10; }

AccountStore* accountStore() { return s_accounts.get(); }

void orva_acc_open(const std::string& path) {
  if (!validCipherKey()) return;  // the serving sequence refuses to start when one is needed
  s_accounts = std::make_unique<AccountStore>(szCryptKey);
  s_accounts->setAccPath(path);
  s_accounts->setPasswordOptions({bPass4L, bPass4M, bPass4D});
  s_accounts->orva_acc_read(path);
}

VarStore& varStore() {
  if (!s_vars) s_vars = std::make_unique<VarStore>(ulVarsMax, uiVarLenMax);
  return *s_vars;
}

// Replaces any earlier store, so references obtained from varStore before this call become
// invalid.
void createVarStore() { s_vars = std::make_unique<VarStore>(ulVarsMax, uiVarLenMax); }

void releaseStores() {
  if (s_accounts) {
    s_accounts->orva_acc_flush();
    s_accounts->orva_acc_release();
    s_accounts.reset();
  }
  // Empties the store but keeps the object.
  if (s_vars) s_vars->orva_vars_release();
}

}  // namespace orva
