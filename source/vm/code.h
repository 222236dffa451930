// Internal: the pre-decoded form of a module function. The loader turns each function's pcode
// into a vector of fixed-size instructions (jump operands become instruction indices, constants
// move into pools, line and debug records disappear) after the verifier has proved that every
// jump lands on an instruction of the same body, every operand is in range and the evaluation
// stack never underflows or exceeds `maxDepth`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xbase/value.h"

namespace orva::vm {

struct Insn {
  uint8_t op;   // an Op; short and long forms are folded into one
  uint8_t b;    // small second operand (decimals, frame params, macro flags, enum direction)
  uint16_t w;   // second operand (width, variadic frame flag)
  int32_t a;    // main operand: local, symbol, static, argument count, jump target
  int64_t c;    // constant: integer value, double bits, pool index, time of day
};

struct BlockProto;

struct SwitchCase {
  xbase::Value key;  // integer or string; Nil for OTHERWISE
  int32_t target;
};

struct Code {
  std::vector<Insn> insns;
  std::vector<xbase::Value> consts;                  // string literals
  std::vector<std::unique_ptr<BlockProto>> blocks;   // codeblock bodies
  std::vector<std::vector<SwitchCase>> switches;
  int maxDepth = 0;       // evaluation stack above the frame's locals
  int locals = 0;         // declared by FRAME (0 for blocks)
  int params = 0;
  bool variadic = false;
};

struct BlockProto {
  Code code;
  int params = 0;
  std::vector<int16_t> captures;  // outer local numbers, in order: -1, -2 ... inside the body
};

}  // namespace orva::vm
