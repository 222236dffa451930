/*
 * Turns a value into a string of tagged bytes and back. Writing takes two passes: the first counts
 * how often each array or hash is reached, the second emits the bytes depth first, marking shared
 * containers so that later uses can be offsets back to them. The finished bytes may then be packed
 * with zlib. Reading follows the tags recursively, checks each length against the bytes left, and
 * gives up at the first thing that does not fit. Both directions share the tag numbers and the
 * order of the fields after each tag, so a change to one side needs the same change on the other.
 */
#include "xbase/serialize.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/coding.h"
#include "xbase/numeric.h"
#include "xbase/settings.h"

namespace orva::xbase {

namespace {

// These numbers are stored in the data, so existing ones must keep their value. The code also
// calculates with them: the 8, 16 and 32 forms must stay consecutive, and the Num integers must
// keep the order of the plain ones.
enum Tag : uint8_t {
  kNil = 0, kTrue = 1, kFalse = 2, kZero = 3,
  kInt8 = 4, kInt16 = 5, kInt24 = 6, kInt32 = 7, kInt64 = 8, kDouble = 9, kDate = 10,
  kString8 = 11, kString16 = 12, kString32 = 13,
  kArray8 = 14, kArray16 = 15, kArray32 = 16, kArrayRef8 = 17, kArrayRef16 = 18, kArrayRef32 = 19,
  kHash8 = 20, kHash16 = 21, kHash32 = 22, kHashRef8 = 23, kHashRef16 = 24, kHashRef32 = 25,
  kSymbol = 26, kRef = 27, kObject = 28, kStrNul = 29, kStrPad8 = 30, kStrPad16 = 31, kStrPad32 = 32,
  kInt8Num = 33, kInt16Num = 34, kInt24Num = 35, kInt32Num = 36, kInt64Num = 37, kDblNum = 38,
  kTimestamp = 39, kHashFlags = 40, kHashDefVal = 41, kZCompress = 42,
};

// Checked where a few bytes can ask for a lot of memory: padded strings and unpacked data. Plain
// strings are already limited by the input itself.
constexpr size_t kMaxString = size_t(64) << 20;  // refuse larger deserialized strings

// Unless references are ignored, countRefs must run on the same value before write. Without its
// counts no container would be marked as shared, and a cycle would recurse without end.
class Writer {
 public:
  Writer(unsigned flags) : numSize_(flags & kSerializeNumSize), ignoreRef_(flags & kSerializeIgnoreRef) {}

  void countRefs(const Value& v) {
    const void* id = v.objectId();
    // Blocks are written as nil, so there is nothing in them to count.
    if (!id || v.isBlock()) return;
    // A container is entered only on its first visit. That ends cycles and keeps its children from
    // being counted again for each further reference.
    if (++seen_[id] > 1) return;
    if (v.isArray()) {
      for (const Value& item : v.arrayData()->items) countRefs(item);
    } else if (v.isHash()) {
      const HashData* h = v.hashData();
      if (!h->defaultValue.isNil()) countRefs(h->defaultValue);
      for (const auto& [k, val] : h->pairs()) {
        countRefs(k);
        countRefs(val);
      }
    }
  }

  void write(const Value& v) {
    switch (v.type()) {
      case Type::Nil:
      // A code block has no stored form and reads back as nil.
      case Type::Block: out.push_back(static_cast<char>(kNil)); break;
      case Type::Logical: out.push_back(static_cast<char>(v.asLogical() ? kTrue : kFalse)); break;
      case Type::Integer: writeInt(v.asInteger(), v.width()); break;
      case Type::Double: writeDouble(v); break;
      case Type::Date:
        out.push_back(static_cast<char>(kDate));
        // Three bytes hold day numbers up to 16777215; a present-day Julian day is about 2.46
        // million.
        appendLeN(out, static_cast<uint32_t>(v.julian()), 3);
        break;
      case Type::Timestamp:
        out.push_back(static_cast<char>(kTimestamp));
        appendLeN(out, static_cast<uint32_t>(v.julian()), 4);
        appendLeN(out, static_cast<uint32_t>(v.millis()), 4);
        break;
      case Type::String: writeString(v.str()); break;
      case Type::Symbol: {
        // The length has a single byte, so longer names are cut to 255.
        std::string_view name = v.str().substr(0, 255);
        out.push_back(static_cast<char>(kSymbol));
        out.push_back(static_cast<char>(name.size()));
        out.append(name);
        break;
      }
      case Type::Array: writeArray(v); break;
      case Type::Hash: writeHash(v); break;
    }
  }

  std::string out;

 private:
  void writeInt(int64_t i, int width) {
    // The short zero has no room for a width, so with sizes requested zero is written as a
    // one-byte integer.
    if (i == 0 && !numSize_) {
      out.push_back(static_cast<char>(kZero));
      return;
    }
    int bytes;
    uint8_t tag;
    // The smallest signed size that fits is taken: 200 already needs two bytes and 40000 three.
    // Above four bytes the next size is eight.
    if (i >= -128 && i <= 127) { bytes = 1; tag = kInt8; }
    else if (i >= -32768 && i <= 32767) { bytes = 2; tag = kInt16; }
    else if (i >= -8388608 && i <= 8388607) { bytes = 3; tag = kInt24; }
    else if (i >= INT32_MIN && i <= INT32_MAX) { bytes = 4; tag = kInt32; }
    else { bytes = 8; tag = kInt64; }
    // Shifts the tag to its counterpart with a width, for example kInt16 (5) to 5 - 4 + 33 = 34,
    // kInt16Num.
    out.push_back(static_cast<char>(numSize_ ? tag - kInt8 + kInt8Num : tag));
    appendLeN(out, static_cast<uint64_t>(i), bytes);
    if (numSize_) out.push_back(static_cast<char>(width > 255 ? 255 : width));
  }

  void writeDouble(const Value& v) {
    const double d = v.asDouble();
    // Negative zero compares equal too, so without sizes both zeros read back as the integer 0.
    if (d == 0.0 && !numSize_) {
      out.push_back(static_cast<char>(kZero));
      return;
    }
    uint64_t bits;
    // The bit pattern is stored, so no precision is lost through a decimal form.
    std::memcpy(&bits, &d, 8);
    out.push_back(static_cast<char>(numSize_ ? kDblNum : kDouble));
    appendLeN(out, bits, 8);
    if (numSize_) {
      out.push_back(static_cast<char>(v.width() > 255 ? 255 : v.width()));
      out.push_back(static_cast<char>(v.decimals() > 255 ? 255 : v.decimals()));
    }
  }

  void writeString(std::string_view s) {
    const size_t len = s.size();
    if (len == 0) {
      out.push_back(static_cast<char>(kStrNul));
      return;
    }
    size_t kept = len;
    while (kept > 0 && s[kept - 1] == ' ') --kept;
    const size_t pad = len - kept;
    int bytes;
    uint8_t plain, padded;
    // The size of the counts follows the full length, so the kept part and the padding both fit
    // into it.
    if (len <= 0xFF) { bytes = 1; plain = kString8; padded = kStrPad8; }
    else if (len <= 0xFFFF) { bytes = 2; plain = kString16; padded = kStrPad16; }
    else { bytes = 4; plain = kString32; padded = kStrPad32; }
    // The padded form needs a second count, so it is used only if it drops more blanks than that
    // count costs. "AB" and five blanks take 5 bytes this way (tag, 2, 5, A, B) instead of 9.
    if (pad > static_cast<size_t>(bytes)) {
      out.push_back(static_cast<char>(padded));
      appendLeN(out, kept, bytes);
      appendLeN(out, pad, bytes);
      out.append(s.substr(0, kept));
    } else {
      out.push_back(static_cast<char>(plain));
      appendLeN(out, len, bytes);
      out.append(s);
    }
  }

  // Returns true when the item was written as a back reference.
  bool reference(const Value& v, bool& isReferenced) {
    isReferenced = false;
    if (ignoreRef_) {
      // path_ holds just the containers still being written, so one that appears twice side by
      // side is written out in full both times.
      if (path_.count(v.objectId())) {  // a cycle: the runtime would recurse forever
        out.push_back(static_cast<char>(kNil));
        return true;
      }
      return false;
    }
    auto done = offsets_.find(v.objectId());
    if (done != offsets_.end()) {
      out.push_back(static_cast<char>(kRef));
      appendLeN(out, done->second, 4);
      return true;
    }
    isReferenced = seen_[v.objectId()] > 1;
    // The offset is the current end of out, where the caller's next byte goes. Noting it before
    // the contents are written lets an item inside refer back to its own container.
    if (isReferenced) offsets_[v.objectId()] = out.size();
    return false;
  }

  // base8 must be the first of three consecutive tags. With kArray8, 300 items give tag 15 and the
  // two bytes 2C 01.
  void countTag(uint8_t base8, size_t n) {
    if (n <= 0xFF) { out.push_back(static_cast<char>(base8)); appendLeN(out, n, 1); }
    else if (n <= 0xFFFF) { out.push_back(static_cast<char>(base8 + 1)); appendLeN(out, n, 2); }
    else { out.push_back(static_cast<char>(base8 + 2)); appendLeN(out, n, 4); }
  }

  void writeArray(const Value& v) {
    const ArrayData* a = v.arrayData();
    bool referenced;
    if (reference(v, referenced)) return;
    // The class names go in front of the array as zero-terminated texts, so a zero byte inside a
    // name would end it early on reading.
    if (a->objectClass) {
      out.push_back(static_cast<char>(kObject));
      out.append(a->objectClass->className);
      out.push_back('\0');
      out.append(a->objectClass->classFunction);
      out.push_back('\0');
    }
    countTag(referenced ? kArrayRef8 : kArray8, a->items.size());
    path_.insert(v.objectId());
    for (const Value& item : a->items) write(item);
    // Taken off the path once its items are done, so that later siblings may contain the same
    // array again.
    path_.erase(v.objectId());
  }

  void writeHash(const Value& v) {
    const HashData* h = v.hashData();
    // The re-sort mark alone is no reason to store the flags, but when they are stored it goes
    // along with them.
    if ((h->flags & ~HashData::kResort) != HashData::kDefaultFlags) {
      out.push_back(static_cast<char>(kHashFlags));
      appendLeN(out, h->flags, 2);
    }
    // The reader expects flags, then default value, then the hash tag, so this order is fixed.
    if (!h->defaultValue.isNil()) {
      out.push_back(static_cast<char>(kHashDefVal));
      write(h->defaultValue);
    }
    bool referenced;
    if (reference(v, referenced)) return;
    countTag(referenced ? kHashRef8 : kHash8, h->size());
    path_.insert(v.objectId());
    for (const auto& [k, val] : h->pairs()) {
      write(k);
      write(val);
    }
    path_.erase(v.objectId());
  }

  bool numSize_;
  bool ignoreRef_;
  // Times each container was reached by countRefs; above one it gets a Ref tag.
  std::unordered_map<const void*, int> seen_;
  // Where each shared container starts in out; containers met only once are not entered.
  std::unordered_map<const void*, size_t> offsets_;
  std::unordered_set<const void*> path_;
};

// Reads from memory it does not own, so the bytes must outlive it. After a false return the output
// may be partly filled and the position is of no use; deserialize throws both away.
class Reader {
 public:
  Reader(const unsigned char* data, size_t size) : p_(data), size_(size) {}

  bool read(Value& out, int depth) {
    // Bounds the recursion, since nested containers, default values, objects and packed data each
    // go one level deeper.
    if (depth > kMaxSerialDepth) return false;
    if (pos_ >= size_) return false;
    // Kept because shared containers are registered under the position of their tag, not of their
    // contents.
    const size_t tagPos = pos_;
    const uint8_t tag = p_[pos_++];
    switch (tag) {
      case kNil: out = Value(); return true;
      case kTrue: out = Value::logical(true); return true;
      case kFalse: out = Value::logical(false); return true;
      case kZero: out = Value::integer(0); return true;
      case kInt8: case kInt16: case kInt24: case kInt32: case kInt64:
      case kInt8Num: case kInt16Num: case kInt24Num: case kInt32Num: case kInt64Num: {
        const bool num = tag >= kInt8Num;
        // Both tag groups run in the same order, so one table serves both: kInt24Num gives 35 - 33
        // = 2, which is 3 bytes.
        const int idx = num ? tag - kInt8Num : tag - kInt8;
        static const int kBytes[] = {1, 2, 3, 4, 8};
        const int bytes = kBytes[idx];
        // The check includes the width byte, so reading it below needs no second test.
        if (!have(static_cast<size_t>(bytes) + (num ? 1 : 0))) return false;
        const int64_t i = getLeSigned(p_ + pos_, static_cast<unsigned>(bytes));
        pos_ += static_cast<size_t>(bytes);
        if (num) {
          const int width = p_[pos_++];
          out = Value::integer(i, width);
        } else {
          out = Value::integer(i);
        }
        return true;
      }
      case kDouble:
      case kDblNum: {
        const bool num = tag == kDblNum;
        if (!have(8 + (num ? 2 : 0))) return false;
        const uint64_t bits = getLeN(p_ + pos_, 8);
        pos_ += 8;
        double d;
        std::memcpy(&d, &bits, 8);
        if (num) {
          const int width = p_[pos_++];
          const int dec = p_[pos_++];
          out = Value::number(d, width, dec);
        } else {
          out = Value::number(d);
        }
        return true;
      }
      case kDate: {
        if (!have(3)) return false;
        out = Value::date(static_cast<int32_t>(getLeN(p_ + pos_, 3)));
        pos_ += 3;
        return true;
      }
      case kTimestamp: {
        if (!have(8)) return false;
        const int32_t julian = static_cast<int32_t>(getLeN(p_ + pos_, 4));
        const int32_t ms = static_cast<int32_t>(getLeN(p_ + pos_ + 4, 4));
        pos_ += 8;
        out = Value::timestamp(julian, ms);
        return true;
      }
      case kString8: case kString16: case kString32: {
        const int bytes = tag == kString8 ? 1 : tag == kString16 ? 2 : 4;
        if (!have(static_cast<size_t>(bytes))) return false;
        const size_t len = getLeN(p_ + pos_, bytes);
        pos_ += static_cast<size_t>(bytes);
        if (!have(len)) return false;
        out = Value::string(std::string_view(reinterpret_cast<const char*>(p_ + pos_), len));
        pos_ += len;
        return true;
      }
      case kStrNul: out = Value::string(""); return true;
      case kStrPad8: case kStrPad16: case kStrPad32: {
        const int bytes = tag == kStrPad8 ? 1 : tag == kStrPad16 ? 2 : 4;
        if (!have(2 * static_cast<size_t>(bytes))) return false;
        const size_t len = getLeN(p_ + pos_, bytes);
        const size_t pad = getLeN(p_ + pos_ + bytes, bytes);
        pos_ += 2 * static_cast<size_t>(bytes);
        // The text must be present in the input, but the blanks are only a number and could claim
        // up to 4 GB, so the total is capped before memory is reserved.
        if (!have(len) || len + pad > kMaxString) return false;
        out = Value::stringOfSize(len + pad);
        char* d = out.mutableData(len + pad);
        std::memcpy(d, p_ + pos_, len);
        std::memset(d + len, ' ', pad);
        pos_ += len;
        return true;
      }
      case kSymbol: {
        if (!have(1)) return false;
        const size_t len = p_[pos_++];
        if (!have(len)) return false;
        out = Value::symbol(std::string_view(reinterpret_cast<const char*>(p_ + pos_), len));
        pos_ += len;
        return true;
      }
      case kArray8: case kArray16: case kArray32:
      case kArrayRef8: case kArrayRef16: case kArrayRef32: {
        const int idx = (tag >= kArrayRef8) ? tag - kArrayRef8 : tag - kArray8;
        const int bytes = idx == 0 ? 1 : idx == 1 ? 2 : 4;
        if (!have(static_cast<size_t>(bytes))) return false;
        const size_t n = getLeN(p_ + pos_, bytes);
        pos_ += static_cast<size_t>(bytes);
        if (n > size_ - pos_) return false;  // every item takes at least one byte
        out = Value::array();
        // Registered before the items are read, so that a reference among them can already find
        // the array.
        if (tag >= kArrayRef8) refs_[tagPos] = out;
        ArrayData* array = out.arrayData();
        if (array == nullptr) return false;
        std::vector<Value>& items = array->items;
        items.reserve(n);
        for (size_t i = 0; i < n; ++i) {
          Value item;
          if (!read(item, depth + 1)) return false;
          items.push_back(std::move(item));
        }
        return true;
      }
      case kHash8: case kHash16: case kHash32:
      case kHashRef8: case kHashRef16: case kHashRef32:
        return readHash(tag, tagPos, out, depth, HashData::kDefaultFlags, nullptr);
      case kHashFlags: case kHashDefVal: {
        // Flags and default value are optional prefixes of a hash; a hash without them takes the
        // direct case above.
        uint16_t flags = HashData::kDefaultFlags;
        Value def;
        uint8_t t = tag;
        size_t at = tagPos;
        if (t == kHashFlags) {
          if (!have(2)) return false;
          flags = static_cast<uint16_t>(getLeN(p_ + pos_, 2));
          pos_ += 2;
          if (!have(1)) return false;
          // The position moves along to the tag that follows, so that the hash is registered under
          // its own tag and not under the prefix.
          at = pos_;
          t = p_[pos_++];
        }
        if (t == kHashDefVal) {
          if (!read(def, depth + 1)) return false;
          if (!have(1)) return false;
          at = pos_;
          t = p_[pos_++];
        }
        // After the prefixes only a hash tag is accepted.
        if (t < kHash8 || t > kHashRef32) return false;
        // The runtime clears the flags of the new hash and sets the stored ones; setting
        // KEEPORDER again marks the hash for re-sorting (the fixtures show 0x60 read back as
        // 0x68, 0x22 as 0x22).
        if (flags & HashData::kKeepOrder) flags |= HashData::kResort;
        return readHash(t, at, out, depth, flags, &def);
      }
      case kRef: {
        if (!have(4)) return false;
        const size_t off = getLeN(p_ + pos_, 4);
        pos_ += 4;
        // Only containers with a Ref tag that have been met already are found here; another offset
        // makes the read fail.
        auto it = refs_.find(off);
        if (it == refs_.end()) return false;
        out = it->second;
        return true;
      }
      case kObject: {
        std::string cls, fn;
        if (!readCString(cls) || !readCString(fn)) return false;
        // The names must be followed by an array, which then receives the class.
        if (!read(out, depth + 1) || !out.isArray()) return false;
        auto oc = std::make_unique<ArrayData::ObjectClass>();
        oc->className = std::move(cls);
        oc->classFunction = std::move(fn);
        ArrayData* array = out.arrayData();
        if (array == nullptr) return false;
        array->objectClass = std::move(oc);
        return true;
      }
      case kZCompress: {
        if (!have(8)) return false;
        const size_t packed = getLeN(p_ + pos_, 4);
        const size_t plain = getLeN(p_ + pos_ + 4, 4);
        pos_ += 8;
        // The claimed size is checked before the buffer is allocated.
        if (!have(packed) || plain > kMaxString) return false;
        std::string buf(plain, '\0');
        uLongf destLen = static_cast<uLongf>(plain);
        // Unpacking must yield exactly the announced number of bytes; a shorter result is refused
        // as well.
        if (uncompress(reinterpret_cast<Bytef*>(buf.data()), &destLen, p_ + pos_, static_cast<uLong>(packed)) != Z_OK ||
            destLen != plain)
          return false;
        pos_ += packed;
        // A separate reader is needed because the writer noted its offsets before packing, so they
        // count from the start of the unpacked bytes.
        Reader inner(reinterpret_cast<const unsigned char*>(buf.data()), buf.size());
        return inner.read(out, depth + 1);
      }
      default: return false;
    }
  }

  size_t pos() const { return pos_; }

 private:
  // Compares with what is left instead of adding to pos_, so a huge n cannot wrap around. This
  // relies on pos_ never passing size_, so call it before each advance.
  bool have(size_t n) const { return n <= size_ - pos_; }

  bool readCString(std::string& s) {
    while (pos_ < size_ && p_[pos_] != 0) s.push_back(static_cast<char>(p_[pos_++]));
    // The text must end with a zero byte before the data does; the position is then left just
    // behind it.
    if (pos_ >= size_) return false;
    ++pos_;
    return true;
  }

  bool readHash(uint8_t tag, size_t tagPos, Value& out, int depth, uint16_t flags, Value* def) {
    const int idx = (tag >= kHashRef8) ? tag - kHashRef8 : tag - kHash8;
    const int bytes = idx == 0 ? 1 : idx == 1 ? 2 : 4;
    if (!have(static_cast<size_t>(bytes))) return false;
    const size_t n = getLeN(p_ + pos_, bytes);
    pos_ += static_cast<size_t>(bytes);
    // Each pair takes at least two bytes, so a count beyond half the remaining input cannot be
    // right. The division avoids an overflow that doubling n might cause.
    if (n > (size_ - pos_) / 2) return false;
    out = Value::hash();
    HashData* h = out.hashData();
    if (h == nullptr) return false;
    h->flags = flags;
    if (def) h->defaultValue = std::move(*def);
    if (tag >= kHashRef8) refs_[tagPos] = out;
    for (size_t i = 0; i < n; ++i) {
      Value k, v;
      if (!read(k, depth + 1) || !read(v, depth + 1)) return false;
      // Any value can be read as a key, so the types a hash does not accept are refused here
      // before set sees them.
      if (!HashData::validKey(k)) return false;
      h->set(k, std::move(v));
    }
    return true;
  }

  const unsigned char* p_;
  size_t size_;
  size_t pos_ = 0;
  std::unordered_map<size_t, Value> refs_;
};

}  // namespace

std::string serialize(const Value& v, unsigned flags) {
  Writer w(flags);
  if (!(flags & kSerializeIgnoreRef)) w.countRefs(v);
  w.write(v);
  // Very short results are not worth packing. Longer ones are returned packed only if that, with
  // its header, is smaller; if zlib fails, the plain bytes are returned.
  if ((flags & kSerializeCompress) && w.out.size() > 20) {
    uLongf bound = compressBound(static_cast<uLong>(w.out.size()));
    // The nine bytes in front are the tag and two four-byte lengths, packed and plain.
    std::string packed(bound + 9, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data() + 9), &bound,
                  reinterpret_cast<const Bytef*>(w.out.data()), static_cast<uLong>(w.out.size()),
                  Z_DEFAULT_COMPRESSION) == Z_OK &&
        bound + 9 < w.out.size()) {
      packed[0] = static_cast<char>(kZCompress);
      std::string head;
      // compress2 has replaced the upper bound with the actual packed size by now.
      appendLeN(head, bound, 4);
      appendLeN(head, w.out.size(), 4);
      std::memcpy(packed.data() + 1, head.data(), 8);
      packed.resize(bound + 9);
      return packed;
    }
  }
  // A member of a local object is not moved by a plain return, so without the move the whole
  // string would be copied.
  return std::move(w.out);
}

// On failure out becomes nil and the consumed count 0. On success that count covers just the one
// value read, so the caller can go on with data that follows it; consumed may be null.
bool deserialize(std::string_view data, Value& out, size_t* consumed) {
  Reader r(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  Value v;
  if (!r.read(v, 0)) {
    out = Value();
    if (consumed) *consumed = 0;
    return false;
  }
  out = std::move(v);
  if (consumed) *consumed = r.pos();
  return true;
}

}  // namespace orva::xbase
