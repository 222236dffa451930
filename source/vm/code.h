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

// Instructions the decoder makes of its own, numbered past the pcode set.
// LOCALPLACE n: local n as the place of the compound assignment two instructions on (the
// compiler's PUSHLOCALREF there would box the local into a cell for good).
constexpr uint8_t OP_LOCALPLACE = 200;
// CMPJUMP: a comparison (b: its opcode) and the JUMPTRUE (w = 1) or JUMPFALSE (w = 0) after it
// to a; the jump instruction stays in place, skipped.
constexpr uint8_t OP_CMPJUMP = 201;
// LOCALINDEX: PUSHLOCAL a (local a), then PUSHLOCAL c (b = 0) or an integer constant c (b = 1),
// then ARRAYPUSH: the element without copying the array. The two instructions stay in place,
// skipped; where the fast case does not apply it does the PUSHLOCAL and goes on with them.
constexpr uint8_t OP_LOCALINDEX = 202;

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
