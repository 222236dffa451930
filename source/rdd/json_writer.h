// A small streaming JSON writer (objects, arrays, strings, numbers given as text).
// Thread-compatible.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orva::rdd {

// Appends JSON text straight to the caller's string, which must outlive the writer. Values, keys
// and opening brackets first pass through separator(), which decides whether a comma is due from a
// stack holding one flag per open container. Inside an object, each value must follow its own
// key() call; nothing checks this.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& beginObject() { return open('{'); }
  JsonWriter& endObject() { return close('}'); }
  JsonWriter& beginArray() { return open('['); }
  JsonWriter& endArray() { return close(']'); }

  JsonWriter& key(const std::string& k) {
    separator();
    quoted(k);
    out_ += ':';
    afterKey_ = true;
    return *this;
  }
  JsonWriter& string(const std::string& s) {
    separator();
    quoted(s);
    return *this;
  }
  JsonWriter& number(int64_t v) { return literal(std::to_string(v)); }
  JsonWriter& unsignedNumber(uint64_t v) { return literal(std::to_string(v)); }
  JsonWriter& boolean(bool b) { return literal(b ? "true" : "false"); }
  JsonWriter& null() { return literal("null"); }
  // A number already formatted as JSON number text.
  JsonWriter& literal(const std::string& text) {
    separator();
    out_ += text;
    return *this;
  }

 private:
  JsonWriter& open(char c) {
    separator();
    out_ += c;
    first_.push_back(true);
    return *this;
  }
  JsonWriter& close(char c) {
    out_ += c;
    // Needs a matching begin call, since popping an empty stack is undefined.
    first_.pop_back();
    return *this;
  }
  void separator() {
    // A value right after its key takes no comma, because key() has already placed it. For
    // {"a":1,"b":2} the comma comes from the second key() call.
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) out_ += ',';
      first_.back() = false;
    }
  }
  void quoted(const std::string& s) {
    out_ += '"';
    for (unsigned char c : s) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out_ += buf;
          } else {
            out_ += static_cast<char>(c);
          }
      }
    }
    out_ += '"';
  }

  std::string& out_;
  std::vector<bool> first_;
  bool afterKey_ = false;
};

}  // namespace orva::rdd
