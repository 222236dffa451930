#include "server/command/request.h"

#include <cstring>

#include "server/net/reply.h"
#include "server/options.h"
#include "server/registry/user_record.h"

namespace orva {

void answer(UserRecord& user, std::string_view text) {
  orva_SendAnswer(user, text.data(), text.size());
  user.bAnswered = true;
}

bool orva_WriteDeny(const UserRecord& user) { return bPass4D && (user.cAccess[0] & 4) == 0; }

int orva_GetParam(char* text, char** p1, char** p2, char** p3, char** p4) {
  char* semi = std::strchr(text, ';');
  if (semi == nullptr) return 0;
  *semi = 0;
  char** outs[] = {p1, p2, p3, p4};
  int found = 1;
  for (char** out : outs) {
    if (out == nullptr) return found;
    *out = semi + 1;
    semi = std::strchr(*out, ';');
    if (semi == nullptr) return found;
    *semi = 0;
    ++found;
  }
  return std::strchr(semi + 1, ';') != nullptr ? 6 : 5;
}

std::string GETCMDITEM(std::string_view s, long start, long* end) {
  if (end) *end = 0;
  if (start < 1 || static_cast<size_t>(start) > s.size()) return {};
  const size_t semi = s.find(';', static_cast<size_t>(start - 1));
  if (semi == std::string_view::npos) return {};
  if (end) *end = static_cast<long>(semi) + 1;
  return std::string(s.substr(static_cast<size_t>(start - 1), semi - static_cast<size_t>(start - 1)));
}

}  // namespace orva
