// The file helpers behind the remote file operations and the accounts file. Paths are server
// paths; no helper keeps state. Failures leave the runtime's error code in fsError().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orva {

// The last failure of a helper on this thread as the runtime's file-system error code
// (DOS numbering: 2 not found, 3 path not found, 5 access denied, ...).
int fsError();

// The whole file, or none when it cannot be opened, is empty or cannot be read whole.
std::optional<std::string> orva_memoread(const std::string& path);
// Creates (or truncates) the file and writes the bytes; true when all were written.
bool orva_memowrite(const std::string& path, std::string_view bytes);
// Up to `length` bytes from `offset`; none for a length of 0, a file that cannot be opened or
// an offset the seek does not reach. Never reserves more than the file holds.
std::optional<std::string> orva_fileread(const std::string& path, uint32_t offset, uint32_t length);
// Writes at `offset`, creating the file when missing without truncating it.
bool orva_filewrite(const std::string& path, std::string_view bytes, uint32_t offset);
std::optional<uint64_t> orva_filesize(const std::string& path);

bool fileExists(const std::string& path);  // a file that is not a directory
bool dirExists(const std::string& path);
bool fileDelete(const std::string& path);
bool fileRename(const std::string& from, const std::string& to);
bool dirCreate(const std::string& path);
bool dirRemove(const std::string& path);

// Attribute letters as the runtime writes them ("R", "H", "S", "A", "D", ...), and back.
std::string attrDecode(uint32_t attr);
uint32_t attrEncode(std::string_view letters);
std::optional<uint32_t> fileAttributes(const std::string& path);
// Applies what a POSIX file can hold of the attributes (read-only); true on success.
bool setFileAttributes(const std::string& path, uint32_t attr);

// Appends "name;size;julian;hh:mm:ss;attributes;" for each entry that matches the mask (the
// last path component, with "*" and "?") and the attribute mask; false when none matched.
bool orva_directory(const std::string& pathMask, std::string_view attrText, std::string& out);

}  // namespace orva
