// Internal: functions the interpreter answers itself because they need the calling frame or
// the machine (PCOUNT, HB_PVALUE, BREAK, ERRORBLOCK, the memvar declarations ...). The loader
// links these names before the function registry.
#pragma once

#include <cstdint>
#include <string_view>

#include "vm/module.h"
#include "xbase/function_registry.h"

namespace orva::vm {

class Machine;

enum class Intrinsic : uint8_t {
  PCount, PValue, AParams, PIsByRef, Break, ErrorBlock, BreakBlock, ErrorNew, MvPrivate, MvPublic,
  MvExist, MacroBlock, MvGet, MvPut, Default,
};

// The calling frame as an intrinsic sees it.
struct CallSite {
  Machine& machine;
  Module& module;
  xbase::RecordSource* area;
  int argc;
  int params;
  int localsTotal;
  uint64_t byRef;
  const xbase::Value* base;  // local 1
};

bool findIntrinsic(std::string_view name, Intrinsic& out);
xbase::Value callIntrinsic(Intrinsic which, const CallSite& site, xbase::Args args);

}  // namespace orva::vm
