// The server's framing around Blowfish, the hex form of bytes, and the framed binary answer.
//
// Enciphered form of n clear bytes: a frame of 8*b bytes, b = ceil((n + 2) / 8), holding the
// count p = 8*b - n (2..9), a zero byte, the clear text and zero padding, each 8-byte block
// then enciphered (see blowfish.h for the block byte order). Every call runs the key schedule
// on its own stack context, so all functions here are thread-safe and share nothing.
//
// Keys are never built in: callers pass the cipher key text (a server setting) or the
// connection key formed from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orva {

// Length of the enciphered form of `clearLen` bytes (8 * b).
size_t orva_cryptLen(size_t clearLen);

// Writes the enciphered form of `in` to `out`, which needs room for orva_cryptLen(n) + 1 bytes
// (one zero byte follows the frame), and sets *outLen to orva_cryptLen(n). An empty key writes
// nothing and returns false.
bool orva_encrypt(const unsigned char* in, size_t n, unsigned char* out, size_t* outLen,
                  std::string_view key);

// Deciphers `len` bytes into `out` (room for `len` bytes) and moves the clear text to its
// start. Returns false and sets *clearLen to 0 unless the input is a well-formed frame: a
// non-zero multiple of 8 bytes whose byte 1 is 0 and whose count p is 2..10 and at most len.
// A valid frame of an empty text returns true with *clearLen 0.
bool orva_decrypt(const unsigned char* in, size_t len, unsigned char* out, size_t* clearLen,
                  std::string_view key);

// The same on strings. encryptText returns an empty string for an empty key.
std::string encryptText(std::string_view clear, std::string_view key);
std::optional<std::string> decryptText(std::string_view enciphered, std::string_view key);

// Hex form: two upper-case digits per byte, high half first, no terminator. Returns `count`.
size_t orva_byte2hexchar(const unsigned char* in, size_t count, char* out);
std::string toHex(std::string_view bytes);

// Writes len / 2 bytes (an odd last character is ignored). A high character that is not one
// of '0'-'9', 'A'-'F' counts as 0; a low character that is not one makes the whole byte 0.
void orva_hexchar2byte(const char* hex, size_t len, unsigned char* out);
std::string fromHex(std::string_view hex);

// The connection key: `cipherKey` with its first two characters replaced by `connCode`.
std::string orva_connectionKey(std::string_view cipherKey, const char connCode[2]);

// A password field as clients and the accounts file carry it: the hex form of the enciphered
// password. decodePassword returns nothing when the bytes do not decipher to a valid frame.
std::optional<std::string> decodePassword(std::string_view hexField, std::string_view key);
std::string encodePassword(std::string_view clearPassword, std::string_view key);

// Builds the framed binary answer into `buf` (resized to the answer, capacity kept): the
// counted length L = m + 1 (count byte k, then L in k bytes least significant first), one
// skipped byte (0), then the m payload bytes: the enciphered form of `data` when
// `cryptTraffic` is on and `data` is not empty, else `data` itself. Returns k + 2 + m, or 0
// (and leaves `buf` empty) when the payload cannot be framed: its length does not fit the
// 32-bit length field, or enciphering is asked for with an empty key.
size_t orva_CryptText(std::vector<unsigned char>& buf, std::string_view data, bool cryptTraffic,
                      std::string_view key);
size_t orva_CryptText(std::string& buf, std::string_view data, bool cryptTraffic,
                      std::string_view key);

// Overwrites a buffer holding secret material so that it does not linger in freed memory.
void secureWipe(void* data, size_t len);
void secureWipe(std::string& text);

}  // namespace orva
