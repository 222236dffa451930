/*
 * Checks a 64-bit block cipher at three levels: the calls on two 32-bit halves, the calls that
 * work in place on byte blocks, and the key setup. Hex text from one constant table is turned into
 * key bytes and words, and the key must be expanded into a context before anything can be
 * enciphered. The word test uses the table as written, while the block test first reverses the
 * bytes of each half.
 */
#include "common/blowfish.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orva {
namespace {

// Reads two digits per byte, so "4EF9" gives 4E, F9; an odd last digit is dropped by the loop
// condition. std::stoul throws when a pair does not start with a hex digit.
std::vector<unsigned char> bytesFromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

uint32_t wordFromHex(const std::string& hex) {
  return static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
}

BlowfishContext contextFor(const std::vector<unsigned char>& key) {
  BlowfishContext ctx;
  Blowfish_Init(ctx, key.data(), key.size());
  return ctx;
}

// All three are hex text. The key may have any whole number of bytes, but clear and cipher need 16
// digits, because the tests cut them into two halves of 8.
struct Vector {
  std::string key;
  std::string clear;
  std::string cipher;
};

// Published vectors (Eric Young's set), halves written big-endian as the publication does.
const Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    // A key longer than 8 bytes exercises the cycling key schedule.
    {"6162636465666768696A6B6C6D6E6F707172737475767778797A", "424C4F5746495348",
     "324ED0FEF413A203"},
};

TEST(BlowfishWords, PublishedVectorsEncipherAndDecipher) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.key + " / " + v.clear);
    const BlowfishContext ctx = contextFor(bytesFromHex(v.key));
    uint32_t left = wordFromHex(v.clear.substr(0, 8));
    uint32_t right = wordFromHex(v.clear.substr(8, 8));
    Blowfish_Encrypt(ctx, left, right);
    EXPECT_EQ(left, wordFromHex(v.cipher.substr(0, 8)));
    EXPECT_EQ(right, wordFromHex(v.cipher.substr(8, 8)));
    // left and right now hold the cipher text, so this call has to bring back the clear halves in
    // place.
    Blowfish_Decrypt(ctx, left, right);
    EXPECT_EQ(left, wordFromHex(v.clear.substr(0, 8)));
    EXPECT_EQ(right, wordFromHex(v.clear.substr(8, 8)));
  }
}

TEST(BlowfishWords, RoundFunctionCombinesTheFourBoxesByByte) {
  const BlowfishContext ctx = contextFor(bytesFromHex("0123456789ABCDEF"));
  // Four different bytes, so that a box indexed with the wrong byte shows up: the highest byte,
  // 01, selects from S[0] and the lowest, C4, from S[3]. The sums wrap at 32 bits.
  const uint32_t x = 0x01A2B3C4;
  const uint32_t expected = ((ctx.S[0][0x01] + ctx.S[1][0xA2]) ^ ctx.S[2][0xB3]) + ctx.S[3][0xC4];
  EXPECT_EQ(F(ctx, x), expected);
}

// A block's halves are little-endian: the published vector's bytes appear reversed per half.
TEST(BlowfishBlocks, HalvesAreStoredLittleEndian) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.key + " / " + v.clear);
    const BlowfishContext ctx = contextFor(bytesFromHex(v.key));
    // Needs 8 bytes. 4E F9 97 45 61 98 DD 78 becomes 45 97 F9 4E 78 DD 98 61: each half is
    // reversed, but the halves keep their places.
    auto reversedHalves = [](std::vector<unsigned char> b) {
      std::swap(b[0], b[3]);
      std::swap(b[1], b[2]);
      std::swap(b[4], b[7]);
      std::swap(b[5], b[6]);
      return b;
    };
    const std::vector<unsigned char> clear = reversedHalves(bytesFromHex(v.clear));
    const std::vector<unsigned char> cipher = reversedHalves(bytesFromHex(v.cipher));

    std::vector<unsigned char> block = clear;
    blowfishEncryptBlocks(ctx, block.data(), 1);
    EXPECT_EQ(block, cipher);
    blowfishDecryptBlocks(ctx, block.data(), 1);
    EXPECT_EQ(block, clear);
  }
}

TEST(BlowfishBlocks, EachBlockIsEncipheredAlone) {
  const BlowfishContext ctx = contextFor(bytesFromHex("FEDCBA9876543210"));
  std::vector<unsigned char> twoBlocks(16, 0x5A);
  blowfishEncryptBlocks(ctx, twoBlocks.data(), 2);
  EXPECT_TRUE(std::equal(twoBlocks.begin(), twoBlocks.begin() + 8, twoBlocks.begin() + 8));
  // Equal halves alone would also pass if the call left the buffer untouched.
  EXPECT_NE(twoBlocks[0], 0x5A);
}

TEST(BlowfishKeySchedule, EveryKeyByteMatters) {
  const std::string base = "0123456789";
  const auto reference = contextFor({base.begin(), base.end()});
  for (size_t i = 0; i < base.size(); ++i) {
    std::string changed = base;
    changed[i] ^= 1;
    const auto ctx = contextFor({changed.begin(), changed.end()});
    uint32_t l1 = 0, r1 = 0, l2 = 0, r2 = 0;
    // Both contexts encipher the same zero block, so a difference can come only from the changed
    // key byte. One differing half is enough.
    Blowfish_Encrypt(reference, l1, r1);
    Blowfish_Encrypt(ctx, l2, r2);
    EXPECT_TRUE(l1 != l2 || r1 != r2) << "key byte " << i;
  }
}

}  // namespace
}  // namespace orva
