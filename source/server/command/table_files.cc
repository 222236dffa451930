/*
 * Deletes, looks for and renames table and index files on request. target turns the client's names
 * into a confined path with a default extension, and a name it cannot place is answered with
 * "-002". Drop and rename also need the write right and refuse a table the registry holds open.
 * When they act on a table, its memo file and structural index follow after the main file.
 */
#include "server/command/table_files.h"

#include <strings.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/param_fields.h"
#include "rdd/memo_file.h"
#include "server/client_path.h"
#include "server/command/request.h"
#include "server/file_ops.h"
#include "server/options.h"
#include "server/paths.h"
#include "server/command/replies.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_record.h"

namespace orva {

namespace {

// "+F;0;" is also the reply when a drop or rename is refused because of the files' state;
// malformed requests get "-002" instead.
constexpr const char* kTrue = "+T;0;";
constexpr const char* kFalse = "+F;0;";

bool ntxDriver() { return uiDriverDef == 1; }

std::string memoExtension() {
  // Settings above 3 are treated as 0. Kind None then gives way to the driver's default, Dbt or
  // Fpt.
  rdd::MemoKind kind = static_cast<rdd::MemoKind>(uiMemoType <= 3 ? uiMemoType : 0);
  if (kind == rdd::MemoKind::None) kind = ntxDriver() ? rdd::MemoKind::Dbt : rdd::MemoKind::Fpt;
  return rdd::MemoFile::extensionFor(kind);
}

bool hasExtension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  // The dot must come after the last slash: "/data.old/cust" has no extension, although its
  // directory name contains a dot.
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

std::string withExtension(std::string path, const std::string& ext) {
  return hasExtension(path) ? path : path + ext;
}

// Turns "/data/cust.dbf" into "/data/cust", ready for a companion's extension.
std::string stem(const std::string& path) {
  return hasExtension(path) ? path.substr(0, path.find_last_of('.')) : path;
}

// The file a request names: the index file when an index name is given, else the table.
struct Target {
  std::string path;
  bool table = false;
};

std::optional<Target> target(std::string_view table, std::string_view index) {
  // Once an index name is given, the table name is ignored. "cust" with an empty index name
  // becomes cust.dbf.
  const bool isTable = index.empty();
  const auto path = confinedPath(isTable ? table : index, NameRule::Table);
  if (!path) return std::nullopt;
  return Target{withExtension(*path, isTable ? ".dbf" : (ntxDriver() ? ".ntx" : ".cdx")), isTable};
}

// A table that the registry holds open must not lose its files under its users. (Index bags
// are registered by area commands without mutex_Open, so they are not looked at here.)
bool openInServer(const std::string& path) {
  const size_t max = uiTablesMax;
  for (size_t i = 0; i < max; ++i) {
    const TableRecord* t = s_tables.at(i);
    // Registry slots may be empty or nameless and are passed over.
    if (t == nullptr || !t->tableName) continue;
    std::string open;
    // The registry keeps names lower-cased.
    if (orva_DataPath(*t->tableName, open) && strcasecmp(open.c_str(), path.c_str()) == 0) return true;
  }
  return false;
}

// The memo file and the structural index that go with a table file.
std::vector<std::string> companionsOf(const std::string& tablePath) {
  // The names are derived without looking at the disk, so callers must test whether each file
  // exists.
  std::vector<std::string> out{stem(tablePath) + memoExtension()};
  if (!ntxDriver()) out.push_back(stem(tablePath) + ".cdx");
  return out;
}

}  // namespace

void orva_Drop(UserRecord& user, const char* params, uint32_t len) {
  const ParamFields<1> f = splitParamFields<1>(std::string_view(params, len));
  // Both fields must be ended by ";", so a table alone is written "cust;;".
  if (f.count < 2) return answer(user, szErr2);
  if (orva_WriteDeny(user)) return answer(user, szErrAcc);
  const auto t = target(f.first, f.field[0]);
  if (!t) return answer(user, szErr2);
  // The tests run left to right and the deletion comes last. Companions are touched only after it
  // succeeds, so a refused drop leaves the whole set in place.
  if (openInServer(t->path) || !fileExists(t->path) || !fileDelete(t->path)) return answer(user, kFalse);
  if (t->table) {
    for (const std::string& c : companionsOf(t->path)) {
      if (fileExists(c)) fileDelete(c);
    }
  }
  answer(user, kTrue);
}

// Needs no write right and does not care whether the table is open.
void orva_Exists(UserRecord& user, const char* params, uint32_t len) {
  const ParamFields<1> f = splitParamFields<1>(std::string_view(params, len));
  if (f.count < 2) return answer(user, szErr2);
  const auto t = target(f.first, f.field[0]);
  if (!t) return answer(user, szErr2);
  answer(user, fileExists(t->path) ? kTrue : kFalse);
}

void orva_Rename(UserRecord& user, const char* params, uint32_t len) {
  const ParamFields<2> f = splitParamFields<2>(std::string_view(params, len));
  if (f.count < 3) return answer(user, szErr2);
  if (orva_WriteDeny(user)) return answer(user, szErrAcc);
  const auto t = target(f.first, f.field[0]);
  if (!t) return answer(user, szErr2);
  const std::string_view newName = f.field[1];
  if (newName.empty()) return answer(user, kFalse);
  // A bare new name stays in the old file's directory; the old extension is kept.
  std::optional<std::string> to;
  if (newName.find_first_of("/\\:") == std::string_view::npos) {
    const size_t slash = t->path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : t->path.substr(0, slash + 1);
    if (newName == ".." || newName == ".") return answer(user, szErr2);
    to = dir + std::string(newName);
    // A bare name does not pass through confinedPath, so the joined path is checked here.
    if (!resolvesInside(*to)) return answer(user, szErr2);
  } else {
    to = confinedPath(newName, NameRule::Table);
    if (!to) return answer(user, szErr2);
  }
  // target has made sure of an extension, so a dot is always found. It is added only if the new
  // name has none: cust.dbf renamed to "clients" becomes clients.dbf.
  const size_t dot = t->path.find_last_of('.');
  *to = withExtension(*to, t->path.substr(dot));
  // An existing file under the new name stops the rename, so nothing is overwritten.
  if (openInServer(t->path) || !fileExists(t->path) || fileExists(*to) || !fileRename(t->path, *to)) {
    return answer(user, kFalse);
  }
  if (t->table) {
    const auto from = companionsOf(t->path);
    const auto into = companionsOf(*to);
    // Both lists come from companionsOf and have the same order, so equal positions hold the same
    // kind of file. A companion whose new name is taken stays where it is.
    for (size_t i = 0; i < from.size(); ++i) {
      if (fileExists(from[i]) && !fileExists(into[i])) fileRename(from[i], into[i]);
    }
  }
  answer(user, kTrue);
}

}  // namespace orva
