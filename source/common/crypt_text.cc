/*
 * Wraps clear bytes in a padded frame and enciphers it in whole blocks, or checks and unwraps such
 * a frame. Passwords pass through this frame and then the hex form; server answers get a length
 * prefix in front of either the frame or the plain data. Each encipherment or decipherment
 * schedules the key anew in a context that is wiped on return. Failures show up as false, an empty
 * result or a zero length, not as exceptions of their own.
 */
#include "common/crypt_text.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/blowfish.h"
#include "common/wire_codec.h"

namespace orva {

namespace {

constexpr size_t kBlock = 8;
constexpr size_t kFrameHeader = 2;  // count byte p and a zero byte
constexpr unsigned char kMinCount = 2;
// An encoder never writes more than 9; decoders also take 10 (a frame one block longer than
// it needs to be).
constexpr unsigned char kMaxCount = 10;

// A key-scheduled context that is wiped when it goes out of scope.
class ScopedContext {
 public:
  explicit ScopedContext(std::string_view key) {
    Blowfish_Init(ctx_, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  }
  // Runs on every way out of the scope, so the subkeys do not stay behind on the stack.
  ~ScopedContext() { secureWipe(&ctx_, sizeof ctx_); }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
  const BlowfishContext& get() const { return ctx_; }

 private:
  BlowfishContext ctx_;
};

// Answers -1 for anything but a digit or an upper-case A to F; lower-case letters are refused too.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename Buffer>
size_t cryptTextInto(Buffer& buf, std::string_view data, bool cryptTraffic,
                     std::string_view key) {
  buf.clear();
  // Empty data goes out unenciphered even with cryptTraffic on, so it needs no key: the payload is
  // 0 and L is 1.
  const bool encipher = cryptTraffic && !data.empty();
  if (encipher && key.empty()) return 0;
  const size_t payload = encipher ? orva_cryptLen(data.size()) : data.size();
  if (payload >= std::numeric_limits<uint32_t>::max()) return 0;  // L = payload + 1 must fit

  const uint32_t lengthField = static_cast<uint32_t>(payload + 1);
  unsigned char lengthBytes[4];
  const int k = orva_n2b(lengthBytes, lengthField);
  // Example: 5 bytes to encipher make a payload of 8 and L = 9; with k = 1 the payload starts at
  // offset 3 and the answer is 11 bytes long.
  const size_t start = static_cast<size_t>(k) + 2;

  // The spare byte is cut off again by the last resize. Sizing comes before taking the pointer,
  // since a resize may move the storage.
  buf.resize(start + payload + 1);  // orva_encrypt writes one byte past the frame
  auto* out = reinterpret_cast<unsigned char*>(buf.data());
  out[0] = static_cast<unsigned char>(k);
  std::memcpy(out + 1, lengthBytes, static_cast<size_t>(k));
  out[k + 1] = 0;  // the skipped byte
  if (encipher) {
    size_t written = 0;
    // The result needs no check here: an empty key, the one cause of failure, was turned away
    // above.
    orva_encrypt(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out + start,
                 &written, key);
  } else if (!data.empty()) {
    std::memcpy(out + start, data.data(), data.size());
  }
  buf.resize(start + payload);
  return buf.size();
}

}  // namespace

void secureWipe(void* data, size_t len) {
  // explicit_bzero, unlike a plain memset, is not dropped by the optimizer when the buffer is not
  // read again.
  if (data != nullptr && len > 0) explicit_bzero(data, len);
}

void secureWipe(std::string& text) {
  // Wiping must come before clear(), which sets the size to 0 and would leave nothing to wipe.
  secureWipe(text.data(), text.size());
  text.clear();
}

size_t orva_cryptLen(size_t clearLen) {
  // Rounds text plus header up to whole blocks: 6 bytes give 15 / 8 * 8 = 8 (count 2), 7 bytes
  // give 16 (count 9).
  return (clearLen + kFrameHeader + kBlock - 1) / kBlock * kBlock;
}

bool orva_encrypt(const unsigned char* in, size_t n, unsigned char* out, size_t* outLen,
                  std::string_view key) {
  *outLen = 0;
  if (key.empty()) return false;
  const size_t frameLen = orva_cryptLen(n);
  out[0] = static_cast<unsigned char>(frameLen - n);
  out[1] = 0;
  if (n > 0) std::memmove(out + kFrameHeader, in, n);
  // Clears the padding and the one byte after the frame; for n = 6 there is no padding and only
  // that extra byte is written.
  std::memset(out + kFrameHeader + n, 0, frameLen - kFrameHeader - n + 1);

  ScopedContext ctx(key);
  blowfishEncryptBlocks(ctx.get(), out, frameLen / kBlock);
  *outLen = frameLen;
  return true;
}

bool orva_decrypt(const unsigned char* in, size_t len, unsigned char* out, size_t* clearLen,
                  std::string_view key) {
  *clearLen = 0;
  if (key.empty() || len == 0 || len % kBlock != 0) return false;
  // Input and output may be the same buffer, as decryptText uses it; deciphering then works in
  // place.
  if (out != in) std::memmove(out, in, len);

  ScopedContext ctx(key);
  blowfishDecryptBlocks(ctx.get(), out, len / kBlock);
  const unsigned char count = out[0];
  // The test against len keeps the subtraction below from wrapping: in a single 8-byte block, a
  // count of 9 or 10 is refused.
  if (out[1] != 0 || count < kMinCount || count > kMaxCount || count > len) {
    // Leaves no rejected output behind. When working in place, this destroys the caller's input as
    // well.
    secureWipe(out, len);
    return false;
  }
  const size_t textLen = len - count;
  // Source and target overlap by all but two bytes, hence memmove. Bytes past textLen keep old
  // content, so callers must go by *clearLen.
  std::memmove(out, out + kFrameHeader, textLen);
  *clearLen = textLen;
  return true;
}

std::string encryptText(std::string_view clear, std::string_view key) {
  if (key.empty()) return {};
  // One byte more than the frame, because orva_encrypt also writes a zero after it; the resize
  // below removes it.
  std::string out(orva_cryptLen(clear.size()) + 1, '\0');
  size_t len = 0;
  orva_encrypt(reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
               reinterpret_cast<unsigned char*>(out.data()), &len, key);
  out.resize(len);
  return out;
}

std::optional<std::string> decryptText(std::string_view enciphered, std::string_view key) {
  std::string out(enciphered);
  size_t len = 0;
  if (!orva_decrypt(reinterpret_cast<const unsigned char*>(out.data()), out.size(),
                    reinterpret_cast<unsigned char*>(out.data()), &len, key)) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

size_t orva_byte2hexchar(const unsigned char* in, size_t count, char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[in[i] >> 4];
    out[2 * i + 1] = kDigits[in[i] & 0x0F];
  }
  return count;
}

std::string toHex(std::string_view bytes) {
  std::string out(bytes.size() * 2, '\0');
  orva_byte2hexchar(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    out.data());
  return out;
}

void orva_hexchar2byte(const char* hex, size_t len, unsigned char* out) {
  for (size_t i = 0; i + 1 < len; i += 2) {
    const int high = hexValue(hex[i]);
    const int low = hexValue(hex[i + 1]);
    // The two digits are treated differently: "G4" gives 4, but "4G" gives 0.
    out[i / 2] = low < 0 ? 0 : static_cast<unsigned char>((high < 0 ? 0 : high) << 4 | low);
  }
}

std::string fromHex(std::string_view hex) {
  std::string out(hex.size() / 2, '\0');
  orva_hexchar2byte(hex.data(), hex.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string orva_connectionKey(std::string_view cipherKey, const char connCode[2]) {
  std::string key(cipherKey);
  // The key keeps its length: a one-character key takes only connCode[0], and an empty key stays
  // empty.
  for (size_t i = 0; i < 2 && i < key.size(); ++i) key[i] = connCode[i];
  return key;
}

std::optional<std::string> decodePassword(std::string_view hexField, std::string_view key) {
  std::string bytes = fromHex(hexField);
  auto clear = decryptText(bytes, key);
  // Only the intermediate bytes are wiped; the returned clear password is left for the caller to
  // wipe.
  secureWipe(bytes);
  return clear;
}

std::string encodePassword(std::string_view clearPassword, std::string_view key) {
  // An empty password still fills one block and gives 16 hex digits, whereas an empty key gives an
  // empty string.
  std::string bytes = encryptText(clearPassword, key);
  std::string hex = toHex(bytes);
  secureWipe(bytes);
  return hex;
}

size_t orva_CryptText(std::vector<unsigned char>& buf, std::string_view data, bool cryptTraffic,
                      std::string_view key) {
  return cryptTextInto(buf, data, cryptTraffic, key);
}

size_t orva_CryptText(std::string& buf, std::string_view data, bool cryptTraffic,
                      std::string_view key) {
  return cryptTextInto(buf, data, cryptTraffic, key);
}

}  // namespace orva
