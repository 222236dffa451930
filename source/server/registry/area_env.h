// The area environment: a connection's order, SET DELETED, scope and filter put into the
// shared driver work area for one command and taken out again before the reply; and the order
// helpers it uses (focus, key values from their wire form, scopes).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "xbase/value.h"

namespace orva {

namespace rdd {
class WorkArea;
}
struct UserRecord;
struct AreaRecord;
struct TagEntry;

// Installs the area's filter block, if any, in the work area.
void orva_SetFilter(UserRecord* user, AreaRecord* area, rdd::WorkArea* wa);
void orva_ClearFilter(rdd::WorkArea* wa);

// Focus, SET DELETED, and (force, or an order in focus) the tag's scopes and the filter.
// Answers the order number in focus (0: none); *tagOut receives the tag entry of that order.
int orva_SetAreaEnv(UserRecord* user, AreaRecord* area, rdd::WorkArea* wa, bool deleted, const char* orderName,
                    TagEntry** tagOut, bool force);
void orva_ClearAreaEnv(rdd::WorkArea* wa, TagEntry* tag);

// Puts the named order into focus ("" = natural order); the order number now in focus.
int orva_SetFocus(rdd::WorkArea* wa, const char* name);
// A key value of the named order's key type (current order when name is null) from its wire
// form, or none.
std::optional<xbase::Value> orva_KeyToItem(rdd::WorkArea* wa, const char* key, size_t len, const char* name);
void orva_ScopeCommand(rdd::WorkArea* wa, int code, const xbase::Value* value);
void orva_SetScope(rdd::WorkArea* wa, TagEntry* tag, bool top, bool set);
// The numeric answer of the driver for the current order.
long orva_GetOrdInfoNL(rdd::WorkArea* wa, int code);

}  // namespace orva
