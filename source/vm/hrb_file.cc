/*
 * Turns the bytes of a module file into an HrbFile in one forward pass, with a cursor class doing
 * the decoding. The cursor's fixed-size reads do no bounds checks, so the parser asks for the
 * needed length before each of them. Any layout error throws with a subcode for the section that
 * failed, so a caller gets a whole result or none.
 */
#include "vm/hrb_file.h"

#include "xbase/error.h"

namespace orva::vm {

namespace {

[[noreturn]] void bad(int subCode, std::string_view what) {
  xbase::RuntimeError e(xbase::EG_CORRUPTION, subCode, "HB_HRBLOAD");
  e.description = std::string(what);
  throw e;
}

class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}
  // Subtracting from the size, rather than adding n to the position, keeps a huge n from wrapping
  // around and passing.
  bool has(size_t n) const { return d_.size() - pos_ >= n; }
  // Low byte first: the bytes 02 01 read as 0x0102, or 258.
  uint32_t u16() { uint32_t v = uint8_t(d_[pos_]) | uint32_t(uint8_t(d_[pos_ + 1])) << 8; pos_ += 2; return v; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(d_[pos_ + i]);
    pos_ += 4;
    return v;
  }
  uint8_t u8() { return uint8_t(d_[pos_++]); }
  // A NUL-terminated name; false when the data ends first.
  bool name(std::string& out) {
    const size_t nul = d_.find('\0', pos_);
    if (nul == std::string_view::npos) return false;
    out.assign(d_.substr(pos_, nul - pos_));
    pos_ = nul + 1;
    return true;
  }
  // Needs has(n) first: substr would quietly shorten the view, yet the position would still move
  // by n, past the end.
  std::string_view bytes(size_t n) { std::string_view s = d_.substr(pos_, n); pos_ += n; return s; }
  size_t remaining() const { return d_.size() - pos_; }

 private:
  std::string_view d_;
  size_t pos_ = 0;
};

}  // namespace

HrbFile parseHrb(std::string_view data) {
  Reader r(data);
  if (!r.has(6) || data.substr(0, 4) != std::string_view("\xC0HRB", 4)) bad(9995, "Not a module file");
  r.bytes(4);
  HrbFile f;
  f.version = static_cast<uint16_t>(r.u16());
  if (f.version == 0) bad(9995, "Unsupported module version");
  if (!r.has(4)) bad(9996, "No symbols");
  const uint32_t nsym = r.u32();
  if (nsym == 0 || nsym > kMaxSymbols) bad(9996, "Bad symbol count");
  // Each symbol takes at least three bytes: refuse counts the data cannot hold before reserving.
  if (nsym > r.remaining() / 3) bad(9997, "Truncated symbol table");
  f.symbols.reserve(nsym);
  for (uint32_t i = 0; i < nsym; ++i) {
    HrbSymbol s;
    if (!r.name(s.name) || !r.has(2)) bad(9997, "Truncated symbol table");
    s.scope = r.u8();
    const uint8_t link = r.u8();
    // The range is tested before the cast, so link always holds one of the named SymbolLink
    // values.
    if (link > 3) bad(9997, "Bad symbol type");
    s.link = static_cast<SymbolLink>(link);
    f.symbols.push_back(std::move(s));
  }
  if (!r.has(4)) bad(9998, "Truncated function table");
  const uint32_t nfun = r.u32();
  // A function takes at least five bytes, an empty name's NUL and a four-byte size. With 12 bytes
  // left, 12 / 5 allows 2, so a count of 3 is refused before reserve.
  if (nfun > r.remaining() / 5) bad(9998, "Truncated function table");
  f.functions.reserve(nfun);
  for (uint32_t i = 0; i < nfun; ++i) {
    HrbFunction fn;
    if (!r.name(fn.name) || !r.has(4)) bad(9998, "Truncated function table");
    const uint32_t size = r.u32();
    if (!r.has(size)) bad(9998, "Truncated function body");
    fn.pcode.assign(r.bytes(size));
    f.functions.push_back(std::move(fn));
  }
  return f;
}

}  // namespace orva::vm
