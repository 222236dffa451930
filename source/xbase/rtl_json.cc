// HB_JSONENCODE / HB_JSONDECODE: values to JSON text and back. Arrays are JSON arrays, hashes
// objects (string keys), dates their DTOS() string, NIL and anything without a JSON form null.
// Decoding gives hashes for objects (in the text's order), integers for numbers without a
// fraction or exponent, NIL for invalid text.
#include <cctype>
#include <cmath>
#include <cstring>

#include "xbase/date.h"
#include "xbase/numeric.h"
#include "xbase/rtl.h"

namespace orva::xbase {

namespace {

constexpr int kMaxJsonDepth = 256;  // deeper text is invalid (the decoder recurses)

void appendString(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  // Bytes are read as unsigned so that those from 0x80 up fail the control test and are copied
  // unchanged; no character set conversion takes place.
  for (unsigned char ch : s) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (ch < 0x20) {
          out += "\\u00";
          out.push_back(hex[ch >> 4]);
          out.push_back(hex[ch & 15]);
        } else {
          out.push_back(static_cast<char>(ch));
        }
    }
  }
  out.push_back('"');
}

// Writes a value by recursion, appending to `out`, which the caller reads when value() returns. In
// human mode newline() adds breaks and indentation; otherwise it does nothing, so both layouts
// share one path.
class Encoder {
 public:
  explicit Encoder(bool human) : human_(human) {}

  void value(const Value& v, int level) {
    // The limit ends the recursion for arrays or hashes that contain themselves; what lies deeper
    // becomes null, so the text stays well formed.
    if (level > kMaxJsonDepth) {
      out += "null";
      return;
    }
    switch (v.type()) {
      case Type::Logical: out += v.asLogical() ? "true" : "false"; return;
      case Type::Integer: out += std::to_string(v.asInteger()); return;
      case Type::Double: {
        const double d = v.asDouble();
        // JSON has no notation for infinity or NaN, so these become null.
        out += std::isfinite(d) ? numberText(v) : "null";
        return;
      }
      case Type::String: appendString(out, v.str()); return;
      case Type::Date: appendString(out, dtos(v.julian())); return;
      case Type::Timestamp: appendString(out, timestampToStr(v.julian(), v.millis())); return;
      case Type::Array: {
        const auto& items = v.arrayData()->items;
        // Empty arrays are written in one piece, without the line breaks human mode puts inside
        // the brackets.
        if (items.empty()) {
          out += "[]";
          return;
        }
        out.push_back('[');
        for (size_t i = 0; i < items.size(); ++i) {
          if (i) out.push_back(',');
          newline(level + 1);
          value(items[i], level + 1);
        }
        // The closing bracket goes back to the level of the opening one, while the elements sit
        // one level deeper.
        newline(level);
        out.push_back(']');
        return;
      }
      case Type::Hash: {
        const auto& pairs = v.hashData()->pairs();
        if (pairs.empty()) {
          out += "{}";
          return;
        }
        out.push_back('{');
        bool first = true;
        for (const auto& [key, item] : pairs) {
          // Skipped before the comma is written, and `first` changes only for pairs that are
          // output. Testing an index instead would leave a stray comma when the first key is not a
          // string.
          if (!key.isString()) continue;
          if (!first) out.push_back(',');
          first = false;
          newline(level + 1);
          appendString(out, key.str());
          out.push_back(':');
          if (human_) {
            // In human mode a non-empty container starts on its own line at the key's indentation,
            // while scalars and empty containers follow the colon after one space.
            const bool nested = (item.isArray() && !item.arrayData()->items.empty()) ||
                                (item.isHash() && item.hashData()->size() > 0);
            if (nested) newline(level + 1);
            else out.push_back(' ');
          }
          value(item, level + 1);
        }
        newline(level);
        out.push_back('}');
        return;
      }
      default: out += "null"; return;
    }
  }

  std::string out;

 private:
  void newline(int level) {
    if (!human_) return;
    out.push_back('\n');
    // Two spaces for each level, after the line break.
    out.append(static_cast<size_t>(level) * 2, ' ');
  }
  bool human_;
};

// A recursive descent parser with a single cursor, `pos_`, that moves forward through the text.
// Each method returns false on bad input, and its callers pass that straight up, so there is no
// backing up. It holds only a view, so the text must outlive the decoder.
class Decoder {
 public:
  explicit Decoder(std::string_view text) : s_(text) {}

  // False when the text is not one JSON value.
  bool document(Value& out) {
    if (!value(out, 0)) return false;
    skipSpace();
    // Whatever follows the value apart from white space makes the text invalid, so "1 2" is
    // rejected though "1" alone is fine.
    return pos_ == s_.size();
  }

 private:
  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool literal(std::string_view word) {
    // Compares a prefix only and leaves the cursor alone on a mismatch, so the next word can be
    // tried from the same place. For "truex" it succeeds, and the leftover x fails in the caller.
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool value(Value& out, int level) {
    if (level > kMaxJsonDepth) return false;
    // Leading space is skipped here for every value, so the array and object loops need not do it
    // before calling.
    skipSpace();
    if (pos_ >= s_.size()) return false;
    const char ch = s_[pos_];
    if (ch == '{') return object(out, level);
    if (ch == '[') return array(out, level);
    if (ch == '"') {
      std::string text;
      if (!string(text)) return false;
      out = Value::string(text);
      return true;
    }
    if (literal("true")) return out = Value::logical(true), true;
    if (literal("false")) return out = Value::logical(false), true;
    if (literal("null")) return out = Value(), true;
    // The last possibility: number() fails on a character that starts no number, which also
    // rejects misplaced commas and brackets.
    return number(out);
  }

  bool number(Value& out) {
    const size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    // Marks the first digit after an optional minus. It serves to reject a lone "-" and to count
    // the digits without the sign.
    const size_t digits = pos_;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    if (pos_ == digits) return false;
    int decimals = 0;
    bool isDouble = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      isDouble = true;
      const size_t frac = ++pos_;
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      // A point must be followed by at least one digit, so "1." is invalid; the same holds for an
      // exponent without digits.
      if (pos_ == frac) return false;
      // The number of fraction digits is kept for display: 1.50 is stored with two decimals. An
      // exponent does not alter this count.
      decimals = static_cast<int>(pos_ - frac);
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      isDouble = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      const size_t exp = pos_;
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      if (pos_ == exp) return false;
    }
    const std::string text(s_.substr(start, pos_ - start));
    // Up to 18 digits fit a signed 64-bit integer, so std::stoll cannot overflow. Longer whole
    // numbers take the floating-point path and may lose precision.
    if (!isDouble && pos_ - digits <= 18) {
      out = Value::integer(std::stoll(text));
      return true;
    }
    out = Value::numberDec(std::strtod(text.c_str(), nullptr), decimals);
    return true;
  }

  static void appendUtf8(std::string& out, uint32_t cp) {
    // One byte below 0x80, two below 0x800, otherwise three, which is enough for the four hex
    // digits of an escape. E9 becomes C3 A9, and 20AC becomes E2 82 AC.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Collects the unescaped text and leaves the cursor after the closing quote. The caller must
  // already have seen the opening quote at the cursor.
  bool string(std::string& out) {
    ++pos_;  // the opening quote
    while (pos_ < s_.size()) {
      const char ch = s_[pos_++];
      if (ch == '"') return true;
      if (ch != '\\') {
        out.push_back(ch);
        continue;
      }
      if (pos_ >= s_.size()) return false;
      const char esc = s_[pos_++];
      switch (esc) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'u': {
          // All four digits must be present before any is read, which keeps the loop below inside
          // the text.
          if (pos_ + 4 > s_.size()) return false;
          uint32_t cp = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = s_[pos_++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<uint32_t>(h - 'A' + 10);
            else return false;
          }
          appendUtf8(out, cp);
          break;
        }
        // Covers the quote, the backslash and the slash, which stand for themselves; other
        // characters after a backslash are taken literally as well.
        default: out.push_back(esc);
      }
    }
    // The text ended before a closing quote.
    return false;
  }

  bool array(Value& out, int level) {
    ++pos_;
    std::vector<Value> items;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      out = Value::array(std::move(items));
      return true;
    }
    for (;;) {
      // The element is decoded in place. The reference from back() stays valid during the call
      // because a nested array fills a vector of its own.
      items.emplace_back();
      if (!value(items.back(), level + 1)) return false;
      skipSpace();
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] == ']') break;
      // Steps over the comma and expects another value, so "[1,]" fails: value() meets the bracket
      // and finds nothing it can read.
      if (s_[pos_++] != ',') return false;
    }
    ++pos_;
    out = Value::array(std::move(items));
    return true;
  }

  bool object(Value& out, int level) {
    ++pos_;
    Value h = Value::hash();
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      out = h;
      return true;
    }
    for (;;) {
      skipSpace();
      std::string key;
      // A key must be a quoted string. This also rejects a comma before the closing brace, since
      // the loop then finds } where a quote is needed.
      if (pos_ >= s_.size() || s_[pos_] != '"' || !string(key)) return false;
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
      Value item;
      if (!value(item, level + 1)) return false;
      // Inserted as soon as its value is complete, so pairs arrive in the order of the text.
      h.hashData()->set(Value::string(key), std::move(item));
      skipSpace();
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] == '}') break;
      if (s_[pos_++] != ',') return false;
    }
    ++pos_;
    out = h;
    return true;
  }

  std::string_view s_;
  // Never passes the end of the text, as each step is preceded by a bounds test; literal() depends
  // on this because substr throws for a start beyond the end.
  size_t pos_ = 0;
};

}  // namespace

void registerJsonFunctions(FunctionRegistry& r) {
  r.add("HB_JSONENCODE", [](CallContext&, Args a) -> Value {
    const bool human = argAt(a, 1).isLogical() && argAt(a, 1).asLogical();
    Encoder e(human);
    e.value(argAt(a, 0), 0);
    // Human-readable text ends with a line break, added once here and not in Encoder, where nested
    // values would repeat it.
    if (human) e.out.push_back('\n');
    return Value::string(e.out);
  });
  r.add("HB_JSONDECODE", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString()) return Value();
    Value out;
    // On failure `out` is abandoned and NIL answered. The text "null" also decodes to NIL, so the
    // result alone does not tell the two apart.
    if (!Decoder(argAt(a, 0).str()).document(out)) return Value();
    return out;
  });
}

}  // namespace orva::xbase
