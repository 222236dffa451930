// SET() and __SETCENTURY() through expressions: each call answers the value before it and
// changes the thread's setting only when the new value has a type the setting takes.
#include <gtest/gtest.h>

#include "xbase/error.h"
#include "xbase/expression.h"
#include "xbase/serialize.h"
#include "xbase/settings.h"

namespace orva::xbase {
namespace {

Value eval(const std::string& text) { return Expression::compile(text).eval(nullptr); }

// Runs `first`, then answers `then` (both expressions) with fresh default settings.
std::string afterwards(const std::string& first, const std::string& then) {
  threadSettings() = ThreadSettings();
  (void)eval(first);
  return serialize(eval(then));
}

TEST(SetFunction, AnswersTheOldValueAndAppliesTheNewOne) {
  const ThreadSettings saved = threadSettings();
  struct Case {
    const char* first;
    const char* then;
    Value expected;
  } cases[] = {
      {"SET(1, .T.)", "SET(1)", Value::logical(true)},                // EXACT
      {"SET(1, 'ON')", "SET(1)", Value::logical(true)},               // ON / OFF texts
      {"SET(1, .T.)", "SET(1, 'off') .OR. SET(1)", Value::logical(true)},
      {"SET(1, 5)", "SET(1)", Value::logical(false)},                 // not a logical: unchanged
      {"SET(3, 4)", "SET(3, 2)", Value::integer(4)},                  // DECIMALS
      {"SET(3, 4)", "STR(1/3)", Value::string("         0.3333")},
      {"SET(4, 'dd.mm.yyyy')", "SET(4) + DTOC(STOD('20240131'))", Value::string("dd.mm.yyyy31.01.2024")},
      {"SET(4, 'dd.mm.yyyy')", "__SETCENTURY()", Value::logical(true)},  // four year digits
      {"__SETCENTURY(.T.)", "SET(4)", Value::string("MM/DD/YYYY")},
      {"__SETCENTURY('ON')", "__SETCENTURY(.F.) .AND. !__SETCENTURY()", Value::logical(true)},
      {"SET(5, 1950)", "DTOS(CTOD('01/01/49'))", Value::string("20490101")},  // EPOCH
      {"SET(11, .T.)", "SET(11)", Value::logical(true)},              // DELETED
      {"SET(102, 'LOWER')", "SET(102)", Value::integer(1)},           // FILECASE
      {"SET(116, 'hh:mm')", "SET(116)", Value::string("hh:mm")},      // TIMEFORMAT
      {"SET(999, 1)", "SET(999)", Value()},                           // not a setting we keep
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.then);
    EXPECT_EQ(afterwards(c.first, c.then), serialize(c.expected));
  }
  threadSettings() = saved;
}

TEST(SetFunction, RefusesValuesOutsideTheSetting) {
  const ThreadSettings saved = threadSettings();
  for (const char* text : {"SET(3, -1)", "SET(5, -5)", "SET(102, 7)", "SET(114, 'NOSUCHCP')"}) {
    SCOPED_TRACE(text);
    threadSettings() = ThreadSettings();
    const ThreadSettings before = threadSettings();
    try {
      (void)eval(text);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.genCode, EG_ARG);
    }
    EXPECT_EQ(threadSettings().decimals, before.decimals);
    EXPECT_EQ(threadSettings().epoch, before.epoch);
    EXPECT_EQ(threadSettings().fileCaseLower, before.fileCaseLower);
    EXPECT_EQ(threadSettings().codepage, before.codepage);
  }
  threadSettings() = saved;
}

}  // namespace
}  // namespace orva::xbase
