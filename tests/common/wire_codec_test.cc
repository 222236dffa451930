/*
 * Pins the little-endian number coding: orva_n2b writes the fewest bytes that hold a value,
 * orva_b2n reads a given number of bytes back, and the string and counted-length forms carry the
 * same bytes. Expected results are spelled out byte by byte, and a loop then checks that decoding
 * undoes encoding on both sides of several width changes.
 */
#include "common/wire_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace orva {
namespace {

std::vector<int> encode(uint32_t v) {
  // Four bytes hold any uint32_t; orva_n2b returns how many it used, and zero still takes one.
  unsigned char buf[4] = {};
  const int n = orva_n2b(buf, v);
  return std::vector<int>(buf, buf + n);
}

TEST(WireCodec, NumberEncodingUsesFewestBytes) {
  EXPECT_EQ(encode(0), (std::vector<int>{0}));
  EXPECT_EQ(encode(255), (std::vector<int>{255}));
  EXPECT_EQ(encode(256), (std::vector<int>{0, 1}));
  EXPECT_EQ(encode(65535), (std::vector<int>{255, 255}));
  EXPECT_EQ(encode(65536), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(encode(16777216), (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(encode(4294967295u), (std::vector<int>{255, 255, 255, 255}));
}

TEST(WireCodec, ReadingTakesBytesUnsignedAndAtLeastOne) {
  const unsigned char b200[] = {200, 9};
  EXPECT_EQ(orva_b2n(b200, 1), 200u);
  // A count below one still reads one byte, so the 9 never enters the result.
  EXPECT_EQ(orva_b2n(b200, 0), 200u);
  EXPECT_EQ(orva_b2n(b200, -3), 200u);
  const unsigned char b[] = {0, 0, 1};
  EXPECT_EQ(orva_b2n(b, 3), 65536u);
  const unsigned char five[] = {1, 2, 3, 4, 5};
  // The fifth byte shifts by 32 mod 32 = 0 bits and is added to the low byte.
  EXPECT_EQ(orva_b2n(five, 5), 0x04030201u + 5u);
}

TEST(WireCodec, StringFormsRoundTripWithZeroBytes) {
  EXPECT_EQ(b2nString(std::string("\0\0\1", 3)), 65536u);
  EXPECT_EQ(b2nString(std::string("\7", 1)), 7u);
  EXPECT_EQ(b2nString(""), 0u);
  EXPECT_EQ(n2bString(static_cast<uint32_t>(-1)), std::string(4, '\xff'));
  for (uint32_t v : {0u, 1u, 255u, 256u, 70000u, 16777215u, 16777216u, 4294967295u}) {
    EXPECT_EQ(b2nString(n2bString(v)), v) << v;
  }
}

TEST(WireCodec, CountedLength) {
  unsigned char buf[5];
  EXPECT_EQ(putCountedLength(buf, 17), 2);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 17);
  // 70000 is 0x011170: one count byte and three number bytes.
  EXPECT_EQ(putCountedLength(buf, 70000), 4);
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(orva_b2n(buf + 1, buf[0]), 70000u);
}

}  // namespace
}  // namespace orva
