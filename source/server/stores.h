// The server's accounts table and variable store, made at start-up from the configuration.
#pragma once

#include <string>

#include "server/store/account_store.h"
#include "server/store/var_store.h"

namespace orva {

// The accounts table; null when no cipher key is set (passwords cannot be read or written).
AccountStore* accountStore();

// Reads the accounts file `path` (PASS_FILE, ORVA_SETAPPOPTIONS argument 8) into a new table.
void orva_acc_open(const std::string& path);

// A cipher key the server can use: exactly 10 characters.
bool validCipherKey();

// The variable store, with the configured limits (made by ORVA_CREATEDATA).
VarStore& varStore();
void createVarStore();

// Writes changed accounts back and releases both stores (ORVA_RELEASEDATA).
void releaseStores();

}  // namespace orva
