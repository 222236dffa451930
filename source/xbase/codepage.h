// Codepages of the reference runtime: byte <-> Unicode, upper and lower case, character
// classes, translation between codepages, and the collation used for character comparisons
// and index keys.
//
// The 16 codepages with fixtures (EN RU866 RU1251 PLWIN PL852 HUWIN ELWIN ESWIN SVWIN PTISO
// IT850 UA866 UAKOI8 RUKOI8 SL852 HR852) use tables generated from the reference runtime's own
// data; HU852 HUISO IT437 PT850 SLISO SLWIN SV850 UA1251 are derived (see
// gen/gen_codepages.py) and not fixture-verified. UTF8 works on UTF-8 text.
//
// Thread-safety: codepages are immutable; activeCodepage() reads the calling thread's setting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orva::xbase {

struct CodepageData;

class Codepage {
 public:
  explicit Codepage(const CodepageData* data) noexcept : d_(data) {}

  std::string_view id() const noexcept;
  std::string_view description() const noexcept;
  bool isUtf8() const noexcept { return d_ == nullptr; }
  // True when the tables come from the reference runtime's fixture.
  bool fixtureVerified() const noexcept;
  // Plain byte order (no collation table).
  bool binarySort() const noexcept;
  // Accented-letter mode: 0 none, 1 EQUAL (accented = plain), 2 INTERLEAVED (accent table).
  int accentMode() const noexcept;

  // Single-byte tables (identity / false for the UTF8 codepage beyond ASCII).
  uint8_t upper(uint8_t c) const noexcept;
  uint8_t lower(uint8_t c) const noexcept;
  bool isAlpha(uint8_t c) const noexcept;
  bool isUpper(uint8_t c) const noexcept;
  bool isLower(uint8_t c) const noexcept;
  bool isDigit(uint8_t c) const noexcept { return c >= '0' && c <= '9'; }
  char32_t toUnicode(uint8_t c) const noexcept;
  // The byte of a code point; -1 when the codepage has none.
  int fromUnicode(char32_t u) const noexcept;
  // Collation weights of a byte: primary class and rank (number of one-byte strings sorting
  // before it).
  uint8_t primary(uint8_t c) const noexcept;
  uint8_t rank(uint8_t c) const noexcept;

  // String case conversion (UTF-8 aware for UTF8; may change the length there).
  std::string toUpper(std::string_view s) const;
  std::string toLower(std::string_view s) const;
  // In place for single-byte codepages (and ASCII in UTF8); returns false when the UTF8
  // conversion would change the length (use toUpper then).
  bool upperInPlace(char* s, size_t n) const noexcept;
  bool lowerInPlace(char* s, size_t n) const noexcept;
  // Character class of the first character of `s` (ISALPHA() ...).
  bool firstIsAlpha(std::string_view s) const noexcept;
  bool firstIsUpper(std::string_view s) const noexcept;
  bool firstIsLower(std::string_view s) const noexcept;

  // The runtime's string compare under this codepage (hb_cdpcmp): <0, 0, >0. `exact`: lengths
  // must match too; otherwise a string equals any longer string it is a prefix of when the
  // longer one is the first argument ("abc" = "ab"). No trailing-blank trimming here.
  int compare(std::string_view a, std::string_view b, bool exact) const noexcept;

 private:
  const CodepageData* d_;
};

// nullptr for identifiers the server does not know (case-insensitive).
const Codepage* findCodepage(std::string_view id) noexcept;
const Codepage& codepageEN() noexcept;
const Codepage& codepageUTF8() noexcept;
// Every identifier known, sorted.
std::vector<std::string_view> codepageIds();
// The codepage named by the calling thread's settings (EN when the identifier is unknown).
const Codepage& activeCodepage() noexcept;

// HB_TRANSLATE(): text from one codepage to another via Unicode. Bytes without a counterpart
// stay unchanged between single-byte codepages and become '?' when leaving UTF8.
std::string translate(std::string_view s, const Codepage& from, const Codepage& to);

// UTF-8 helpers: decode one code point at s[i] (advances i; invalid bytes decode as themselves)
// and append the UTF-8 form of a code point.
char32_t utf8Decode(std::string_view s, size_t& i) noexcept;
void utf8Append(std::string& out, char32_t u);
// Number of code points (HB_UTF8LEN).
size_t utf8Length(std::string_view s) noexcept;

}  // namespace orva::xbase
