// Server replies in words, for people: "-003:21-1001-2-5<TAB>x.dbf" becomes
// "open error: x.dbf (driver code 1001, system error 2: No such file or directory)".
#pragma once

#include <string>
#include <string_view>

namespace orva::cli {

// True for replies that report a failure (they begin with "-").
bool isErrorReply(std::string_view reply);

// A failure reply in words; other replies are returned as they are.
std::string replyInWords(std::string_view reply);

}  // namespace orva::cli
