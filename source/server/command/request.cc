/*
 * Sends command replies, tests the write right and cuts parameter texts into fields. Both
 * splitters build on splitParamFields: orva_GetParam then writes zero bytes over the separators,
 * while GETCMDITEM returns a copy.
 */
#include "server/command/request.h"

#include <algorithm>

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
  char** outs[] = {p1, p2, p3, p4};
  int wanted = 0;
  while (wanted < 4 && outs[wanted] != nullptr) ++wanted;
  const std::string_view view(text);
  const ParamFields<4> p = splitParamFields<4>(view);
  if (p.count == 0) return 0;
  auto at = [&](std::string_view field) { return text + (field.data() - view.data()); };
  at(p.first)[p.first.size()] = 0;
  const int ended = p.count - 1;  // further fields ended by ";" (5 when yet another follows)
  for (int i = 0; i < wanted && i <= ended; ++i) {
    const std::string_view field = p.field[static_cast<size_t>(i)];
    *outs[i] = at(field);
    // The field after the last ";" is handed out too, but ends at the text's own zero byte.
    if (i < ended) at(field)[field.size()] = 0;
  }
  // Capped by the outputs asked for: "02;5;10;x;" with two outputs gives 3.
  return wanted == 4 ? p.count : 1 + std::min(ended, wanted);
}

std::string GETCMDITEM(std::string_view s, long start, long* end) {
  if (end) *end = 0;
  if (start < 1 || static_cast<size_t>(start) > s.size()) return {};
  const ParamFields<0> p = splitParamFields<0>(s.substr(static_cast<size_t>(start - 1)));
  if (p.count == 0) return {};
  // For "ab;cd;" and start 1 this is 3; the next field starts at end + 1.
  if (end) *end = start + static_cast<long>(p.first.size());
  return std::string(p.first);
}

}  // namespace orva
