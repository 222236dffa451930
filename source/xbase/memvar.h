// The calling thread's memory variables: PRIVATE memvars (created by PRIVATE, PARAMETERS or an
// assignment such as "X := 1", visible to called code until the creating function returns) and
// PUBLIC memvars (visible until the thread clears them). A PRIVATE hides an older variable of
// the same name until it is released. Names are case-insensitive.
//
// Each variable lives in a shared cell, so a reference to it (@M->X) stays valid even after
// the variable is released.
//
// Thread-safety: per thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/value.h"

namespace orva::xbase {

// nullptr when the thread has no memvar of that name.
Value* findMemvar(std::string_view name);
std::shared_ptr<Value> findMemvarCell(std::string_view name);
// Assigns, creating the memvar (as a PRIVATE) when it does not exist.
void assignMemvar(std::string_view name, Value value);
bool releaseMemvar(std::string_view name);
// Drops every memvar of the thread.
void clearMemvars();
std::vector<std::string> memvarNames();

// PRIVATE name: a new variable holding `value`, hiding any older one of that name.
Value& declarePrivate(std::string_view name, Value value = Value());
// PUBLIC name: created as .F. when no variable of that name exists (an existing one is kept).
Value& declarePublic(std::string_view name);
// The PRIVATE stack's height; releasePrivates(mark) drops the privates created since.
size_t privateMark();
void releasePrivates(size_t mark);

}  // namespace orva::xbase
