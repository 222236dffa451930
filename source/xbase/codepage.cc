/*
 * Changes case, classifies, compares and translates text according to a codepage. Single-byte
 * codepages answer from 256-entry tables, while a Codepage without table data stands for UTF-8 and
 * works on decoded characters or plain ASCII rules. The registry is built on first use and keeps
 * the Codepage objects for the life of the program, so look-ups can hand out pointers to them.
 * activeCodepage remembers the thread's last look-up until the setting changes, and translate goes
 * from one codepage to another by way of Unicode.
 */
#include "xbase/codepage.h"

#include <algorithm>
#include <cstring>

#include "xbase/settings.h"

namespace orva::xbase {

// The arrays are indexed by the byte itself. `primary` is the main sort weight and `rank` settles
// ties between bytes of equal weight, which compare uses only when acsort is 2; `binary` makes it
// compare raw bytes instead.
struct CodepageData {
  const char* id;
  const char* description;
  bool verified;
  bool binary;
  int acsort;
  uint8_t upper[256];
  uint8_t lower[256];
  uint8_t flags[256];
  uint16_t unicode[256];
  uint8_t primary[256];
  uint8_t rank[256];
};

namespace {

// One character's case forms and class flags. The rows have to be in ascending order of `cp`,
// because utf8Info finds them by binary search.
struct Utf8Char {
  uint32_t cp;
  uint32_t upper;
  uint32_t lower;
  uint8_t flags;
};

#include "xbase/codepage_tables.inc"

// Bit values of the `flags` fields in both the codepage and the UTF-8 tables, so they have to
// agree with the included data.
constexpr uint8_t kAlpha = 1, kUpperF = 2, kLowerF = 4;
constexpr size_t kCount = sizeof kCodepageData / sizeof kCodepageData[0];

struct Registry {
  // Must not grow once the registry is built: `en` and the pointers given out by findCodepage
  // refer to its elements.
  std::vector<Codepage> pages;
  Codepage utf8{nullptr};
  const Codepage* en = nullptr;
  // Reverse Unicode maps, per codepage: sorted (code point, byte).
  std::vector<std::vector<std::pair<char32_t, uint8_t>>> reverse;
  Registry() {
    pages.reserve(kCount);
    for (size_t i = 0; i < kCount; ++i) {
      pages.emplace_back(&kCodepageData[i]);
      std::vector<std::pair<char32_t, uint8_t>> r;
      // Bytes go in from 255 down, and the stable sort by code point keeps that order among
      // equals. If bytes 0x20 and 0xFF both mean U+0020, 0xFF stays first, and fromUnicode, which
      // takes the first match, returns 0xFF. Sorting whole pairs would turn this round.
      for (int b = 255; b >= 0; --b) r.emplace_back(kCodepageData[i].unicode[b], static_cast<uint8_t>(b));
      std::stable_sort(r.begin(), r.end(), [](auto& x, auto& y) { return x.first < y.first; });
      reverse.push_back(std::move(r));
    }
    // Done after the pages are all in place. codepageEN dereferences the result without a test, so
    // the tables have to hold an entry with the id "EN".
    for (const Codepage& p : pages)
      if (p.id() == "EN") en = &p;
  }
  // Valid only for a pointer into kCodepageData. The position there is also the position in
  // `pages` and `reverse`, which are filled in the same order.
  size_t indexOf(const CodepageData* d) const { return static_cast<size_t>(d - kCodepageData); }
};

const Registry& registry() {
  // The language guarantees that a local static is initialized once even if several threads arrive
  // together; after that the registry is only read.
  static const Registry r;
  return r;
}

const Utf8Char* utf8Info(char32_t cp) noexcept {
  const Utf8Char* begin = kUtf8Chars;
  const Utf8Char* end = kUtf8Chars + sizeof kUtf8Chars / sizeof kUtf8Chars[0];
  const Utf8Char* it = std::lower_bound(begin, end, cp, [](const Utf8Char& c, char32_t v) { return c.cp < v; });
  return (it != end && it->cp == cp) ? it : nullptr;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// ---- UTF-8 ------------------------------------------------------------------------------------

char32_t utf8Decode(std::string_view s, size_t& i) noexcept {
  // The byte at i is read without a check, so the caller has to ensure i < s.size(). Continuation
  // bytes are checked against the end.
  const auto c = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  if (c < 0x80) { ++i; return c; }
  if ((c & 0xE0) == 0xC0 && cont(i + 1)) {
    // The lead byte gives 5 bits and the next one 6: C3 A9 becomes (3 << 6) | 0x29 = 0xE9.
    char32_t u = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    i += 2;
    return u;
  }
  if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
    char32_t u = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    i += 3;
    return u;
  }
  if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    char32_t u = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
    i += 4;
    return u;
  }
  // A stray or cut-off byte is returned as its own value and skipped alone. i therefore moves
  // forward on each call, which the loops over a string need in order to end.
  ++i;
  return c;
}

// Picks the shortest form for the value and spreads its bits in groups of 6 from the right: 0x20AC
// is split into 2, 2 and 0x2C and written as E2 82 AC.
void utf8Append(std::string& out, char32_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (u >> 18)));
    out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

size_t utf8Length(std::string_view s) noexcept {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    utf8Decode(s, i);
    ++n;
  }
  return n;
}

// ---- Codepage -----------------------------------------------------------------------------------

std::string_view Codepage::id() const noexcept { return d_ ? d_->id : "UTF8"; }
std::string_view Codepage::description() const noexcept { return d_ ? d_->description : "UTF-8"; }
bool Codepage::fixtureVerified() const noexcept { return d_ ? d_->verified : true; }
bool Codepage::binarySort() const noexcept { return d_ ? d_->binary : true; }
int Codepage::accentMode() const noexcept { return d_ ? d_->acsort : 0; }

// Without a table only ASCII letters change. A byte from 0x80 up is just a piece of a UTF-8
// sequence and has no case by itself.
uint8_t Codepage::upper(uint8_t c) const noexcept {
  if (d_) return d_->upper[c];
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}
uint8_t Codepage::lower(uint8_t c) const noexcept {
  if (d_) return d_->lower[c];
  return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c;
}
bool Codepage::isAlpha(uint8_t c) const noexcept {
  if (d_) return d_->flags[c] & kAlpha;
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool Codepage::isUpper(uint8_t c) const noexcept {
  if (d_) return d_->flags[c] & kUpperF;
  return c >= 'A' && c <= 'Z';
}
bool Codepage::isLower(uint8_t c) const noexcept {
  if (d_) return d_->flags[c] & kLowerF;
  return c >= 'a' && c <= 'z';
}
char32_t Codepage::toUnicode(uint8_t c) const noexcept { return d_ ? d_->unicode[c] : c; }

int Codepage::fromUnicode(char32_t u) const noexcept {
  // In UTF-8 only code points below 0x80 fit in one byte; -1 tells the caller that there is no
  // single-byte form.
  if (!d_) return u < 0x80 ? static_cast<int>(u) : -1;
  const auto& r = registry().reverse[registry().indexOf(d_)];
  auto it = std::lower_bound(r.begin(), r.end(), u, [](const auto& p, char32_t v) { return p.first < v; });
  return (it != r.end() && it->first == u) ? it->second : -1;
}

uint8_t Codepage::primary(uint8_t c) const noexcept { return d_ ? d_->primary[c] : c; }
uint8_t Codepage::rank(uint8_t c) const noexcept { return d_ ? d_->rank[c] : c; }

bool Codepage::upperInPlace(char* s, size_t n) const noexcept {
  if (d_) {
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(d_->upper[static_cast<uint8_t>(s[i])]);
    return true;
  }
  // The whole buffer is checked before the first write, so a false return leaves it unchanged.
  // Other case forms may need a different number of bytes and can't be written in place; toUpper
  // then builds a new string.
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  for (size_t i = 0; i < n; ++i)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 32);
  return true;
}

bool Codepage::lowerInPlace(char* s, size_t n) const noexcept {
  if (d_) {
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(d_->lower[static_cast<uint8_t>(s[i])]);
    return true;
  }
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  for (size_t i = 0; i < n; ++i)
    if (s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] + 32);
  return true;
}

std::string Codepage::toUpper(std::string_view s) const {
  std::string out(s);
  if (upperInPlace(out.data(), out.size())) return out;
  out.clear();
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t u = utf8Decode(s, i);
    const Utf8Char* info = utf8Info(u);
    // A character without a different upper form is copied from its source bytes and not encoded
    // again, which keeps a malformed byte from growing into a two-byte sequence when it has no
    // mapping.
    if (info && info->upper != u) utf8Append(out, info->upper);
    else out.append(s.substr(start, i - start));
  }
  return out;
}

std::string Codepage::toLower(std::string_view s) const {
  std::string out(s);
  if (lowerInPlace(out.data(), out.size())) return out;
  out.clear();
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t u = utf8Decode(s, i);
    const Utf8Char* info = utf8Info(u);
    if (info && info->lower != u) utf8Append(out, info->lower);
    else out.append(s.substr(start, i - start));
  }
  return out;
}

namespace {
// With table data the first byte decides. In UTF-8 the first character is decoded: ASCII goes to
// the same byte test, anything higher to the flags of the UTF-8 table, where an unlisted character
// belongs to no class. Empty text is in no class either.
template <typename F>
bool firstClass(const Codepage& cp, std::string_view s, const CodepageData* d, F bytePred, uint8_t flag) {
  if (s.empty()) return false;
  if (d) return bytePred(static_cast<uint8_t>(s[0]));
  size_t i = 0;
  const char32_t u = utf8Decode(s, i);
  if (u < 0x80) return bytePred(static_cast<uint8_t>(u));
  const Utf8Char* info = utf8Info(u);
  (void)cp;
  return info && (info->flags & flag);
}
}  // namespace

bool Codepage::firstIsAlpha(std::string_view s) const noexcept {
  return firstClass(*this, s, d_, [this](uint8_t c) { return isAlpha(c); }, kAlpha);
}
bool Codepage::firstIsUpper(std::string_view s) const noexcept {
  return firstClass(*this, s, d_, [this](uint8_t c) { return isUpper(c); }, kUpperF);
}
bool Codepage::firstIsLower(std::string_view s) const noexcept {
  return firstClass(*this, s, d_, [this](uint8_t c) { return isLower(c); }, kLowerF);
}

int Codepage::compare(std::string_view a, std::string_view b, bool exact) const noexcept {
  const size_t n = std::min(a.size(), b.size());
  int ret = 0;
  if (!d_ || d_->binary) {
    if (n) {
      // memcmp orders bytes as unsigned but promises only the sign of its result, hence the
      // reduction to -1 or 1.
      const int c = std::memcmp(a.data(), b.data(), n);
      if (c) ret = c < 0 ? -1 : 1;
    }
  } else {
    int acc = 0;
    const bool useAcc = d_->acsort == 2;
    for (size_t i = 0; i < n; ++i) {
      const auto x = static_cast<uint8_t>(a[i]);
      const auto y = static_cast<uint8_t>(b[i]);
      if (x == y) continue;
      const int n1 = d_->primary[x], n2 = d_->primary[y];
      if (n1 != n2) {
        ret = n1 < n2 ? -1 : 1;
        break;
      }
      // Only the first rank difference is kept, and the loop goes on because a primary difference
      // further right outweighs it. Ranks count only if the comparison is exact or the lengths are
      // equal.
      if (acc == 0 && useAcc && (exact || a.size() == b.size()) && d_->rank[x] != d_->rank[y])
        acc = d_->rank[x] < d_->rank[y] ? -1 : 1;
    }
    // Applied before the lengths are looked at, so in an exact comparison a rank difference
    // decides even between texts of unequal length.
    if (!ret) ret = acc;
  }
  // The common part is equal here. A shorter `a` is less in both modes, but a longer one is
  // greater only if exact: "ABC" against "AB" gives 1 when exact and 0 otherwise, while "AB"
  // against "ABC" gives -1 either way.
  if (!ret) {
    if (b.size() > a.size()) ret = -1;
    else if (exact && b.size() < a.size()) ret = 1;
  }
  return ret;
}

// ---- look-up ------------------------------------------------------------------------------------

const Codepage* findCodepage(std::string_view id) noexcept {
  const Registry& r = registry();
  // UTF8 isn't among the table pages and needs its own test. An unknown id gives null.
  if (equalsNoCase(id, "UTF8")) return &r.utf8;
  for (const Codepage& p : r.pages)
    if (equalsNoCase(p.id(), id)) return &p;
  return nullptr;
}

const Codepage& codepageEN() noexcept { return *registry().en; }
const Codepage& codepageUTF8() noexcept { return registry().utf8; }

std::vector<std::string_view> codepageIds() {
  std::vector<std::string_view> ids;
  for (const Codepage& p : registry().pages) ids.push_back(p.id());
  ids.push_back("UTF8");
  std::sort(ids.begin(), ids.end());
  return ids;
}

const Codepage& activeCodepage() noexcept {
  struct Cache {
    std::string id;
    const Codepage* cp = nullptr;
  };
  thread_local Cache cache;
  const std::string& want = threadSettings().codepage;
  // The null test covers the first call, when an empty setting would equal the empty cached id.
  if (!cache.cp || cache.id != want) {
    const Codepage* cp = findCodepage(want);
    // An unknown name falls back to EN. It is cached under the name asked for, so the failed
    // search isn't repeated on each call.
    cache.cp = cp ? cp : &codepageEN();
    cache.id = want;
  }
  return *cache.cp;
}

std::string translate(std::string_view s, const Codepage& from, const Codepage& to) {
  // The same codepage returns the text byte for byte, malformed sequences included. It also means
  // that at most one side is UTF-8 below.
  if (&from == &to || from.id() == to.id()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  if (from.isUtf8()) {
    for (size_t i = 0; i < s.size();) {
      const char32_t u = utf8Decode(s, i);
      const int b = to.fromUnicode(u);
      // Each decoded character yields one byte, so the result may be shorter than the input; a
      // character the target lacks becomes '?'.
      out.push_back(b >= 0 ? static_cast<char>(b) : '?');
    }
    return out;
  }
  for (unsigned char c : s) {
    const char32_t u = from.toUnicode(c);
    if (to.isUtf8()) {
      utf8Append(out, u);
    } else {
      const int b = to.fromUnicode(u);
      // Between two single-byte codepages, a character the target lacks keeps its original byte,
      // so length and positions stay the same.
      out.push_back(static_cast<char>(b >= 0 ? b : c));
    }
  }
  return out;
}

}  // namespace orva::xbase
