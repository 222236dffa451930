// The interpreter: one Machine per thread runs module functions and codeblocks on a value stack
// of its own. Calls between module functions do not recurse on the C++ stack; a native function
// that evaluates a codeblock (AEVAL, ASCAN ...) re-enters the machine, at most kMaxReentry deep.
//
// Limits (each a run-time error that ends the call, never a crash):
//   - kMaxFrames nested calls (deep or endless recursion): EG_LIMIT 1301 "Stack overflow";
//   - an optional instruction budget per top-level call (setStepLimit): a function that loops
//     forever stops with EG_LIMIT 1302 "Time limit exceeded" once it has run that many
//     instructions, and a stop request (requestStop from any thread) stops it at the next
//     backward jump or call with the same error.
//
// Thread-safety: a Machine belongs to its thread (current()); requestStop may be called from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "vm/cycle_collector.h"
#include "vm/module.h"
#include "xbase/error.h"
#include "xbase/value.h"

namespace orva::vm {

struct Frame;
struct Handler;
struct EnumRecord;
class VmBlock;

// BREAK: carries the value to the nearest RECOVER.
struct BreakSignal {
  xbase::Value value;
};

class Machine {
 public:
  static constexpr size_t kMaxFrames = 20000;
  static constexpr int kMaxReentry = 200;
  static constexpr size_t kMaxStackValues = size_t(1) << 20;  // 24 MB reserved (not touched) per thread

  static Machine& current();

  // Calls function `fn` of `module` with `args` on `area`; throws xbase::RuntimeError.
  xbase::Value call(Module& module, int fn, xbase::Args args, xbase::RecordSource* area);
  // Evaluates a block created by module code.
  xbase::Value callBlock(const VmBlock& block, xbase::Args args, xbase::RecordSource* area);

  // 0 = no budget. Counts instructions per top-level call.
  void setStepLimit(uint64_t steps) noexcept { stepLimit_ = steps; }
  // Makes the running call (if any) stop with a run-time error; cleared when the next top-level
  // call starts.
  void requestStop() noexcept { stop_.store(true, std::memory_order_relaxed); }

  // The error block (ERRORBLOCK()); Nil means errors end the call.
  const xbase::Value& errorBlock() const noexcept { return errorBlock_; }
  void setErrorBlock(xbase::Value b) { errorBlock_ = std::move(b); }

  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

 private:
  friend struct Interp;
  xbase::Value enter(Module& module, const Code& code, const VmBlock* block, int fn, xbase::Args args,
                     xbase::RecordSource* area);

  std::vector<xbase::Value> stack_;
  size_t sp_ = 0;
  std::vector<Frame> frames_;
  std::vector<Handler> handlers_;
  std::vector<EnumRecord> enums_;
  std::vector<std::exception_ptr> pending_;  // ALWAYS sections: the action to resume (null: none)
  xbase::Value errorBlock_;
  int reentry_ = 0;
  uint64_t stepLimit_ = 0;
  uint64_t steps_ = 0;
  std::atomic<bool> stop_{false};
  CycleCollector cycles_;  // last: runs its final collection while the stack still exists
};

}  // namespace orva::vm
