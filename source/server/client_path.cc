/*
 * Turns a name sent by a client into a server path or refuses it. confinedPath tests the raw text
 * first, lets orva_DataPath build the path, then has resolvesInside check where that path leads on
 * disk. The comparisons there use resolved names, so a link is judged by its target. The list of
 * protected files has no lock, so it must be filled before requests read it.
 */
#include "server/client_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>
#include <vector>

#include "server/options.h"
#include "server/paths.h"
#include "server/startup.h"

namespace orva {

namespace {

// Compares whole components, so "a..b" passes while "a\..\b" is refused.
bool hasParentComponent(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

bool within(const std::string& real, const std::string& base) {
  if (real.compare(0, base.size(), base) != 0) return false;
  // A bare prefix match is not enough: with base /data, /data2/x matches five characters but
  // real[5] is '2', so it is outside. The root already ends in a slash and needs its own case.
  return real.size() == base.size() || base == "/" || real[base.size()] == '/';
}

std::vector<std::string>& extraServerFiles() {
  static std::vector<std::string> files;
  return files;
}

// The absolute form of a path whose last part need not exist: its directory resolved, then
// the last part (a link there is resolved as well).
std::optional<std::string> canonical(const std::string& path) {
  if (auto real = realPath(path)) return real;
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const auto realDir = realPath(dir);
  if (!realDir) return std::nullopt;
  // For a bare name slash is npos, and npos + 1 wraps to 0, so the whole name is appended.
  return *realDir + (realDir->back() == '/' ? "" : "/") + path.substr(slash + 1);
}

bool isServerFile(const std::string& path) {
  const auto target = canonical(path);
  if (!target) return false;
  // A copy, so the entries added below do not pile up in the shared list on each call.
  std::vector<std::string> own = extraServerFiles();
  own.push_back(programDirectory() + "orvadb.ini");
  own.push_back(programDirectory() + "orvaudf.hrb");
  own.push_back("/proc/self/exe");
  if (pAccPath) own.push_back(*pAccPath);
  for (const std::string& file : own) {
    const auto real = canonical(file);
    if (real && *real == *target) return true;
  }
  return false;
}

}  // namespace

bool resolvesInside(const std::string& path) {
  const auto base = realPath(pDataPath && !pDataPath->empty() ? *pDataPath : std::string("."));
  if (!base) return false;
  // The deepest part that exists (a dangling link counts as existing and fails to resolve);
  // what follows it does not exist, so it holds no link that could lead elsewhere.
  std::string existing = path;
  struct stat st {};
  // With only /data present, /data/new/x.dbf shrinks to /data/new, then /data; a relative name
  // with no existing part ends empty and is judged as the working directory.
  while (!existing.empty() && ::lstat(existing.c_str(), &st) != 0) {
    const size_t slash = existing.find_last_of('/');
    if (slash == std::string::npos) existing.clear();
    else existing.erase(slash == 0 ? 1 : slash);
  }
  const auto real = realPath(existing.empty() ? std::string(".") : existing);
  return real && within(*real, *base) && !isServerFile(path);
}

void protectServerFile(const std::string& path) { extraServerFiles().push_back(path); }

std::optional<std::string> confinedPath(std::string_view clientName, NameRule rule) {
  if (clientName.empty() || clientName.find('\0') != std::string_view::npos) return std::nullopt;
  if (hasParentComponent(clientName)) return std::nullopt;
  const bool drive = clientName.size() >= 2 && clientName[1] == ':';
  if (drive && (rule == NameRule::File || !pDataPath)) return std::nullopt;
  std::string path;
  if (!orva_DataPath(std::string(clientName), path) || path.empty()) return std::nullopt;
  if (!resolvesInside(path)) return std::nullopt;
  return path;
}

}  // namespace orva
