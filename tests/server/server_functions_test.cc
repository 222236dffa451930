/*
 * Calls the server's functions by name through the global registry, then runs orva_runFunc against
 * a socket pair to see the bytes a client would receive. The functions must be registered before
 * they are called by name.
 */
#include "server/server_functions.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/wire_codec.h"
#include "server/command/run_func.h"
#include "server/registry/user_record.h"
#include "xbase/function_registry.h"

namespace orva {
namespace {

using xbase::FunctionRegistry;
using xbase::Value;

Value call(std::string_view name, std::initializer_list<Value> args) {
  const std::vector<Value> a(args);
  return FunctionRegistry::global().call(name, a);
}

TEST(ServerFunctions, CodecsDriversAndOptionsByName) {
  registerServerFunctions();
  // Low byte first, with trailing zero bytes left out: 256 becomes 00 01, while -1 needs all four
  // bytes as FF.
  EXPECT_EQ(call("ORVA_N2B", {Value::integer(-1)}).str(), std::string(4, '\xff'));
  EXPECT_EQ(call("ORVA_N2B", {Value::integer(256)}).str(), std::string("\x00\x01", 2));
  // The third byte counts 256 * 256, so 00 00 01 reads as 65536. The length is given because the
  // literal contains zero bytes.
  EXPECT_EQ(call("ORVA_B2N", {Value::string(std::string("\0\0\1", 3))}).asInteger(), 65536);
  EXPECT_EQ(call("ORVA_B2N", {Value::string("")}).asInteger(), 0);
  EXPECT_EQ(call("ORVA_DRIVER", {Value::integer(1)}).str(), "DBFNTX");
  EXPECT_EQ(call("ORVA_DRIVER", {Value::integer(0)}).str(), "DBFCDX");
  EXPECT_TRUE(call("ORVA_GETAPPOPTIONS", {Value::integer(3)}).isLogical());
  EXPECT_TRUE(call("ORVA_GETAPPOPTIONS", {Value::integer(12)}).isNil());
  EXPECT_EQ(call("ORVA_CLIENTID", {}).asInteger(), -1);  // not a connection thread
  EXPECT_TRUE(call("ORVA_DBEVAL", {Value::integer(0)}).isNil());  // no connection, no work area
  EXPECT_TRUE(call("ORVA_DBEVAL", {Value::integer(-1)}).isNil());
  EXPECT_EQ(call("GETCMDITEM", {Value::string("abc;def"), Value::integer(1)}).str(), "abc");
  // An nUser that is no connection in use changes nothing and gets nil.
  EXPECT_TRUE(call("ORVA_VARSET", {Value::integer(9999), Value::string("g"), Value::string("v"),
                                   Value::integer(1), Value::integer(1)})
                  .isNil());
  EXPECT_FALSE(call("ORVA_VARDEL", {Value::integer(-1), Value::string("g")}).asLogical());
}

TEST(RunFunc, SendsTheFunctionsTextAndMarksTheCommandAnswered) {
  // Echoes both arguments, so the reply shows that the user's index comes first and the raw
  // parameters second.
  FunctionRegistry::global().add("HS_TESTECHO", [](xbase::CallContext& c, xbase::Args) {
    return Value::string("+" + std::to_string(c.arg(0).asInteger()) + "|" + std::string(c.arg(1).str()));
  });
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UserRecord user;
  user.iUserIndex = 7;
  user.hSocket = fds[0];
  user.pSendBuf.reset(new unsigned char[16]);
  // The expected frame is 4 length bytes and 10 bytes of text, 14 in all, which fits.
  user.ulSendBufLen = 16;
  // The explicit length keeps the zero byte and what follows it in the parameters.
  orva_runFunc(&user, "HS_TESTECHO", std::string_view("a;\0b;", 5));
  EXPECT_TRUE(user.bAnswered);
  unsigned char buf[64];
  const ssize_t n = ::read(fds[1], buf, sizeof buf);
  ASSERT_GE(n, 4);
  const uint32_t len = getLe32(buf);
  // The length prefix counts the function's text and the added line end, but not its own four
  // bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 4, len), std::string("+7|a;\0b;\r\n", 10));
  // Cleared so that the call of an unknown function can show that it leaves the flag alone.
  user.bAnswered = false;
  orva_runFunc(&user, "HS_NOSUCH", "x;");
  EXPECT_FALSE(user.bAnswered);  // the dispatcher will answer "-001"
  ::close(fds[0]);
  ::close(fds[1]);
  user.hSocket = -1;
}

}  // namespace
}  // namespace orva
