// Whole-file reads and crash-safe whole-file replacement for the stores' files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orva {

// The whole content of `path`; none when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

// Replaces `path` with `content`: writes a temporary file beside it, syncs it, renames it over
// `path` and syncs the directory, so a reader sees the old or the new file, never a mix.
// The new file gets `mode`. Returns false (and leaves `path` as it was) on any failure.
bool replaceFileAtomically(const std::string& path, std::string_view content, mode_t mode);

}  // namespace orva
