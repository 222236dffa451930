// Decoding and verification of function bodies (see code.h). Everything a hostile module could
// use to make the interpreter read or write outside its data is refused here, once, so that the
// dispatch loop runs without per-instruction bounds checks.
#include <algorithm>
#include <cstring>
#include <string>

#include "vm/module.h"
#include "vm/opcodes.h"
#include "xbase/error.h"

namespace orva::vm {

namespace {

constexpr int kMaxDepth = 1024;       // evaluation stack per frame
// Bounds the native recursion too, as each nested codeblock is decoded by a Decoder inside the
// outer one's decodeAll().
constexpr int kMaxBlockNesting = 32;  // codeblocks inside codeblocks
// Negative, so that a single test for less than zero tells an unknown count from a known one;
// tracked constants are 0 to kMaxDepth.
constexpr int kUnknown = -1;          // abstract stack entry whose value the verifier cannot know

// Failed checks in decoding, linking and verification end here. The exception discards the partly
// built Code, so decodeFunction() hands out a completely checked body or nothing.
[[noreturn]] void refuse(const std::string& what) {
  xbase::RuntimeError e(xbase::EG_CORRUPTION, 9999, "HB_HRBLOAD");
  e.description = "Bad module code: " + what;
  throw e;
}

// Operands are little-endian and unaligned, so they are put together byte by byte. The length must
// have been checked before, which decodeAll() does through encodedLength().
uint32_t rd16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t rd24(const uint8_t* p) { return rd16(p) | uint32_t(p[2]) << 16; }
uint32_t rd32(const uint8_t* p) { return rd24(p) | uint32_t(p[3]) << 24; }
int32_t s8(const uint8_t* p) { return static_cast<int8_t>(p[0]); }
int32_t s16(const uint8_t* p) { return static_cast<int16_t>(rd16(p)); }
// Shifting left by 8 puts bit 23 in the sign position, and the shift back copies it down: bytes FE
// FF FF read as 0xFFFFFE, become 0xFFFFFE00 and end as -2.
int32_t s24(const uint8_t* p) { return static_cast<int32_t>(rd24(p) << 8) >> 8; }

struct Limits {
  size_t symbols;
  int statics;
};

// The local numbers a body may address: 1..positive, -1..-negative.
struct LocalSpace {
  int positive = 0;
  int negative = 0;
  // Zero is no local. With 3 positive and 2 negative ones, 1 to 3 and -1 to -2 pass, while 0, 4
  // and -3 are refused.
  bool valid(int32_t n) const { return n > 0 ? n <= positive : (n < 0 && -n <= negative); }
};

// Decodes one body, a function's or a codeblock's, in a single run(). The jump and switch lists
// collect byte offsets while decoding, because a forward target has no instruction index yet;
// linkJumps() resolves them afterwards.
class Decoder {
 public:
  Decoder(const uint8_t* code, size_t size, const Limits& limits, bool isBlock, int nesting)
      : p_(code), size_(size), limits_(limits), isBlock_(isBlock), nesting_(nesting) {}

  // Decodes into `out`; `space` gives the locals (a block's params and captures are preset).
  void run(Code& out, LocalSpace space);

 private:
  void decodeAll(Code& out, LocalSpace& space);
  void linkJumps(Code& out);
  void verifyStack(Code& out);
  void fuseInstructions(Code& out);
  void sym(int32_t idx) {
    if (idx < 0 || size_t(idx) >= limits_.symbols) refuse("symbol index out of range");
  }
  void local(const LocalSpace& s, int32_t n) {
    if (!s.valid(n)) refuse("local variable out of range");
  }
  void staticIdx(int32_t n) {
    if (n < 1 || n > limits_.statics) refuse("static variable out of range");
  }

  const uint8_t* p_;
  size_t size_;
  Limits limits_;
  bool isBlock_;
  int nesting_;
  std::vector<int32_t> offsetToInsn_;   // byte offset -> instruction index (-1 inside one)
  std::vector<std::pair<size_t, int32_t>> jumps_;  // (instruction, byte target)
  // Case keys are held as indices into the constant pool, each with the byte offset its case jumps
  // to; after is the byte offset behind the case table.
  struct PendingSwitch { size_t insn; std::vector<std::pair<size_t, int32_t>> cases; size_t after; };
  std::vector<PendingSwitch> switches_;
};

void Decoder::run(Code& out, LocalSpace space) {
  // The order matters: links need the complete offset map, the stack check follows instruction
  // indices, and fusing must come last because the verifier has no rule for the decoder's own
  // opcodes and would refuse them.
  decodeAll(out, space);
  linkJumps(out);
  verifyStack(out);
  fuseInstructions(out);
}

// Rewrites common runs into the decoder's own instructions, where no jump or handler lands
// inside the run; after verification (the stack shapes are the same). PUSHLOCALREF n, [one
// plain push,] a compound assignment: the reference only carries the place to the next
// instructions, so LOCALPLACE names the local instead.
void Decoder::fuseInstructions(Code& out) {
  const size_t n = out.insns.size();
  // One slot more than there are instructions, since OP_SEQALWAYS also marks the one after its
  // target, which can be index n.
  std::vector<bool> target(n + 1, false);
  for (const Insn& in : out.insns) {
    switch (in.op) {
      case OP_JUMP: case OP_JUMPFALSE: case OP_JUMPTRUE: case OP_SEQBEGIN: case OP_SEQEND: case OP_ALWAYSBEGIN:
        target[size_t(in.a)] = true;
        break;
      case OP_SEQALWAYS:  // a pending action resumes one past the target
        target[size_t(in.a)] = target[size_t(in.a) + 1] = true;
        break;
      case OP_SWITCH:
        target[size_t(in.a)] = true;
        for (const SwitchCase& c : out.switches[size_t(in.c)]) target[size_t(c.target)] = true;
        break;
      default: break;
    }
  }
  auto plainPush = [](uint8_t op) {
    switch (op) {
      case OP_PUSHLOCAL: case OP_PUSHLONGLONG: case OP_PUSHDOUBLE: case OP_PUSHSTR: case OP_PUSHNIL:
      case OP_TRUE: case OP_FALSE: case OP_PUSHDATE: case OP_PUSHTIMESTAMP: case OP_PUSHSTATIC:
        return true;
      default: return false;
    }
  };
  auto withValue = [](uint8_t op) {
    switch (op) {
      case OP_PLUSEQPOP: case OP_MINUSEQPOP: case OP_MULTEQPOP: case OP_DIVEQPOP: case OP_MODEQPOP: case OP_EXPEQPOP:
      case OP_PLUSEQ: case OP_MINUSEQ: case OP_MULTEQ: case OP_DIVEQ: case OP_MODEQ: case OP_EXPEQ:
        return true;
      default: return false;
    }
  };
  auto incDec = [](uint8_t op) { return op == OP_INCEQPOP || op == OP_DECEQPOP || op == OP_INCEQ || op == OP_DECEQ; };
  for (size_t i = 0; i + 1 < n; ++i) {
    // A jump to i + 1 would arrive without passing the LOCALPLACE, so such a run keeps its
    // reference. The fused form changes the opcode alone: local number and instruction count stay,
    // so linked jump indices remain valid.
    if (out.insns[i].op != OP_PUSHLOCALREF || target[i + 1]) continue;
    const bool fused = incDec(out.insns[i + 1].op) ||
                       (i + 2 < n && !target[i + 2] && plainPush(out.insns[i + 1].op) && withValue(out.insns[i + 2].op));
    if (fused) out.insns[i].op = OP_LOCALPLACE;
  }
  // An element of a local array by a local or constant index.
  for (size_t i = 0; i + 2 < n; ++i) {
    Insn& in = out.insns[i];
    const Insn& idx = out.insns[i + 1];
    if (in.op != OP_PUSHLOCAL || target[i + 1] || target[i + 2] || out.insns[i + 2].op != OP_ARRAYPUSH) continue;
    // PUSHLOCAL 2, constant 1, ARRAYPUSH becomes LOCALINDEX with a = 2, b = 1 and c = 1.
    if (idx.op == OP_PUSHLOCAL) { in.b = 0; in.c = idx.a; }
    else if (idx.op == OP_PUSHLONGLONG && !idx.w) { in.b = 1; in.c = idx.c; }
    else continue;
    in.op = OP_LOCALINDEX;
  }
  // A comparison and the conditional jump that takes its result.
  for (size_t i = 0; i + 1 < n; ++i) {
    Insn& in = out.insns[i];
    const Insn& jump = out.insns[i + 1];
    const bool compare = in.op == OP_LESS || in.op == OP_LESSEQUAL || in.op == OP_GREATER || in.op == OP_GREATEREQUAL ||
                         in.op == OP_EQUAL || in.op == OP_EXACTLYEQUAL || in.op == OP_NOTEQUAL;
    if (!compare || target[i + 1] || (jump.op != OP_JUMPTRUE && jump.op != OP_JUMPFALSE)) continue;
    // The comparison is saved in b before op is overwritten, and the target copied from the jump
    // is already an instruction index. LESS followed by JUMPFALSE to 12 gives b = LESS, w = 0 and
    // a = 12.
    in.b = in.op;
    in.w = jump.op == OP_JUMPTRUE ? 1 : 0;
    in.a = jump.a;
    in.op = OP_CMPJUMP;
  }
}

void Decoder::decodeAll(Code& out, LocalSpace& space) {
  // Bytes that start no instruction of this body, such as operands, switch tables and codeblock
  // bodies, keep -1, by which linkJumps() recognises a bad target.
  offsetToInsn_.assign(size_ + 1, -1);
  size_t pos = 0;
  std::vector<size_t> pendingOffsets;  // dropped records map to the next kept instruction
  while (pos < size_) {
    const uint8_t* c = p_ + pos;
    const size_t len = encodedLength(c, size_ - pos);
    if (len == 0) refuse("unknown opcode or truncated instruction at " + std::to_string(pos));
    Insn in{};
    in.op = c[0];
    bool keep = true;
    size_t next = pos + len;
    switch (c[0]) {
      case OP_LINE: case OP_NOOP: case OP_LOCALNAME: case OP_MODULENAME: case OP_STATICNAME:
      case OP_THREADSTATICS:
        keep = false;
        break;
      case OP_FRAME: case OP_VFRAME: case OP_LARGEFRAME: case OP_LARGEVFRAME: {
        // The frame has to be the very first byte, before any dropped record, because the locals
        // it declares decide which numbers the checks on later instructions accept.
        if (pos != 0 || isBlock_) refuse("frame not at the start of a function");
        const bool large = c[0] == OP_LARGEFRAME || c[0] == OP_LARGEVFRAME;
        out.locals = large ? int(rd16(c + 1)) : c[1];
        out.params = large ? c[3] : c[2];
        out.variadic = c[0] == OP_VFRAME || c[0] == OP_LARGEVFRAME;
        // Locals and parameters share one numbering: 3 locals and 2 parameters allow 1 to 5. A
        // function without a frame keeps an empty space, so any use of a local in it is refused.
        space.positive = out.locals + out.params;
        in.op = OP_FRAME;
        in.a = out.locals;
        in.b = static_cast<uint8_t>(out.params);
        break;
      }
      case OP_SFRAME: sym(int32_t(rd16(c + 1))); keep = false; break;
      case OP_STATICS:
        sym(int32_t(rd16(c + 1)));
        if (int(rd16(c + 3)) > limits_.statics) refuse("statics count");
        keep = false;
        break;
      // ---- constants
      case OP_PUSHNIL: case OP_TRUE: case OP_FALSE: break;
      // The forms from ZERO to PUSHLONG become PUSHLONGLONG with w = 0; the eight-byte form sets w
      // = 1, which later keeps it out of the LOCALINDEX rewrite.
      case OP_ZERO: in.op = OP_PUSHLONGLONG; in.c = 0; break;
      case OP_ONE: in.op = OP_PUSHLONGLONG; in.c = 1; break;
      case OP_PUSHBYTE: in.op = OP_PUSHLONGLONG; in.c = s8(c + 1); break;
      case OP_PUSHINT: in.op = OP_PUSHLONGLONG; in.c = s16(c + 1); break;
      case OP_PUSHLONG: in.op = OP_PUSHLONGLONG; in.c = static_cast<int32_t>(rd32(c + 1)); break;
      case OP_PUSHLONGLONG: { uint64_t v = uint64_t(rd32(c + 1)) | uint64_t(rd32(c + 5)) << 32; in.c = int64_t(v); in.w = 1; break; }
      case OP_PUSHDOUBLE: {
        uint64_t v = uint64_t(rd32(c + 1)) | uint64_t(rd32(c + 5)) << 32;
        in.c = int64_t(v);
        in.w = c[9];
        in.b = c[10];
        break;
      }
      case OP_PUSHDATE: in.c = static_cast<int32_t>(rd32(c + 1)); break;
      case OP_PUSHTIMESTAMP:
        in.a = static_cast<int32_t>(rd32(c + 1));
        in.c = static_cast<int32_t>(rd32(c + 5));
        break;
      case OP_PUSHSTRHIDDEN: {
        // Scheme 0 keeps the bytes as they are, scheme 1 XORs each with 0xF3; the compiler
        // knows no other.
        const uint8_t scheme = c[1];
        if (scheme > 1) refuse("unknown string encoding " + std::to_string(scheme));
        std::string text(reinterpret_cast<const char*>(c + 4), len - 4);
        if (scheme == 1)
          for (char& ch : text) ch = static_cast<char>(static_cast<uint8_t>(ch) ^ 0xF3);
        in.op = OP_PUSHSTR;
        in.c = int64_t(out.consts.size());
        out.consts.push_back(xbase::Value::string(text));
        break;
      }
      case OP_PUSHSTRSHORT: case OP_PUSHSTR: case OP_PUSHSTRLARGE: {
        // The header is the opcode with a length of one, two or three bytes. A short literal ab
        // with its NUL takes five bytes, so n starts at 3 and drops to 2; a literal without a NUL
        // keeps its length.
        const size_t hdr = c[0] == OP_PUSHSTRSHORT ? 2 : c[0] == OP_PUSHSTR ? 3 : 4;
        size_t n = len - hdr;
        if (n > 0 && c[hdr + n - 1] == 0) --n;  // the literal's length counts a trailing NUL
        in.op = OP_PUSHSTR;
        in.c = int64_t(out.consts.size());
        out.consts.push_back(xbase::Value::string(std::string_view(reinterpret_cast<const char*>(c + hdr), n)));
        break;
      }
      // ---- locals
      case OP_PUSHLOCALNEAR: in.op = OP_PUSHLOCAL; in.a = s8(c + 1); local(space, in.a); break;
      // Near forms hold the local number in one signed byte; it is widened before the check, so FF
      // means -1, a codeblock's first captured local, and not 255.
      case OP_POPLOCALNEAR: in.op = OP_POPLOCAL; in.a = s8(c + 1); local(space, in.a); break;
      case OP_PUSHLOCAL: case OP_POPLOCAL: case OP_PUSHLOCALREF:
        in.a = s16(c + 1); local(space, in.a); break;
      case OP_LOCALINC: case OP_LOCALDEC: case OP_LOCALINCPUSH:
        in.a = s16(c + 1); local(space, in.a); break;
      case OP_LOCALNEARADDINT: in.op = OP_LOCALADDINT; in.a = s8(c + 1); in.c = s16(c + 2); local(space, in.a); break;
      case OP_LOCALADDINT: in.a = s16(c + 1); in.c = s16(c + 3); local(space, in.a); break;
      case OP_PARAMETER:
        in.a = int32_t(rd16(c + 1)); sym(in.a);
        in.b = c[3];
        break;
      // ---- statics
      case OP_PUSHSTATIC: case OP_POPSTATIC: case OP_PUSHSTATICREF:
        in.a = int32_t(rd16(c + 1)); staticIdx(in.a); break;
      // ---- symbols
      case OP_PUSHSYMNEAR: in.op = OP_PUSHSYM; in.a = c[1]; sym(in.a); break;
      case OP_POPALIASEDFIELDNEAR: in.op = OP_POPALIASEDFIELD; in.a = c[1]; sym(in.a); break;
      case OP_PUSHALIASEDFIELDNEAR: in.op = OP_PUSHALIASEDFIELD; in.a = c[1]; sym(in.a); break;
      case OP_PUSHSYM: case OP_PUSHFUNCSYM: case OP_MESSAGE: case OP_PUSHMEMVAR: case OP_PUSHMEMVARREF:
      case OP_POPMEMVAR: case OP_PUSHVARIABLE: case OP_POPVARIABLE: case OP_PUSHFIELD: case OP_POPFIELD:
      case OP_PUSHALIASEDFIELD: case OP_POPALIASEDFIELD: case OP_PUSHALIASEDVAR: case OP_POPALIASEDVAR:
        in.a = int32_t(rd16(c + 1)); sym(in.a); break;
      // ---- calls and lists
      case OP_FUNCTIONSHORT: in.op = OP_FUNCTION; in.a = c[1]; break;
      case OP_DOSHORT: in.op = OP_DO; in.a = c[1]; break;
      case OP_SENDSHORT: in.op = OP_SEND; in.a = c[1]; break;
      case OP_FUNCTION: case OP_DO: case OP_SEND: case OP_ARRAYGEN: case OP_ARRAYDIM: case OP_HASHGEN:
      case OP_MACROFUNC: case OP_MACRODO: case OP_MACROARRAYGEN: case OP_MACROSEND:
        in.a = int32_t(rd16(c + 1)); break;
      case OP_WITHOBJECTMESSAGE:
        // 0xFFFF: the message symbol is already on the stack (MACROSYMBOL).
        in.a = int32_t(rd16(c + 1));
        if (in.a != 0xFFFF) sym(in.a);
        break;
      case OP_ENUMSTART: in.a = c[1]; in.b = c[2]; if (in.a == 0) refuse("empty enumeration"); break;
      case OP_SWAP: in.a = c[1]; break;
      // ---- jumps
      case OP_JUMPNEAR: in.op = OP_JUMP; jumps_.push_back({out.insns.size(), int32_t(pos) + s8(c + 1)}); break;
      // Distances count from the first byte of the jump itself, not from its end: a jump at byte
      // 10 with distance 5 goes to byte 15. The instruction is noted by its future index, the
      // current size of insns, as it is appended below.
      case OP_JUMP: jumps_.push_back({out.insns.size(), int32_t(pos) + s16(c + 1)}); break;
      case OP_JUMPFAR: in.op = OP_JUMP; jumps_.push_back({out.insns.size(), int32_t(pos) + s24(c + 1)}); break;
      case OP_JUMPFALSENEAR: in.op = OP_JUMPFALSE; jumps_.push_back({out.insns.size(), int32_t(pos) + s8(c + 1)}); break;
      case OP_JUMPFALSE: jumps_.push_back({out.insns.size(), int32_t(pos) + s16(c + 1)}); break;
      case OP_JUMPFALSEFAR: in.op = OP_JUMPFALSE; jumps_.push_back({out.insns.size(), int32_t(pos) + s24(c + 1)}); break;
      case OP_JUMPTRUENEAR: in.op = OP_JUMPTRUE; jumps_.push_back({out.insns.size(), int32_t(pos) + s8(c + 1)}); break;
      case OP_JUMPTRUE: jumps_.push_back({out.insns.size(), int32_t(pos) + s16(c + 1)}); break;
      case OP_JUMPTRUEFAR: in.op = OP_JUMPTRUE; jumps_.push_back({out.insns.size(), int32_t(pos) + s24(c + 1)}); break;
      case OP_SEQBEGIN: case OP_SEQEND: case OP_SEQALWAYS: case OP_ALWAYSBEGIN:
        jumps_.push_back({out.insns.size(), int32_t(pos) + s24(c + 1)});
        break;
      case OP_SWITCH: {
        // Behind SWITCH come n pairs of a constant push and a jump. They are read here as a table
        // and yield no instructions of their own, so this loop has to check the length of each
        // piece itself.
        PendingSwitch sw{out.insns.size(), {}, 0};
        size_t q = next;
        const uint32_t n = rd16(c + 1);
        for (uint32_t i = 0; i < n; ++i) {
          const size_t klen = encodedLength(p_ + q, size_ - q);
          if (klen == 0) refuse("truncated switch");
          const uint8_t k = p_[q];
          // A key is a four-byte integer or a string with a one- or two-byte length; PUSHNIL
          // leaves it NIL for the OTHERWISE branch.
          if (k != OP_PUSHLONG && k != OP_PUSHSTRSHORT && k != OP_PUSHSTR && k != OP_PUSHNIL) refuse("bad switch case");
          xbase::Value key;
          if (k == OP_PUSHLONG) key = xbase::Value::integer(static_cast<int32_t>(rd32(p_ + q + 1)));
          else if (k != OP_PUSHNIL) {
            const size_t hdr = k == OP_PUSHSTRSHORT ? 2 : 3;
            size_t sl = klen - hdr;
            if (sl > 0 && p_[q + hdr + sl - 1] == 0) --sl;
            key = xbase::Value::string(std::string_view(reinterpret_cast<const char*>(p_ + q + hdr), sl));
          }
          const size_t jq = q + klen;
          const size_t jlen = encodedLength(p_ + jq, size_ - jq);
          if (jlen == 0) refuse("truncated switch");
          int32_t target;
          switch (p_[jq]) {
            case OP_JUMPNEAR: target = int32_t(jq) + s8(p_ + jq + 1); break;
            case OP_JUMP: target = int32_t(jq) + s16(p_ + jq + 1); break;
            case OP_JUMPFAR: target = int32_t(jq) + s24(p_ + jq + 1); break;
            default: refuse("switch case without jump");
          }
          // The 0 is overwritten in linkJumps() with the switch's number. The key below is parked
          // in the constant pool and remembered by index until linkJumps() copies it into the
          // final case list.
          in.c = 0;
          sw.cases.push_back({out.consts.size(), target});
          out.consts.push_back(std::move(key));
          q = jq + jlen;
        }
        sw.after = q;
        switches_.push_back(std::move(sw));
        next = q;  // the case table is data, not code
        break;
      }
      // ---- codeblocks
      case OP_PUSHBLOCKSHORT: case OP_PUSHBLOCK: case OP_PUSHBLOCKLARGE: {
        if (nesting_ >= kMaxBlockNesting) refuse("codeblocks nested too deep");
        size_t total, hdr;
        auto proto = std::make_unique<BlockProto>();
        // The short form has neither parameters nor captures. In the others the parameter count is
        // followed by the capture count and the outer local numbers. The total counts from the
        // opcode, so a short block of total 5 has a body of 3 bytes.
        if (c[0] == OP_PUSHBLOCKSHORT) { total = c[1]; hdr = 2; }
        else {
          const bool large = c[0] == OP_PUSHBLOCKLARGE;
          total = large ? rd24(c + 1) : rd16(c + 1);
          const uint8_t* q = c + (large ? 4 : 3);
          proto->params = int(rd16(q));
          const uint32_t nrefs = rd16(q + 2);
          hdr = len;
          for (uint32_t i = 0; i < nrefs; ++i) {
            const int32_t n = s16(q + 4 + 2 * i);
            // A capture is checked in the enclosing body's space, where it may itself be negative:
            // that is how an inner block takes over a local its outer block captured.
            local(space, n);
            proto->captures.push_back(static_cast<int16_t>(n));
          }
        }
        // At least one body byte is needed, and the block has to end inside the enclosing body; a
        // total below hdr would make the unsigned body size wrap around.
        if (total < hdr + 1 || total > size_ - pos) refuse("bad codeblock size");
        Decoder inner(c + hdr, total - hdr, limits_, true, nesting_ + 1);
        // Inside the block, parameters count upwards and captures downwards: one parameter and two
        // captures make 1, -1 and -2 valid.
        LocalSpace bs{proto->params, int(proto->captures.size())};
        proto->code.params = proto->params;
        inner.run(proto->code, bs);
        in.op = OP_PUSHBLOCK;
        in.c = int64_t(out.blocks.size());
        out.blocks.push_back(std::move(proto));
        next = pos + total;
        break;
      }
      // ---- no operands
      case OP_AND: case OP_OR: case OP_NOT: case OP_NEGATE: case OP_ARRAYPUSH: case OP_ARRAYPOP:
      case OP_EQUAL: case OP_EXACTLYEQUAL: case OP_NOTEQUAL: case OP_LESS: case OP_LESSEQUAL:
      case OP_GREATER: case OP_GREATEREQUAL: case OP_PLUS: case OP_MINUS: case OP_MULT: case OP_DIVIDE:
      case OP_MODULUS: case OP_POWER: case OP_INSTRING: case OP_ENDBLOCK: case OP_ENDPROC: case OP_FORTEST:
      case OP_INC: case OP_DEC: case OP_DUPLICATE: case OP_POP: case OP_RETVALUE: case OP_SEQRECOVER:
      case OP_ALWAYSEND: case OP_SEQBLOCK: case OP_ENUMNEXT: case OP_ENUMPREV: case OP_ENUMEND:
      case OP_PLUSEQPOP: case OP_MINUSEQPOP: case OP_MULTEQPOP: case OP_DIVEQPOP: case OP_MODEQPOP:
      case OP_EXPEQPOP: case OP_PLUSEQ: case OP_MINUSEQ: case OP_MULTEQ: case OP_DIVEQ: case OP_MODEQ:
      case OP_EXPEQ: case OP_INCEQPOP: case OP_DECEQPOP: case OP_INCEQ: case OP_DECEQ: case OP_DUPLUNREF:
      case OP_PUSHUNREF: case OP_ARRAYPUSHREF: case OP_MACROTEXT: case OP_PUSHALIAS: case OP_POPALIAS:
      case OP_SWAPALIAS: case OP_FUNCPTR: case OP_PUSHSELF: case OP_PUSHVPARAMS: case OP_PUSHAPARAMS:
      case OP_MACROPUSHINDEX: case OP_WITHOBJECTSTART: case OP_WITHOBJECTEND: case OP_PUSHOVARREF:
        break;
      case OP_MACROPUSH: case OP_MACROPOP: case OP_MACROPUSHLIST: case OP_MACROPUSHPARE:
      case OP_MACROPUSHALIASED: case OP_MACROPOPALIASED:
        in.b = c[1];
        break;
      case OP_MACROSYMBOL: case OP_MACROPUSHREF: break;
      default:
        refuse(std::string("unsupported opcode ") + std::string(opName(c[0])));
    }
    pendingOffsets.push_back(pos);
    if (keep) {
      // A dropped record waits for the next kept instruction: with a line record at byte 0 and
      // PUSHNIL at byte 3, both offsets map to instruction 0, so a jump to the line record runs
      // the PUSHNIL.
      for (size_t off : pendingOffsets) offsetToInsn_[off] = int32_t(out.insns.size());
      pendingOffsets.clear();
      out.insns.push_back(in);
    }
    pos = next;
  }
  if (pos != size_) refuse("instruction runs past the end");
  for (size_t off : pendingOffsets) offsetToInsn_[off] = int32_t(out.insns.size());  // falls off: refused below
}

void Decoder::linkJumps(Code& out) {
  auto target = [&](int32_t byteTarget) -> int32_t {
    // Three kinds of target fail: outside the body, at a byte that starts no instruction, and at
    // trailing dropped records, whose index equals the instruction count.
    if (byteTarget < 0 || size_t(byteTarget) >= size_) refuse("jump outside the function");
    const int32_t t = offsetToInsn_[size_t(byteTarget)];
    if (t < 0 || size_t(t) >= out.insns.size()) refuse("jump into an instruction");
    return t;
  };
  for (auto [insn, byteTarget] : jumps_) out.insns[insn].a = target(byteTarget);
  for (auto& sw : switches_) {
    std::vector<SwitchCase> cases;
    for (auto [konst, byteTarget] : sw.cases) cases.push_back({out.consts[konst], target(byteTarget)});
    Insn& in = out.insns[sw.insn];
    in.c = int64_t(out.switches.size());
    // Where control goes when no case matches. A table that ends the body leaves no such place, so
    // -1 leads to the refusal.
    in.a = sw.after < size_ ? target(int32_t(sw.after)) : -1;
    if (in.a < 0) refuse("switch at the end of the function");
    out.switches.push_back(std::move(cases));
  }
}

// Abstract interpretation over the instructions: every path reaches each instruction with the
// same stack depth, never pops below the frame, never exceeds kMaxDepth and never runs off the
// end. Small integer constants are tracked so that the argument counts of macro calls are known.
void Decoder::verifyStack(Code& out) {
  const size_t n = out.insns.size();
  if (n == 0) refuse("empty body");
  // Holds the stack on arrival at each instruction, one value per slot: a known small constant or
  // kUnknown. Only reached instructions get a state, and the work list holds those still to be
  // simulated.
  std::vector<std::vector<int32_t>> entry(n);
  std::vector<bool> seen(n, false);
  std::vector<size_t> work{0};
  seen[0] = true;
  int maxDepth = 0;
  auto flow = [&](size_t to, const std::vector<int32_t>& st) {
    if (to >= n) refuse("execution runs off the end");
    if (!seen[to]) {
      seen[to] = true;
      entry[to] = st;
      work.push_back(to);
      return;
    }
    auto& e = entry[to];
    // Merges a further path into the recorded state. Stacks 4, 2 and 4, 3 become 4, unknown, and
    // the instruction is simulated again because a count it relied on may be lost. A slot changes
    // at most once, from known to unknown, so the loop ends.
    if (e.size() != st.size()) refuse("stack depth differs where paths meet");
    bool changed = false;
    for (size_t i = 0; i < e.size(); ++i)
      if (e[i] != st[i] && e[i] != kUnknown) { e[i] = kUnknown; changed = true; }
    if (changed) work.push_back(to);
  };
  while (!work.empty()) {
    const size_t i = work.back();
    work.pop_back();
    std::vector<int32_t> st = entry[i];
    const Insn& in = out.insns[i];
    auto pop = [&](size_t k) {
      if (st.size() < k) refuse("stack underflow at " + std::string(opName(in.op)) + " #" + std::to_string(i));
      st.resize(st.size() - k);
    };
    auto push = [&](size_t k, int32_t v = kUnknown) { st.insert(st.end(), k, v); };
    // Argument sets of macro calls: each set ends with its item count.
    auto popSets = [&](int sets) {
      // Works from the top down: x, y, 2 loses the 2 and then two entries, which exposes the next
      // set's count. An unknown count is refused because the depth after the call could not be
      // computed.
      for (int s = 0; s < sets; ++s) {
        if (st.empty() || st.back() < 0) refuse("unknown macro argument count");
        const int32_t count = st.back();
        pop(1);
        pop(size_t(count));
      }
    };
    bool fallthrough = true;
    // The cases model depth and known constants, popping before pushing so that missing operands
    // are found even when the net change is zero.
    switch (in.op) {
      case OP_FRAME: case OP_LOCALINC: case OP_LOCALDEC: case OP_LOCALADDINT: case OP_PARAMETER:
      case OP_ALWAYSBEGIN: case OP_ALWAYSEND: case OP_ENUMEND:
        break;
      case OP_SEQBLOCK:
        if (st.empty()) refuse("stack underflow at SEQBLOCK");
        break;
      case OP_PUSHNIL: case OP_TRUE: case OP_FALSE: case OP_PUSHDOUBLE: case OP_PUSHDATE:
      case OP_PUSHTIMESTAMP: case OP_PUSHSTR: case OP_PUSHLOCAL: case OP_PUSHLOCALREF:
      case OP_PUSHSTATIC: case OP_PUSHSTATICREF: case OP_PUSHMEMVAR: case OP_PUSHMEMVARREF:
      case OP_PUSHFIELD: case OP_PUSHVARIABLE: case OP_PUSHBLOCK: case OP_LOCALINCPUSH:
      case OP_PUSHSELF: case OP_PUSHALIAS: case OP_MESSAGE: case OP_PUSHSYM: case OP_SEQRECOVER:
      case OP_ENUMNEXT: case OP_ENUMPREV:
        push(1);
        break;
      case OP_PUSHLONGLONG:
        // Only values that could be a count are tracked; the stack could never satisfy one above
        // kMaxDepth, and the limit keeps the cast to int32_t exact.
        push(1, in.c >= 0 && in.c <= kMaxDepth ? int32_t(in.c) : kUnknown);
        break;
      case OP_PUSHFUNCSYM: push(2); break;
      case OP_POP: case OP_POPLOCAL: case OP_POPSTATIC: case OP_POPMEMVAR: case OP_POPVARIABLE:
      case OP_POPFIELD: case OP_POPALIAS: case OP_INCEQPOP: case OP_DECEQPOP:
        pop(1);
        break;
      case OP_RETVALUE: pop(1); break;
      case OP_AND: case OP_OR: case OP_EQUAL: case OP_EXACTLYEQUAL: case OP_NOTEQUAL: case OP_LESS:
      case OP_LESSEQUAL: case OP_GREATER: case OP_GREATEREQUAL: case OP_PLUS: case OP_MINUS:
      case OP_MULT: case OP_DIVIDE: case OP_MODULUS: case OP_POWER: case OP_INSTRING: case OP_ARRAYPUSH:
      case OP_PLUSEQ: case OP_MINUSEQ: case OP_MULTEQ: case OP_DIVEQ: case OP_MODEQ: case OP_EXPEQ:
      case OP_ARRAYPUSHREF: case OP_PUSHALIASEDFIELD: case OP_PUSHALIASEDVAR:
        pop(in.op == OP_PUSHALIASEDFIELD || in.op == OP_PUSHALIASEDVAR ? 1 : 2);
        push(1);
        break;
      case OP_PLUSEQPOP: case OP_MINUSEQPOP: case OP_MULTEQPOP: case OP_DIVEQPOP: case OP_MODEQPOP:
      case OP_EXPEQPOP: case OP_POPALIASEDFIELD: case OP_POPALIASEDVAR: case OP_MACROPOP:
        pop(2);
        break;
      case OP_ARRAYPOP: pop(3); break;
      case OP_NOT: case OP_NEGATE: case OP_INC: case OP_DEC: case OP_INCEQ: case OP_DECEQ: case OP_FUNCPTR:
      case OP_MACROPUSH: case OP_MACROTEXT: case OP_MACROPUSHPARE: case OP_MACROSYMBOL: case OP_MACROPUSHREF:
        pop(1);
        push(1);
        break;
      case OP_SWAPALIAS: pop(2); push(1); break;
      case OP_DUPLICATE: case OP_DUPLUNREF: case OP_PUSHUNREF: pop(1); push(2); break;
      case OP_FORTEST: pop(3); push(1); break;
      // The list stays packed in one entry with the known count 1 on top, so popSets() removes
      // exactly these two.
      case OP_MACROPUSHLIST: pop(1); push(1); push(1, 1); break;
      // The variadic parameters and an expanded array travel as one packed item and a count of
      // 1 that marks it; the call that consumes the set unpacks them.
      case OP_PUSHVPARAMS: push(1); push(1, 1); break;
      case OP_PUSHAPARAMS: pop(1); push(1); push(1, 1); break;
      case OP_MACROPUSHINDEX: {
        // array, index 1..n, n  ->  array (indexed by all but the last), index n
        if (st.empty() || st.back() < 0) refuse("unknown macro index count");
        const int32_t count = st.back();
        pop(1);
        // With array, i, j, 2 on the stack, the count and both indices go and one entry comes
        // back, leaving the array and its last index.
        if (count > 0) { pop(size_t(count)); push(1); }
        else push(1);
        if (st.size() < 2) refuse("stack underflow at MACROPUSHINDEX");
        break;
      }
      case OP_MACROPUSHALIASED: pop(2); push(1); break;
      case OP_MACROPOPALIASED: pop(3); break;
      case OP_WITHOBJECTSTART:
        if (st.empty()) refuse("stack underflow at WITHOBJECTSTART");
        push(1);
        break;
      case OP_WITHOBJECTMESSAGE:
        if (in.a != 0xFFFF) push(1);
        else if (st.empty()) refuse("stack underflow at WITHOBJECTMESSAGE");
        push(1);
        break;
      case OP_WITHOBJECTEND: pop(2); break;
      case OP_PUSHOVARREF: pop(2); push(1); break;
      // With 3 arguments a call takes 5 entries and leaves 1, its result; DO takes as many and
      // leaves none.
      case OP_FUNCTION: case OP_SEND: pop(size_t(in.a) + 2); push(1); break;
      case OP_MACROSEND: popSets(in.a); pop(2); push(1); break;
      case OP_DO: pop(size_t(in.a) + 2); break;
      case OP_MACROFUNC: case OP_MACRODO:
        popSets(in.a);
        pop(2);
        if (in.op == OP_MACROFUNC) push(1);
        break;
      case OP_MACROARRAYGEN: popSets(in.a); push(1); break;
      case OP_ARRAYGEN: case OP_ARRAYDIM: pop(size_t(in.a)); push(1); break;
      case OP_HASHGEN: pop(2 * size_t(in.a)); push(1); break;
      // Two entries per enumeration variable are replaced by a single one; ENUMNEXT and ENUMPREV
      // push on top of it, and ENUMEND does not remove it.
      case OP_ENUMSTART: pop(2 * size_t(in.a)); push(1); break;
      case OP_SWAP:
        if (st.size() < size_t(in.a) + 2) refuse("stack underflow at SWAP");
        std::fill(st.end() - (in.a + 2), st.end(), kUnknown);
        break;
      case OP_JUMP: fallthrough = false; flow(size_t(in.a), st); break;
      case OP_JUMPFALSE: case OP_JUMPTRUE: pop(1); flow(size_t(in.a), st); break;
      // Both the next instruction and the target inherit the depth found here, so the code at the
      // target counts on the stack as it was when the sequence began.
      case OP_SEQBEGIN: case OP_SEQALWAYS: flow(size_t(in.a), st); break;
      case OP_SEQEND: fallthrough = false; flow(size_t(in.a), st); break;
      case OP_SWITCH:
        pop(1);
        fallthrough = false;
        for (const SwitchCase& sc : out.switches[size_t(in.c)]) flow(size_t(sc.target), st);
        flow(size_t(in.a), st);
        break;
      // ENDPROC accepts any depth, while ENDBLOCK needs the block's value on top; neither passes
      // control on.
      case OP_ENDPROC:
        if (isBlock_) refuse("ENDPROC inside a codeblock");
        fallthrough = false;
        break;
      case OP_ENDBLOCK:
        if (!isBlock_) refuse("ENDBLOCK outside a codeblock");
        pop(1);
        fallthrough = false;
        break;
      default:
        refuse(std::string("unverifiable opcode ") + std::string(opName(in.op)));
    }
    if (int(st.size()) > kMaxDepth) refuse("stack too deep");
    maxDepth = std::max(maxDepth, int(st.size()));
    // After the last instruction i + 1 equals n, which flow() refuses, so a reachable end has to
    // be an instruction that does not fall through.
    if (fallthrough) flow(i + 1, st);
  }
  out.maxDepth = maxDepth + 1;  // one spare slot for operations that build their result in place
}

}  // namespace

// Starts a whole function: not a block, nesting 0, and no locals until its frame declares them.
// Codeblocks come out inside the returned Code, and a refused body throws.
Code decodeFunction(std::string_view pcode, size_t symbolCount, int staticCount) {
  Code code;
  Decoder d(reinterpret_cast<const uint8_t*>(pcode.data()), pcode.size(), Limits{symbolCount, staticCount}, false, 0);
  d.run(code, LocalSpace{});
  return code;
}

}  // namespace orva::vm
