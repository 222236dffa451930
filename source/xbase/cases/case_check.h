// Runs one expression case of the golden case files (expr/expr_cases.json, expr/rtl_cases.json)
// and tells what differs from the reference runtime's answer. Used by `orva-dbu eval-cases`
// and the unit tests.
//
// A case: `expr` evaluated on record `recno` under its `settings`, first through TYPE(), then
// with an error handler that breaks (`result`, `error` or `break`), then, when the case has
// `subst0`, with a handler that substitutes 0. Thread-compatible: uses the calling thread's
// settings, memvars and error handler.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "xbase/error.h"
#include "xbase/record_source.h"
#include "xbase/value.h"

namespace orva::xbase::cases {

// "" when `v` equals the canonical JSON form `j` (see tests/fixtures/README.md), else what
// differs. `checkSizes`: numeric width and decimals count too.
std::string compareCanonical(const nlohmann::json& j, const Value& v, bool checkSizes = true);

// Applies a case's `settings` object to the thread (the rest back to the defaults).
void applySettings(const nlohmann::json& settings);

// Gives the table of a case, restored when the case writes (has `note`) or the previous one
// did, positioned on `recno`.
using PrepareArea = std::function<RecordSource*(const nlohmann::json& testCase)>;

// What differs for one case; empty when it passes. Memvars and settings are reset around
// each evaluation.
std::vector<std::string> runCase(const nlohmann::json& testCase, const PrepareArea& prepare);

}  // namespace orva::xbase::cases
