#include <gtest/gtest.h>

#include <pthread.h>

#include <random>

#include "fixture_util.h"
#include "xbase/numeric.h"
#include "xbase/serialize.h"

namespace orva::xbase {
namespace {

using testing::fromHex;
using testing::lower;
using testing::toHex;

TEST(SerializeFixtures, EveryCase) {
  const nlohmann::json doc = testing::loadJson("serialize/cases.json");
  ASSERT_TRUE(doc.is_object()) << "missing serialize/cases.json";
  int checked = 0;
  for (const auto& c : doc["cases"]) {
    const std::string id = c["id"];
    SCOPED_TRACE(id);
    const std::string hexNum = c["hex_numsize"];
    Value v;
    size_t used = 0;
    ASSERT_TRUE(deserialize(fromHex(hexNum), v, &used));
    EXPECT_EQ(used, hexNum.size() / 2);
    // Reading flags back marks a hash for re-sorting; the original value had the flags that
    // the canonical form lists.
    if (HashData* h = v.hashData(); h != nullptr && c["value"].contains("flags"))
      h->flags = c["value"]["flags"].get<uint16_t>();
    if (c["valtype"] != "B") {  // codeblocks serialize as NIL
      EXPECT_EQ(std::string(1, v.typeLetter()), c["valtype"].get<std::string>());
    }
    EXPECT_EQ(toHex(serialize(v, kSerializeNumSize)), lower(hexNum));
    EXPECT_EQ(toHex(serialize(v)), lower(c["hex"].get<std::string>()));
    if (c.contains("hex_ignoreref")) {
      EXPECT_EQ(toHex(serialize(v, kSerializeIgnoreRef)), lower(c["hex_ignoreref"].get<std::string>()));
    }
    if (c.contains("hex_compress")) {
      EXPECT_EQ(toHex(serialize(v, kSerializeCompress)), lower(c["hex_compress"].get<std::string>()));
    }
    if (c.contains("str") && c["str"].is_string()) {
      EXPECT_EQ(formatNumber(v, -1, -1), c["str"].get<std::string>());
    }
    const auto& des = c["deserialized"];
    for (const char* which : {"from_hex", "from_hex_numsize"}) {
      SCOPED_TRACE(which);
      const std::string src = std::string(which) == "from_hex" ? c["hex"].get<std::string>() : hexNum;
      Value d;
      ASSERT_TRUE(deserialize(fromHex(src), d));
      EXPECT_EQ(toHex(serialize(d, kSerializeNumSize)), lower(des[which]["reserialized_numsize"].get<std::string>()));
      if (des[which].contains("str")) {
        EXPECT_EQ(formatNumber(d, -1, -1), des[which]["str"].get<std::string>());
      }
      // Round trip of compression and of the plain form.
      Value back;
      ASSERT_TRUE(deserialize(serialize(d, kSerializeCompress | kSerializeNumSize), back));
      EXPECT_EQ(toHex(serialize(back, kSerializeNumSize)), toHex(serialize(d, kSerializeNumSize)));
      breakCycles(back);
      breakCycles(d);
    }
    breakCycles(v);
    ++checked;
  }
  EXPECT_EQ(checked, 115);
}

TEST(Serialize, CyclesAndIgnoreRef) {
  Value a = Value::array({Value::integer(1), Value()});
  ArrayData* items = a.arrayData();
  ASSERT_NE(items, nullptr);
  items->items[1] = a;
  EXPECT_EQ(toHex(serialize(a)), "110204011b00000000");
  // The reference runtime recurses forever here; we write NIL where the cycle closes.
  EXPECT_EQ(toHex(serialize(a, kSerializeIgnoreRef)), "0e02040100");
  breakCycles(a);  // reference counting alone would leak the cycle
}

TEST(Serialize, CompressedLongString) {
  Value s = Value::string(std::string(10000, 'q'));
  const std::string packed = serialize(s, kSerializeCompress);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x2A);
  EXPECT_LT(packed.size(), 200u);
  Value back;
  ASSERT_TRUE(deserialize(packed, back));
  EXPECT_EQ(back.str(), s.str());
}

TEST(Serialize, MalformedInputIsRefused) {
  Value v;
  EXPECT_FALSE(deserialize("", v));
  EXPECT_FALSE(deserialize(fromHex("0b05616263"), v));        // short string
  EXPECT_FALSE(deserialize(fromHex("10ffffffff"), v));        // huge array count
  EXPECT_FALSE(deserialize(fromHex("20ffffff7fffffff7f"), v));  // 4 GB of blanks
  EXPECT_FALSE(deserialize(fromHex("1b05000000"), v));        // dangling reference
  std::string deep(100000, '\x0e');
  for (size_t i = 1; i < deep.size(); i += 2) deep[i] = 1;
  EXPECT_FALSE(deserialize(deep, v));                         // nesting beyond the limit
  std::mt19937 rng(42);
  for (int round = 0; round < 20000; ++round) {
    std::string buf(1 + rng() % 24, '\0');
    for (char& ch : buf) ch = static_cast<char>(rng() % 48);
    Value out;
    size_t used = 0;
    if (deserialize(buf, out, &used)) {
      EXPECT_LE(used, buf.size());
      Value again;
      EXPECT_TRUE(deserialize(serialize(out, kSerializeNumSize), again));
      breakCycles(again);
    }
    breakCycles(out);
  }
}

}  // namespace
}  // namespace orva::xbase

namespace orva::xbase {
namespace {

// Deserializing runs on connection threads with small stacks: the deepest input it accepts,
// and a much deeper one it refuses, both fit in such a stack.
TEST(Serialize, DeepNestingFitsASmallThreadStack) {
  auto nested = [](int levels) {
    std::string data;
    for (int i = 0; i < levels; ++i) data += std::string("\x0e\x01", 2);  // array of one
    return data + std::string(1, '\x00');                                 // NIL innermost
  };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr size_t kStack = 4u << 20;  // the server's connection stack under the sanitizers
#else
  constexpr size_t kStack = 512u << 10;  // the server's connection stack
#endif
  struct Result {
    bool deepest = false;
    bool tooDeep = true;
  } result;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  struct Args {
    std::string deepest, tooDeep;
    Result* result;
  } args{nested(kMaxSerialDepth), nested(100000), &result};
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  auto* a = static_cast<Args*>(p);
                  Value v;
                  a->result->deepest = deserialize(a->deepest, v);
                  Value w;
                  a->result->tooDeep = deserialize(a->tooDeep, w);
                  return nullptr;
                },
                &args),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(result.deepest);
  EXPECT_FALSE(result.tooDeep);
}

}  // namespace
}  // namespace orva::xbase
