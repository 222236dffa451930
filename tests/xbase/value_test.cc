/*
 * Pins down the observable behaviour of the runtime's values, number formatting, error handling,
 * function registry and date settings. The value tests separate what is copied on write from what
 * is shared, and the numeric tests fix widths and rounding to exact strings. The error and
 * settings tests work on state that outlives a single call, so one installs its handler in an
 * inner scope and the other saves and restores the settings. The registry test also runs lookups
 * while another thread adds functions.
 */
#include <gtest/gtest.h>

#include <thread>

#include "xbase/error.h"
#include "xbase/function_registry.h"
#include "xbase/numeric.h"
#include "xbase/settings.h"
#include "xbase/value.h"

namespace orva::xbase {
namespace {

TEST(Value, ScalarsAndWidths) {
  EXPECT_TRUE(Value().isNil());
  EXPECT_EQ(Value::integer(1).width(), 10);
  EXPECT_EQ(Value::integer(-2147483648LL).width(), 20);
  EXPECT_EQ(Value::integer(99999999999LL).width(), 20);
  // The width follows the digit count, not the 32-bit range: this value has 10 digits and keeps
  // width 10, while the 11-digit one above gets 20.
  EXPECT_EQ(Value::integer(4294967296LL).width(), 10);
  EXPECT_EQ(constantIntWidth(2147483647), 11);
  // A constant here gets its digit count plus one: 13 digits give 14, as 10 digits give 11 above.
  EXPECT_EQ(constantIntWidth(1234567890123LL), 14);
  EXPECT_EQ(constantIntWidth(-2147483648LL), 20);
  Value d = Value::number(1.5);
  EXPECT_EQ(d.width(), 10);
  EXPECT_EQ(d.decimals(), 2);
  EXPECT_EQ(d.typeLetter(), 'N');
  EXPECT_EQ(Value::memo("x").typeLetter(), 'M');
  EXPECT_EQ(Value::date(2460341).typeLetter(), 'D');
}

TEST(Value, StringsShareAndMutate) {
  Value a = Value::string("abc");
  Value b = a;
  EXPECT_EQ(b.str(), "abc");
  char* p = b.mutableData(4);  // b is shared: copy on write
  p[3] = 'd';
  EXPECT_EQ(a.str(), "abc");
  EXPECT_EQ(b.str(), "abcd");
  std::string backing = "view";
  Value v = Value::stringView(backing);
  EXPECT_TRUE(v.isView());
  // owned() detaches from the backing buffer, so the later edit shows through v but not through o.
  Value o = v.owned();
  backing[0] = 'X';
  EXPECT_EQ(o.str(), "view");
  EXPECT_EQ(v.str(), "Xiew");
  Value big = Value::string(std::string(5000, 'z'));
  EXPECT_EQ(big.strLen(), 5000u);
}

TEST(Value, ArraysAreShared) {
  Value a = Value::array({Value::integer(1), Value::string("x")});
  Value b = a;
  // Unlike strings, arrays aren't copied on write: the push through b is visible through a, and
  // both report the same object id.
  b.arrayData()->items.push_back(Value::logical(true));
  EXPECT_EQ(a.arrayData()->items.size(), 3u);
  EXPECT_EQ(a.objectId(), b.objectId());
}

TEST(Value, HashKeepsOrder) {
  Value h = Value::hash();
  HashData* hd = h.hashData();
  // Inserted in descending order, so that insertion order can't be mistaken for sorted order.
  for (int i = 20; i > 0; --i) hd->set(Value::integer(i), Value::string(std::to_string(i)));
  hd->set(Value::string("k"), Value::integer(7));
  ASSERT_EQ(hd->size(), 21u);
  EXPECT_EQ(hd->pairs()[0].first.asInteger(), 20);
  // Numeric keys match by value across representations: 3.0 finds the entry stored under integer
  // 3. The ASSERT guards the dereference that follows.
  ASSERT_NE(hd->find(Value::number(3.0)), nullptr);
  EXPECT_EQ(hd->find(Value::number(3.0))->str(), "3");
  EXPECT_EQ(hd->find(Value::string("k"))->asInteger(), 7);
  EXPECT_EQ(hd->find(Value::string("K")), nullptr);
  EXPECT_TRUE(hd->erase(Value::integer(20)));
  EXPECT_EQ(hd->pairs()[0].first.asInteger(), 19);
  EXPECT_EQ(hd->find(Value::integer(20)), nullptr);
  // Erasing the first pair moves the others up, so lookup of the last integer key must still work
  // afterwards.
  EXPECT_NE(hd->find(Value::integer(1)), nullptr);
}

TEST(Numeric, StrAndRound) {
  EXPECT_EQ(formatNumber(Value::integer(1), -1, -1), "         1");
  // The value's width counts the integer part only: 10, plus the point and one decimal, gives 12
  // characters.
  EXPECT_EQ(formatNumber(Value::number(1.5, 10, 1), -1, -1), "         1.5");
  // An explicit width without decimals rounds to a whole number, with halves going away from zero.
  EXPECT_EQ(formatNumber(Value::number(1.5, 10, 1), 5, -1), "    2");
  EXPECT_EQ(formatNumber(Value::number(1.55, 10, 2), 5, 1), "  1.6");
  EXPECT_EQ(formatNumber(Value::number(-2.5, 10, 1), 2, -1), "-3");
  EXPECT_EQ(formatNumber(Value::number(0.125, 10, 3), 6, 2), "  0.13");
  EXPECT_EQ(formatNumber(Value::integer(123456), 3, -1), "***");
  // Twenty decimals can't fit in 10 columns, so the field fills with asterisks, as it does for too
  // many digits.
  EXPECT_EQ(formatNumber(Value::integer(1), 10, 20), "**********");
  // A negative number that rounds to zero loses its minus sign.
  EXPECT_EQ(formatNumber(Value::number(-0.001, 10, 3), 6, 2), "  0.00");
  // Only 16 significant digits survive; the rest are printed as zeros.
  EXPECT_EQ(formatNumber(Value::number(12345678901234567890.0, 21, 0), -1, -1), " 12345678901234570000");
  // The double nearest 1.005 lies slightly below it, so plain binary rounding would give 1.00; the
  // result must follow the decimal reading.
  EXPECT_DOUBLE_EQ(roundNumber(1.005, 2), 1.01);
  EXPECT_DOUBLE_EQ(roundNumber(0.285, 2), 0.29);
  EXPECT_DOUBLE_EQ(roundNumber(12345.675, 2), 12345.68);
  EXPECT_DOUBLE_EQ(roundNumber(-2.5, 0), -3);
  EXPECT_DOUBLE_EQ(roundNumber(1234.5678, -2), 1200);
}

TEST(Error, MessageAndHandler) {
  RuntimeError e(EG_ZERODIV, 1340, "/");
  e.withArgs({Value::integer(1), Value::integer(0)});
  e.canSubstitute = true;
  EXPECT_EQ(errorMessage(e),
            "Error BASE/1340  Zero divisor: /\r Arguments: ( [ 1] = Type: N Val:          1, [ 2] = Type: N Val:          0)");
  EXPECT_THROW(raiseSubst(e), RuntimeError);
  {
    // Substitutes 0 for a zero divisor and returns a default outcome for anything else, which
    // leaves the bound error below to be thrown.
    ScopedErrorHandler h([](RuntimeError& err) {
      ErrorOutcome o;
      if (err.genCode == EG_ZERODIV) {
        o.action = ErrorAction::Substitute;
        o.value = Value::integer(0);
      }
      return o;
    });
    EXPECT_EQ(raiseSubst(e).asInteger(), 0);
    RuntimeError noSubst(EG_BOUND, 1132, "array access");
    EXPECT_THROW(throwError(noSubst), RuntimeError);
  }
  // The handler went away with its scope, so the same error throws again.
  EXPECT_THROW(raiseSubst(e), RuntimeError);
}

TEST(Registry, AddFindCall) {
  FunctionRegistry r;
  r.add("Twice", [](CallContext& ctx, Args args) {
    EXPECT_EQ(ctx.name(), "TWICE");
    return Value::integer(args.empty() ? 0 : args[0].asInteger() * 2);
  });
  // Names are folded to upper case: "Twice" is registered, "twice" finds it, and the callee sees
  // "TWICE".
  ASSERT_NE(r.find("twice"), nullptr);
  Value arg = Value::integer(21);
  EXPECT_EQ(r.call("TWICE", Args(&arg, 1)).asInteger(), 42);
  try {
    r.call("NOSUCH", Args(&arg, 1));
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.genCode, EG_NOFUNC);
    EXPECT_EQ(e.subCode, 1001);
    EXPECT_EQ(e.operation, "NOSUCH");
    EXPECT_TRUE(e.canSubstitute);
  }
  // Concurrent readers and a writer.
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) r.add("F" + std::to_string(i), [](CallContext&, Args) { return Value(); });
  });
  for (int i = 0; i < 2000; ++i) EXPECT_NE(r.find("TWICE"), nullptr);
  // The writer captures r by reference, so it has to finish before r is destroyed and before the
  // last added name is looked up.
  writer.join();
  EXPECT_NE(r.find("f199"), nullptr);
}

TEST(Settings, CenturyRewritesFormat) {
  // The settings outlive this test, so they are saved here, reset to defaults for a known start,
  // and put back at the end.
  ThreadSettings saved = threadSettings();
  threadSettings() = ThreadSettings();
  setCentury(true);
  EXPECT_EQ(threadSettings().dateFormat, "MM/DD/YYYY");
  setCentury(false);
  EXPECT_EQ(threadSettings().dateFormat, "MM/DD/YY");
  // The link also runs the other way: a four-digit year in the format turns century on, and a
  // two-digit one turns it off.
  setDateFormat("dd.mm.yyyy");
  EXPECT_TRUE(threadSettings().century);
  setDateFormat("yy.mm.dd");
  EXPECT_FALSE(threadSettings().century);
  threadSettings().century = true;  // assigned directly: widened on use
  EXPECT_EQ(effectiveDateFormat(), "YYYY.MM.DD");
  threadSettings() = saved;
}

}  // namespace
}  // namespace orva::xbase
