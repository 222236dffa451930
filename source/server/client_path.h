// Client file names made into server paths that stay inside the data directory (or, without
// one, the server's working directory).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orva {

enum class NameRule {
  Table,  // "drop", "exists", "rename": a drive prefix is dropped when a data directory is set
  File,   // "file": any name whose second character is ':' is refused
};

// The server path of `clientName`, or none when the name is refused: it is empty, holds a NUL
// byte or a ".." component (with "/" and "\" both separators), carries a drive prefix the rule
// does not allow, or resolves (symbolic links included) to a place outside the base directory.
std::optional<std::string> confinedPath(std::string_view clientName, NameRule rule);

// True when the existing part of `path` resolves inside the base directory and `path` is none
// of the server's own files.
bool resolvesInside(const std::string& path);

// Keeps clients' file operations away from a file of the server itself (its configuration, the
// cipher key file, the accounts file, its function module, its executable), wherever the data
// directory is. Call before connections exist.
void protectServerFile(const std::string& path);

}  // namespace orva
