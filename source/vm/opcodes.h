// The pcode instruction set of portable function modules: opcode numbers (in the compiler's
// order), names and encoded lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orva::vm {

// X(name, length): length is the whole encoded instruction in bytes, 0 when it varies.
#define ORVA_VM_OPCODES \
  X(AND, 1) \
  X(ARRAYPUSH, 1) \
  X(ARRAYPOP, 1) \
  X(ARRAYDIM, 3) \
  X(ARRAYGEN, 3) \
  X(EQUAL, 1) \
  X(ENDBLOCK, 1) \
  X(ENDPROC, 1) \
  X(EXACTLYEQUAL, 1) \
  X(FALSE, 1) \
  X(FORTEST, 1) \
  X(FUNCTION, 3) \
  X(FUNCTIONSHORT, 2) \
  X(FRAME, 3) \
  X(FUNCPTR, 1) \
  X(GREATER, 1) \
  X(GREATEREQUAL, 1) \
  X(DEC, 1) \
  X(DIVIDE, 1) \
  X(DO, 3) \
  X(DOSHORT, 2) \
  X(DUPLICATE, 1) \
  X(PUSHTIMESTAMP, 9) \
  X(INC, 1) \
  X(INSTRING, 1) \
  X(JUMPNEAR, 2) \
  X(JUMP, 3) \
  X(JUMPFAR, 4) \
  X(JUMPFALSENEAR, 2) \
  X(JUMPFALSE, 3) \
  X(JUMPFALSEFAR, 4) \
  X(JUMPTRUENEAR, 2) \
  X(JUMPTRUE, 3) \
  X(JUMPTRUEFAR, 4) \
  X(LESSEQUAL, 1) \
  X(LESS, 1) \
  X(LINE, 3) \
  X(LOCALNAME, 0) \
  X(MACROPOP, 2) \
  X(MACROPOPALIASED, 2) \
  X(MACROPUSH, 2) \
  X(MACROARRAYGEN, 3) \
  X(MACROPUSHLIST, 2) \
  X(MACROPUSHINDEX, 1) \
  X(MACROPUSHPARE, 2) \
  X(MACROPUSHALIASED, 2) \
  X(MACROSYMBOL, 1) \
  X(MACROTEXT, 1) \
  X(MESSAGE, 3) \
  X(MINUS, 1) \
  X(MODULUS, 1) \
  X(MODULENAME, 0) \
  X(MMESSAGE, 3) \
  X(MPOPALIASEDFIELD, 3) \
  X(MPOPALIASEDVAR, 3) \
  X(MPOPFIELD, 3) \
  X(MPOPMEMVAR, 3) \
  X(MPUSHALIASEDFIELD, 3) \
  X(MPUSHALIASEDVAR, 3) \
  X(MPUSHBLOCK, 0) \
  X(MPUSHFIELD, 3) \
  X(MPUSHMEMVAR, 3) \
  X(MPUSHMEMVARREF, 3) \
  X(MPUSHSYM, 3) \
  X(MPUSHVARIABLE, 3) \
  X(MULT, 1) \
  X(NEGATE, 1) \
  X(NOOP, 1) \
  X(NOT, 1) \
  X(NOTEQUAL, 1) \
  X(OR, 1) \
  X(PARAMETER, 4) \
  X(PLUS, 1) \
  X(POP, 1) \
  X(POPALIAS, 1) \
  X(POPALIASEDFIELD, 3) \
  X(POPALIASEDFIELDNEAR, 2) \
  X(POPALIASEDVAR, 3) \
  X(POPFIELD, 3) \
  X(POPLOCAL, 3) \
  X(POPLOCALNEAR, 2) \
  X(POPMEMVAR, 3) \
  X(POPSTATIC, 3) \
  X(POPVARIABLE, 3) \
  X(POWER, 1) \
  X(PUSHALIAS, 1) \
  X(PUSHALIASEDFIELD, 3) \
  X(PUSHALIASEDFIELDNEAR, 2) \
  X(PUSHALIASEDVAR, 3) \
  X(PUSHBLOCK, 0) \
  X(PUSHBLOCKSHORT, 0) \
  X(PUSHFIELD, 3) \
  X(PUSHBYTE, 2) \
  X(PUSHINT, 3) \
  X(PUSHLOCAL, 3) \
  X(PUSHLOCALNEAR, 2) \
  X(PUSHLOCALREF, 3) \
  X(PUSHLONG, 5) \
  X(PUSHMEMVAR, 3) \
  X(PUSHMEMVARREF, 3) \
  X(PUSHNIL, 1) \
  X(PUSHDOUBLE, 11) \
  X(PUSHSELF, 1) \
  X(PUSHSTATIC, 3) \
  X(PUSHSTATICREF, 3) \
  X(PUSHSTR, 0) \
  X(PUSHSTRSHORT, 0) \
  X(PUSHSYM, 3) \
  X(PUSHSYMNEAR, 2) \
  X(PUSHVARIABLE, 3) \
  X(RETVALUE, 1) \
  X(SEND, 3) \
  X(SENDSHORT, 2) \
  X(SEQBEGIN, 4) \
  X(SEQEND, 4) \
  X(SEQRECOVER, 1) \
  X(SFRAME, 3) \
  X(STATICS, 5) \
  X(STATICNAME, 0) \
  X(SWAPALIAS, 1) \
  X(TRUE, 1) \
  X(ZERO, 1) \
  X(ONE, 1) \
  X(MACROFUNC, 3) \
  X(MACRODO, 3) \
  X(MPUSHSTR, 0) \
  X(LOCALNEARADDINT, 4) \
  X(MACROPUSHREF, 1) \
  X(PUSHLONGLONG, 9) \
  X(ENUMSTART, 3) \
  X(ENUMNEXT, 1) \
  X(ENUMPREV, 1) \
  X(ENUMEND, 1) \
  X(SWITCH, 3) \
  X(PUSHDATE, 5) \
  X(PLUSEQPOP, 1) \
  X(MINUSEQPOP, 1) \
  X(MULTEQPOP, 1) \
  X(DIVEQPOP, 1) \
  X(PLUSEQ, 1) \
  X(MINUSEQ, 1) \
  X(MULTEQ, 1) \
  X(DIVEQ, 1) \
  X(WITHOBJECTSTART, 1) \
  X(WITHOBJECTMESSAGE, 3) \
  X(WITHOBJECTEND, 1) \
  X(MACROSEND, 3) \
  X(PUSHOVARREF, 1) \
  X(ARRAYPUSHREF, 1) \
  X(VFRAME, 3) \
  X(LARGEFRAME, 4) \
  X(LARGEVFRAME, 4) \
  X(PUSHSTRHIDDEN, 0) \
  X(LOCALADDINT, 5) \
  X(MODEQPOP, 1) \
  X(EXPEQPOP, 1) \
  X(MODEQ, 1) \
  X(EXPEQ, 1) \
  X(DUPLUNREF, 1) \
  X(MPUSHBLOCKLARGE, 0) \
  X(MPUSHSTRLARGE, 0) \
  X(PUSHBLOCKLARGE, 0) \
  X(PUSHSTRLARGE, 0) \
  X(SWAP, 2) \
  X(PUSHVPARAMS, 1) \
  X(PUSHUNREF, 1) \
  X(SEQALWAYS, 4) \
  X(ALWAYSBEGIN, 4) \
  X(ALWAYSEND, 1) \
  X(DECEQPOP, 1) \
  X(INCEQPOP, 1) \
  X(DECEQ, 1) \
  X(INCEQ, 1) \
  X(LOCALDEC, 3) \
  X(LOCALINC, 3) \
  X(LOCALINCPUSH, 3) \
  X(PUSHFUNCSYM, 3) \
  X(HASHGEN, 3) \
  X(SEQBLOCK, 1) \
  X(THREADSTATICS, 0) \
  X(PUSHAPARAMS, 1)

// Numbers the opcodes from 0 in list order: OP_AND is 0, OP_ARRAYPUSH 1, OP_ARRAYPOP 2. These
// numbers are the first byte of the instructions in a module's pcode, so the order of the list is
// part of the file format. Inserting, removing or moving an entry renumbers those after it, and
// existing modules would then be read as different instructions. An entry with length 0 also needs
// its own case in encodedLength; without one it is reported as undecodable.
enum Op : uint8_t {
// The length is ignored here; opcodes.cc defines X in its own way to build the name and length
// tables from the same list, which keeps all three in step. Pasting with ## uses the name as
// written, so a macro called TRUE or FALSE from some other header does not change the enumerator.
#define X(name, len) OP_##name,
  ORVA_VM_OPCODES
#undef X
  OP_COUNT_
};

// One past the last opcode, so valid numbers run from 0 to kOpCount - 1 and OP_PUSHAPARAMS is the
// highest. opName and encodedLength test against it before they index their tables. OP_COUNT_ is
// itself an enumerator of a uint8_t enum, so it must fit in a byte too, which limits the list to
// 255 entries.
constexpr int kOpCount = OP_COUNT_;

// "PUSHLOCAL"; "?" for numbers outside the set.
std::string_view opName(int op) noexcept;

// Encoded length of the instruction at code[0] (code holds `avail` bytes); 0 when the opcode is
// unknown or the instruction does not fit. A codeblock's header only: its body follows inline.
size_t encodedLength(const uint8_t* code, size_t avail) noexcept;

}  // namespace orva::vm
