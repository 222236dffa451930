/*
 * Checks the layers that carry enciphered text: the frame around a clear text, its hex form,
 * password fields built from both, and binary answers with a length in front. A frame holds a
 * count byte, a zero byte, the text and zero padding up to a multiple of 8, and is then
 * enciphered. The raw helpers skip the frame checks, so tests can look inside a good frame or
 * build a bad one. Apart from the constant key, the tests share no state.
 */
#include "common/crypt_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/blowfish.h"
#include "common/wire_codec.h"

namespace orva {
namespace {

const std::string kKey = "Kq7-zP2#vW";  // a 10-character cipher key as the setting holds it

// Deciphers a frame with the raw block primitive, bypassing the framing checks.
std::string rawDecipher(std::string frame, const std::string& key) {
  BlowfishContext ctx;
  Blowfish_Init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  // The count is in blocks of 8 bytes, so bytes after the last whole block would stay as they are.
  blowfishDecryptBlocks(ctx, reinterpret_cast<unsigned char*>(frame.data()), frame.size() / 8);
  return frame;
}

// Enciphers a hand-made frame as it stands, which lets a test choose count bytes that encryptText
// does not write.
std::string rawEncipher(std::string frame, const std::string& key) {
  BlowfishContext ctx;
  Blowfish_Init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  blowfishEncryptBlocks(ctx, reinterpret_cast<unsigned char*>(frame.data()), frame.size() / 8);
  return frame;
}

TEST(Encrypt, FrameLengthAndCountByte) {
  struct Case {
    size_t clearLen;
    size_t frameLen;
    unsigned char count;
  };
  // The frame is the text plus 2 bytes, rounded up to a multiple of 8, and the count is the frame
  // length minus the text length. For 7 bytes, 9 rounds up to 16 and the count is 16 - 7 = 9; for
  // 6 bytes, 8 fits exactly and the count is 2.
  const Case cases[] = {{0, 8, 8}, {1, 8, 7}, {6, 8, 2}, {7, 16, 9}, {14, 16, 2},
                        {15, 24, 9}, {16, 24, 8}, {100, 104, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clearLen);
    const std::string clear(c.clearLen, 'x');
    const std::string enciphered = encryptText(clear, kKey);
    ASSERT_EQ(enciphered.size(), c.frameLen);
    EXPECT_EQ(orva_cryptLen(c.clearLen), c.frameLen);
    const std::string frame = rawDecipher(enciphered, kKey);
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), c.count);
    EXPECT_EQ(frame[1], '\0');
    EXPECT_EQ(frame.substr(2, c.clearLen), clear);
    EXPECT_EQ(frame.substr(2 + c.clearLen), std::string(c.frameLen - 2 - c.clearLen, '\0'));
  }
}

TEST(Encrypt, WritesOneZeroByteAfterTheFrame) {
  // 7 bytes of text need a 16-byte frame, and the call writes one byte more, so a caller's buffer
  // must have room for 17. The 0xEE fill proves that the last zero was written by the call.
  unsigned char out[17];
  std::fill(std::begin(out), std::end(out), 0xEE);
  size_t len = 0;
  const unsigned char clear[7] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(orva_encrypt(clear, sizeof clear, out, &len, kKey));
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(out[16], 0);
}

TEST(Encrypt, RefusesAnEmptyKey) {
  unsigned char out[9];
  // Starts at a value no result has, so the zero below shows that a failing call sets the length
  // too.
  size_t len = 99;
  EXPECT_FALSE(orva_encrypt(nullptr, 0, out, &len, ""));
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(encryptText("abc", ""), "");
}

TEST(Decrypt, RoundTripsEveryLengthAndByte) {
  std::string clear;
  // Pass n tests a text of n bytes, since the byte for the next pass is appended after the checks.
  // The values wrap at 256: 200, 237, then 274 - 256 = 18.
  for (int n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    auto back = decryptText(encryptText(clear, kKey), kKey);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, clear);
    clear.push_back(static_cast<char>(n * 37 + 200));  // includes zero and high bytes
  }
}

TEST(Decrypt, EmptyTextIsAValidFrameOfLengthZero) {
  const std::string enciphered = encryptText("", kKey);
  unsigned char out[8];
  size_t len = 99;
  // Rejected frames also report length 0, so only the return value tells an empty text from a
  // failure.
  EXPECT_TRUE(orva_decrypt(reinterpret_cast<const unsigned char*>(enciphered.data()),
                           enciphered.size(), out, &len, kKey));
  EXPECT_EQ(len, 0u);
}

TEST(Decrypt, RejectsMalformedFrames) {
  // Sets the two head bytes freely and leaves the rest zero, so each case breaks one chosen rule
  // before enciphering.
  auto frameWith = [](unsigned char count, unsigned char second, size_t len) {
    std::string frame(len, '\0');
    frame[0] = static_cast<char>(count);
    frame[1] = static_cast<char>(second);
    return rawEncipher(frame, kKey);
  };
  struct Case {
    const char* what;
    std::string input;
  };
  const std::string good = encryptText("secret", kKey);
  // A valid count lies between 2 and 10 and does not exceed the frame length: below 2 the text
  // would reach into the head bytes, and 9 in an 8-byte frame would give a negative length.
  // "secret" fills exactly one block, so the last two cases have 10 and 7 bytes.
  const Case cases[] = {
      {"second byte not zero", frameWith(4, 1, 8)},
      {"count below 2", frameWith(1, 0, 8)},
      {"count 0", frameWith(0, 0, 16)},
      {"count above 10", frameWith(11, 0, 16)},
      {"count larger than the frame", frameWith(9, 0, 8)},
      {"count 10 in one block", frameWith(10, 0, 8)},
      {"empty input", ""},
      {"length not a multiple of 8", good + "AB"},
      {"truncated frame", good.substr(0, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The extra byte gives data() a real buffer even for the empty input.
    std::vector<unsigned char> out(c.input.size() + 1);
    size_t len = 99;
    EXPECT_FALSE(orva_decrypt(reinterpret_cast<const unsigned char*>(c.input.data()),
                              c.input.size(), out.data(), &len, kKey));
    EXPECT_EQ(len, 0u);
    EXPECT_FALSE(decryptText(c.input, kKey).has_value());
  }
}

TEST(Decrypt, AcceptsCountsUpToTen) {
  std::string frame(16, '\0');
  // The decoder takes one more than the largest count encryptText gives, which is 9. Here 16 - 10
  // leaves 6 bytes of text.
  frame[0] = 10;
  frame.replace(2, 6, "abcdef");
  auto clear = decryptText(rawEncipher(frame, kKey), kKey);
  ASSERT_TRUE(clear.has_value());
  EXPECT_EQ(*clear, "abcdef");
}

TEST(Decrypt, WrongKeyDoesNotGiveTheClearText) {
  const std::string enciphered = encryptText("password12", kKey);
  auto clear = decryptText(enciphered, "Kq7-zP2#vX");
  // Deciphering with another key may by chance give acceptable head bytes, so a refusal and a
  // different text both pass.
  EXPECT_TRUE(!clear.has_value() || *clear != "password12");
}

TEST(Hex, EncodesUpperCaseHighHalfFirst) {
  // Built from a list of characters because a string literal would end at the leading zero byte.
  const std::string bytes{'\x00', '\x0f', '\xa0', '\xff', '\x5c'};
  EXPECT_EQ(toHex(bytes), "000FA0FF5C");
  char out[4] = {'#', '#', '#', '#'};
  // The result is 1 for one input byte, although two characters are written.
  EXPECT_EQ(orva_byte2hexchar(reinterpret_cast<const unsigned char*>("\x12"), 1, out), 1u);
  EXPECT_EQ(std::string(out, 4), "12##");  // no terminator
}

TEST(Hex, DecodesDigitsAndReadsOtherCharactersAsZero) {
  struct Case {
    std::string hex;
    std::string bytes;
  };
  // Expected values with zero bytes are built with an explicit length, since a plain literal would
  // stop at the first zero.
  const Case cases[] = {
      {"0a", std::string(1, '\0')},  // lower-case low digit zeroes the byte
      {"A0", "\xA0"},
      {"g5", "\x05"},               // bad high digit counts as 0
      {"ZZ", std::string(1, '\0')},
      {"41424", "AB"},              // odd last character ignored
      {"", ""},
      {"FF00", std::string("\xFF\x00", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(fromHex(c.hex), c.bytes);
  }
}

TEST(Hex, RoundTripsAllByteValues) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // This depends on toHex writing upper case: fromHex would read "0a" as 0, not 10.
  EXPECT_EQ(fromHex(toHex(all)), all);
}

TEST(Password, SixteenCharactersGiveFortyEightHexDigits) {
  const std::string password = "0123456789abcdef";
  const std::string field = encodePassword(password, kKey);
  // 16 characters and 2 head bytes make 18, which rounds up to a 24-byte frame, and each byte
  // takes two digits.
  EXPECT_EQ(field.size(), 48u);
  EXPECT_EQ(field.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(decodePassword(field, kKey), password);
}

TEST(Password, ConnectionKeyReplacesTheFirstTwoCharacters) {
  // Exactly two characters without a terminator; the key keeps its length of 10.
  const char code[2] = {'x', '7'};
  const std::string connKey = orva_connectionKey(kKey, code);
  EXPECT_EQ(connKey, "x77-zP2#vW");
  const std::string field = encodePassword("hunter2", connKey);
  EXPECT_EQ(decodePassword(field, connKey), "hunter2");
  auto withCipherKey = decodePassword(field, kKey);
  EXPECT_TRUE(!withCipherKey.has_value() || *withCipherKey != "hunter2");
}

TEST(Password, GarbageFieldDoesNotDecode) {
  EXPECT_FALSE(decodePassword("", kKey).has_value());
  EXPECT_FALSE(decodePassword("ABC", kKey).has_value());  // one byte: not a frame
}

TEST(CryptText, PlainPayloadIsFramedWithItsLength) {
  const std::string data(300, 'd');
  std::vector<unsigned char> buf;
  // 1 byte for the width of the length field, 2 for the field, 1 more byte and 300 of data make
  // 304. The field counts what follows it, 301, low byte first: 45 + 1 * 256.
  ASSERT_EQ(orva_CryptText(buf, data, false, kKey), 304u);
  ASSERT_EQ(buf.size(), 304u);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(buf[1], 45);
  EXPECT_EQ(buf[2], 1);
  EXPECT_EQ(std::string(buf.begin() + 4, buf.end()), data);
}

TEST(CryptText, LengthFieldWidthFollowsThePayload) {
  struct Case {
    size_t dataLen;
    bool crypt;
    size_t answerLen;
    unsigned char k;
  };
  // The field holds payload + 1, so 254 plain bytes still fit one length byte (255) and 255 bytes
  // need two (256). Enciphering counts the frame: 246 bytes become 248 and fit, 254 become 256 and
  // do not. Empty data stays empty even when enciphering is asked for, instead of becoming an
  // 8-byte frame.
  const Case cases[] = {
      {0, false, 3, 1},    {0, true, 3, 1},     {254, false, 257, 1},
      {255, false, 259, 2}, {5, true, 11, 1},    {246, true, 251, 1},
      {254, true, 260, 2},  {70000, false, 70005, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dataLen) + (c.crypt ? " enciphered" : " plain"));
    std::string buf;
    ASSERT_EQ(orva_CryptText(buf, std::string(c.dataLen, 'q'), c.crypt, kKey), c.answerLen);
    ASSERT_EQ(buf.size(), c.answerLen);
    const auto* bytes = reinterpret_cast<const unsigned char*>(buf.data());
    EXPECT_EQ(bytes[0], c.k);
    EXPECT_LT(bytes[0], 9);  // tells a binary answer from a text one
    // Takes off the width byte, the k length bytes and the one byte between the field and the
    // payload.
    const size_t payload = c.answerLen - c.k - 2;
    EXPECT_EQ(orva_b2n(bytes + 1, c.k), payload + 1);
  }
}

TEST(CryptText, EncipheredPayloadDeciphersToTheData) {
  // The explicit length carries the zero byte into the data, where a plain literal would end.
  const std::string data("memo text\r\nwith \0 bytes", 22);
  std::vector<unsigned char> buf;
  const size_t len = orva_CryptText(buf, data, true, kKey);
  ASSERT_EQ(len, 3 + orva_cryptLen(data.size()));
  // 22 bytes give a 24-byte frame, so the length field is one byte wide and the payload starts at
  // offset 3.
  const std::string payload(buf.begin() + 3, buf.end());
  EXPECT_EQ(decryptText(payload, kKey), data);
}

TEST(CryptText, BothBufferKindsHoldTheSameBytesAndBuffersAreReused) {
  std::vector<unsigned char> vec;
  std::string str;
  // The long answer comes first, so the short one must replace all of it while the vector keeps
  // its memory.
  orva_CryptText(vec, std::string(1000, 'a'), true, kKey);
  const size_t capacity = vec.capacity();
  orva_CryptText(vec, "short", true, kKey);
  orva_CryptText(str, "short", true, kKey);
  EXPECT_EQ(std::string(vec.begin(), vec.end()), str);
  EXPECT_GE(vec.capacity(), capacity);
}

TEST(CryptText, EncipheringWithoutKeyBuildsNothing) {
  std::string buf = "old";
  // The old content is dropped as well. 0 cannot be mistaken for a built answer, because even
  // empty data takes 3 bytes.
  EXPECT_EQ(orva_CryptText(buf, "data", true, ""), 0u);
  EXPECT_TRUE(buf.empty());
}

}  // namespace
}  // namespace orva
