/*
 * Maps a table name sent by a client to a server path, placing it below the data path when one is
 * set.
 */
#include "server/paths.h"

#include <algorithm>

#include "server/options.h"

namespace orva {

void orva_NativeSep(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }

namespace {
bool hasParentComponent(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}
}  // namespace

// An empty name succeeds with an empty path. With data path "/srv/data", "C:\a\b.dbf" gives
// "/srv/data/a/b.dbf".
bool orva_DataPath(const std::string& clientName, std::string& out) {
  out.clear();
  if (clientName.empty()) return true;
  std::string name = clientName;
  if (pDataPath) {
    out = *pDataPath;
    if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += '/';
    if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
  }
  const size_t first = name.find_first_not_of("\\/");
  name.erase(0, first == std::string::npos ? name.size() : first);
  // Must come before the check, which splits at "/" only; otherwise "a\..\b" would pass as one
  // component.
  orva_NativeSep(name);
  if (hasParentComponent(name)) {
    out.clear();
    return false;
  }
  out += name;
  orva_NativeSep(out);
  return true;
}

}  // namespace orva
