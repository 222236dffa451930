// Codecs: hex, base64, checksums (CRC, Adler), digests (MD5, SHA) and HB_STRXOR. zlib gives
// CRC-32 and Adler-32, nettle the digests; the 16-bit CRCs and base64 are short enough here.
#include <cstring>

#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <zlib.h>

#include "xbase/error.h"
#include "xbase/rtl.h"

namespace orva::xbase {

namespace {

constexpr int kCodecArgError = 3012;
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Answers 0 to 15 for a digit of either case and -1 for anything else; HB_HEXTOSTR relies on the
// negative value to skip separators.
int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Lower-case hex of a digest.
Value hexDigest(const uint8_t* digest, size_t n) {
  // The result is allocated at its final size and filled in place, high half of each byte first:
  // 0x3F becomes "3f".
  Value out = Value::stringOfSize(n * 2);
  char* p = out.mutableData(n * 2);
  for (size_t i = 0; i < n; ++i) {
    p[2 * i] = kHexDigits[digest[i] >> 4];
    p[2 * i + 1] = kHexDigits[digest[i] & 15];
  }
  return out;
}

// The checksum functions refuse anything but a string, with an error that has no substitute.
[[noreturn]] void checksumArgError(CallContext& c) {
  // The error is built here rather than through c.argError so that canSubstitute can be cleared
  // before it is thrown.
  RuntimeError e = argError(kCodecArgError, c.name(), std::vector<Value>(c.args().begin(), c.args().end()));
  e.canSubstitute = false;
  throwError(std::move(e));
}

// Ties one nettle algorithm's three functions to its context type. Size appears in no member; it
// carries the digest length in the type, so digestFunction can size its output buffer at compile
// time.
template <typename Ctx, size_t Size>
struct Digest {
  void (*init)(Ctx*);
  void (*update)(Ctx*, size_t, const uint8_t*);
  void (*finish)(Ctx*, size_t, uint8_t*);
};

template <typename Ctx, size_t Size>
NativeFunction digestFunction(Digest<Ctx, Size> d) {
  // The closure copies the three function pointers, and every call sets up its own context on the
  // stack, so no hash state passes from one call to the next. The order init, update, finish is
  // required by nettle.
  return [d](CallContext& c, Args a) -> Value {
    const Value& s = argAt(a, 0);
    if (!s.isString()) return c.argError(kCodecArgError);
    Ctx ctx;
    d.init(&ctx);
    // The length is passed explicitly, so zero bytes inside the string are hashed like any others.
    d.update(&ctx, s.strLen(), reinterpret_cast<const uint8_t*>(s.str().data()));
    uint8_t out[Size];
    d.finish(&ctx, Size, out);
    // Only a logical true as second argument selects the raw digest; a number does not. For MD5
    // that means 16 raw bytes instead of 32 hex digits.
    if (argAt(a, 1).isLogical() && argAt(a, 1).asLogical()) return Value::string({reinterpret_cast<char*>(out), Size});
    return hexDigest(out, Size);
  };
}

// Reflected CRC-16 with init and final xor 0xFFFF.
uint32_t crc16Reflected(std::string_view s, uint16_t poly) {
  // Works from the lowest bit: each step shifts right and applies `poly` when a 1 falls out. The
  // register stays within 16 bits, and an empty string answers 0xFFFF ^ 0xFFFF = 0.
  uint32_t crc = 0xFFFF;
  for (unsigned char ch : s) {
    crc ^= ch;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ poly : crc >> 1;
  }
  return crc ^ 0xFFFF;
}

}  // namespace

void registerCodecFunctions(FunctionRegistry& r) {
  r.add("HB_STRTOHEX", [](CallContext& c, Args a) -> Value {
    static const char* upper = "0123456789ABCDEF";
    if (!argAt(a, 0).isString()) return c.argError(kCodecArgError);
    const std::string_view s = argAt(a, 0).str();
    const std::string_view sep = argAt(a, 1).isString() ? argAt(a, 1).str() : std::string_view();
    std::string out;
    out.reserve(s.size() * (2 + sep.size()));
    for (size_t i = 0; i < s.size(); ++i) {
      // The separator goes between bytes, not after the last: "AB" with ":" gives "41:42".
      if (i && !sep.empty()) out.append(sep);
      out.push_back(upper[static_cast<uint8_t>(s[i]) >> 4]);
      out.push_back(upper[static_cast<uint8_t>(s[i]) & 15]);
    }
    return Value::string(out);
  });
  // Pairs of hex digits; other characters are skipped, an odd digit count gives "".
  r.add("HB_HEXTOSTR", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString()) return c.argError(kCodecArgError);
    std::string out;
    // Holds the first digit of a pair until its partner arrives; -1 means none is waiting. Skipped
    // characters leave it alone, so "4-1" still decodes to "A".
    int hi = -1;
    for (char ch : argAt(a, 0).str()) {
      const int v = hexValue(ch);
      if (v < 0) continue;
      if (hi < 0) {
        hi = v;
      } else {
        out.push_back(static_cast<char>(hi * 16 + v));
        hi = -1;
      }
    }
    // A digit still waiting here discards everything decoded so far: "414" gives "" rather than
    // "A".
    return Value::string(hi < 0 ? out : std::string());
  });
  r.add("HB_BASE64ENCODE", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString()) return Value::string("");
    const std::string_view s = argAt(a, 0).str();
    std::string out;
    // Rounds up to whole groups of four characters: 4 input bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((s.size() + 2) / 3 * 4);
    for (size_t i = 0; i < s.size(); i += 3) {
      // Up to three bytes are laid into 24 bits and read back as four 6-bit indexes, with absent
      // bytes left as zero bits. "M" gives 0x4D0000, whose first indexes are 19 and 16, and so
      // "TQ==".
      uint32_t n = uint32_t(static_cast<uint8_t>(s[i])) << 16;
      if (i + 1 < s.size()) n |= uint32_t(static_cast<uint8_t>(s[i + 1])) << 8;
      if (i + 2 < s.size()) n |= static_cast<uint8_t>(s[i + 2]);
      out.push_back(kBase64[(n >> 18) & 63]);
      out.push_back(kBase64[(n >> 12) & 63]);
      out.push_back(i + 1 < s.size() ? kBase64[(n >> 6) & 63] : '=');
      out.push_back(i + 2 < s.size() ? kBase64[n & 63] : '=');
    }
    return Value::string(out);
  });
  // Characters outside the alphabet are skipped; decoding stops at the padding.
  r.add("HB_BASE64DECODE", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString()) return Value::string("");
    std::string out;
    // `acc` collects 6 bits per character and `bitsHeld` counts those not yet written. Old bits
    // are never cleared from `acc`; they shift out at the top, and the 0xFF mask hides them. "TQ"
    // holds 12 bits: 8 become "M" and the last 4 are dropped.
    uint32_t bitsHeld = 0, acc = 0;
    for (char ch : argAt(a, 0).str()) {
      if (ch == '=') break;
      const char* at = std::strchr(kBase64, ch);
      // strchr also finds the terminating zero of kBase64, so a zero byte in the input would pass
      // as index 64 without the second test.
      if (!at || ch == 0) continue;
      acc = (acc << 6) | static_cast<uint32_t>(at - kBase64);
      bitsHeld += 6;
      if (bitsHeld >= 8) {
        bitsHeld -= 8;
        out.push_back(static_cast<char>((acc >> bitsHeld) & 0xFF));
      }
    }
    return Value::string(out);
  });
  r.add("HB_CRC32", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString()) checksumArgError(c);
    const std::string_view s = argAt(a, 0).str();
    // A numeric second argument is the checksum to continue from, so a long text can be done in
    // pieces: the CRC of "123" passed along with "456" gives the CRC of "123456".
    const uLong start = argAt(a, 1).isNumeric() ? static_cast<uLong>(intParam(argAt(a, 1))) : 0;
    // Going through int64_t keeps the 32-bit checksum non-negative even when its top bit is set.
    return Value::integer(static_cast<int64_t>(crc32(start, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()))));
  });
  r.add("HB_ADLER32", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString()) checksumArgError(c);
    const std::string_view s = argAt(a, 0).str();
    const uLong start = argAt(a, 1).isNumeric() ? static_cast<uLong>(intParam(argAt(a, 1))) : 0;
    return Value::integer(static_cast<int64_t>(adler32(start, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()))));
  });
  r.add("HB_CRC16", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString()) checksumArgError(c);
    // 0xA001 is 0x8005 with its bits reversed, as the right-shifting loop needs.
    return Value::integer(crc16Reflected(argAt(a, 0).str(), 0xA001));
  });
  r.add("HB_CRC", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString()) checksumArgError(c);
    // The same loop as HB_CRC16 with another polynomial: 0x8408 is 0x1021 bit-reversed.
    return Value::integer(crc16Reflected(argAt(a, 0).str(), 0x8408));
  });
  // The digest size in each type must match the functions beside it, since it sets both the buffer
  // and the length asked of nettle.
  r.add("HB_MD5", digestFunction(Digest<md5_ctx, MD5_DIGEST_SIZE>{md5_init, md5_update, md5_digest}));
  r.add("HB_SHA1", digestFunction(Digest<sha1_ctx, SHA1_DIGEST_SIZE>{sha1_init, sha1_update, sha1_digest}));
  r.add("HB_SHA256", digestFunction(Digest<sha256_ctx, SHA256_DIGEST_SIZE>{sha256_init, sha256_update, sha256_digest}));
  r.add("HB_SHA512", digestFunction(Digest<sha512_ctx, SHA512_DIGEST_SIZE>{sha512_init, sha512_update, sha512_digest}));
  // Each byte xor the key's bytes in turn; an empty key leaves the string as it is.
  r.add("HB_STRXOR", [](CallContext& c, Args a) -> Value {
    const Value& s = argAt(a, 0);
    const Value& key = argAt(a, 1);
    if (!s.isString() || !(key.isString() || key.isNumeric())) return c.argError(kCodecArgError);
    // A numeric key becomes a single byte holding its low 8 bits, so 321 acts like 65. Key 0 is
    // therefore one zero byte, not an empty key.
    std::string k = key.isString() ? std::string(key.str()) : std::string(1, static_cast<char>(intParam(key)));
    // Must come before the loop, where an empty key would mean a modulo by zero.
    if (k.empty()) return s.owned();
    Value out = Value::stringOfSize(s.strLen());
    char* p = out.mutableData(s.strLen());
    const std::string_view in = s.str();
    // The key repeats along the string: "ABC" with key "ab" pairs C with a again. Applying the
    // same key twice restores the original.
    for (size_t i = 0; i < in.size(); ++i) p[i] = static_cast<char>(in[i] ^ k[i % k.size()]);
    return out;
  });
}

}  // namespace orva::xbase
