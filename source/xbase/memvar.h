// The calling thread's memory variables (PRIVATE memvars created by expressions such as
// "X := 1", read by M->X). A simple per-thread table; names are case-insensitive.
//
// Thread-safety: per thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xbase/value.h"

namespace orva::xbase {

// nullptr when the thread has no memvar of that name.
Value* findMemvar(std::string_view name);
// Assigns, creating the memvar (as a PRIVATE) when it does not exist.
void assignMemvar(std::string_view name, Value value);
bool releaseMemvar(std::string_view name);
// Drops every memvar of the thread.
void clearMemvars();
std::vector<std::string> memvarNames();

}  // namespace orva::xbase
