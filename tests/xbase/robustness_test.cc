// Bad input never crashes the compiler or the evaluator: malformed texts are syntax errors,
// deep nesting is refused, run-away recursion through blocks and macros is stopped.
#include <gtest/gtest.h>

#include <random>

#include "fixture_util.h"
#include "test_table.h"
#include "xbase/error.h"
#include "xbase/expression.h"
#include "xbase/memvar.h"
#include "xbase/serialize.h"

namespace orva::xbase {
namespace {

// True only for a RuntimeError carrying both the syntax code and subcode 1449. A text that
// compiles answers false, and nothing is evaluated.
bool isSyntaxError(std::string_view text) {
  try {
    Expression::compile(text);
    return false;
  } catch (const RuntimeError& e) {
    return e.genCode == EG_SYNTAX && e.subCode == 1449;
  }
}

TEST(Robustness, DeepNestingIsASyntaxError) {
  EXPECT_TRUE(isSyntaxError(std::string(100000, '(') + "1" + std::string(100000, ')')));
  EXPECT_TRUE(isSyntaxError(std::string(100000, '-') + "1"));
  EXPECT_TRUE(isSyntaxError(std::string(100000, '!') + ".T."));
  EXPECT_TRUE(isSyntaxError(std::string(100000, '{')));
  EXPECT_TRUE(isSyntaxError("UPPER(" + std::string(50000, 'X') + std::string(50000, '(')));
  // No brackets are involved here: 5000 chained operators are refused as well, so the limit covers
  // long flat texts and not just nested ones.
  std::string chain = "NAME";
  for (int i = 0; i < 5000; ++i) chain += "+NAME";
  EXPECT_TRUE(isSyntaxError(chain));
  std::string idx = "X";
  for (int i = 0; i < 5000; ++i) idx += "[1]";
  EXPECT_TRUE(isSyntaxError(idx));  // a tree deeper than the limit
  // typeOf reports the same refusal as "UE" instead of throwing.
  EXPECT_EQ(typeOf(std::string(100000, '('), nullptr), "UE");
  // Moderate nesting is fine.
  EXPECT_EQ(Expression::compile(std::string(60, '(') + "1" + std::string(60, ')')).eval(nullptr).asInteger(), 1);
}

TEST(Robustness, RunawayRecursionIsStopped) {
  clearMemvars();
  // Assigning the block does not run it. The recursion starts with the EVAL(X) below, which has no
  // end condition.
  Expression::compile("X := {|| EVAL(X)}").eval(nullptr);
  EXPECT_THROW(Expression::compile("EVAL(X)").eval(nullptr), RuntimeError);
  // Y holds the text of a macro that names Y, so each expansion yields the same macro again.
  Expression::compile("Y := '&Y'").eval(nullptr);
  EXPECT_THROW(Expression::compile("&Y").eval(nullptr), RuntimeError);
  EXPECT_THROW(Expression::compile("&Y := 1").eval(nullptr), RuntimeError);  // an assignment through it
  // Recursion that does end must still work: EVAL(Z, 50) nests 51 calls, from n = 50 down to 0,
  // and adds 1 in all but the last, giving 50.
  Expression::compile("Z := {|n| IIF(n > 0, EVAL(Z, n - 1) + 1, 0)}").eval(nullptr);
  EXPECT_EQ(Expression::compile("EVAL(Z, 50)").eval(nullptr).asInteger(), 50);
  // Break the cycles (a block held by the memvar it reads).
  clearMemvars();
}

TEST(Robustness, AllocationBombsAreRefused) {
  EXPECT_THROW(Expression::compile("REPLICATE('x', 10^12)").eval(nullptr), RuntimeError);
  EXPECT_THROW(Expression::compile("SPACE(10^12)").eval(nullptr), RuntimeError);
  // Each dimension alone is a million, but together they ask for 10^12 elements, so checking
  // dimensions one by one would not be enough.
  EXPECT_THROW(Expression::compile("ARRAY(10^6, 10^6)").eval(nullptr), RuntimeError);
  EXPECT_THROW(Expression::compile("PADR('', 10^12)").eval(nullptr), RuntimeError);
}

// Random token soups and mutations of the fixture expressions.
TEST(Robustness, RandomTexts) {
  static const char* kTokens[] = {
      "NAME", "QTY", "AMOUNT", "BDATE", "ACTIVE", "NOTES", "X", "FIELD->", "EXPR->", "M->", "->", "(", ")", "[", "]",
      "{", "}", "|", ",", ":", ":=", "+=", "++", "--", "+", "-", "*", "/", "%", "^", "**", "=", "==", "!=", "<>", "#",
      "<", "<=", ">", ">=", "$", "!", ".NOT.", ".AND.", ".OR.", ".T.", ".F.", "NIL", "1", "0", "1.5", "0x1F",
      "0d20240131", "'a'", "\"b\"", "[c]", "t\"2024-01-31 10:00\"", "UPPER(", "STR(", "IIF(", "EVAL(", "SUBSTR(",
      "DTOS(", "TRANSFORM(", "VAL(", "&", "=>", "{||", "{|x|", "x", " ", "@", ";", "'", "\"", "."};
  const nlohmann::json doc = testing::loadJson("expr/expr_cases.json");
  std::vector<std::string> seeds;
  // Without the fixture the seed list stays empty and every round builds its text from tokens.
  if (doc.is_object())
    for (const auto& c : doc["cases"]) seeds.push_back(c["expr"].get<std::string>());
  testing::TestTable table;
  ASSERT_TRUE(table.load(testing::fixturePath("expr/expr.dbf"), testing::fixturePath("expr/expr.fpt"), "EXPR"));
  const std::string tableBytes;  // the table is reloaded after writes below
  // The fixed seed makes a failing text come up again on the next run.
  std::mt19937 rng(1234);
  int compiled = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string text;
    // Even rounds damage a fixture expression with one to three edits, which keeps many texts
    // close to valid; odd rounds string together 1 to 12 random tokens.
    if (!seeds.empty() && round % 2 == 0) {
      text = seeds[rng() % seeds.size()];
      const int edits = 1 + static_cast<int>(rng() % 3);
      // Erasing can empty the text, and the modulo by its size would then divide by zero.
      for (int k = 0; k < edits && !text.empty(); ++k) {
        const size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0: text.erase(at, 1); break;
          case 1: text.insert(at, kTokens[rng() % (sizeof kTokens / sizeof *kTokens)]); break;
          // The new byte can be anything, including NUL and bytes outside ASCII.
          default: text[at] = static_cast<char>(rng() % 256); break;
        }
      }
    } else {
      const int n = 1 + static_cast<int>(rng() % 12);
      for (int k = 0; k < n; ++k) text += kTokens[rng() % (sizeof kTokens / sizeof *kTokens)];
    }
    // Drops what the previous round assigned, including blocks that refer to themselves through a
    // memvar.
    clearMemvars();
    // Random texts may write fields, and those changes last until this reload, so a round can see
    // up to 499 earlier rounds' writes.
    if (round % 500 == 0) table.load(testing::fixturePath("expr/expr.dbf"), testing::fixturePath("expr/expr.fpt"), "EXPR");
    table.goTo(1 + rng() % 6);
    (void)typeOf(text, &table);
    Expression e;
    if (Expression::tryCompile(text, e)) {
      ++compiled;
      // A RuntimeError is an acceptable outcome for a random text; any other exception escapes and
      // fails the test.
      try {
        Value v = e.eval(&table);
        (void)serialize(v, kSerializeNumSize);
      } catch (const RuntimeError&) {
      }
    } else {
      // Ties the two entry points together: whatever tryCompile refuses, compile must refuse with
      // the syntax error.
      EXPECT_TRUE(isSyntaxError(text)) << text;
    }
  }
  clearMemvars();
  // Shows that the evaluator was really exercised; if nearly all texts were refused, the loop
  // would prove little.
  EXPECT_GT(compiled, 1000);
}

}  // namespace
}  // namespace orva::xbase
