// Reading and replacing the saved shortcut file. Failures carry only a short
// reason (mostly the operating system's text), for the caller to put into its
// own sentence.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tellarine::shortcuts {

// The whole file as UTF-8 text; std::nullopt when it does not exist. Refuses,
// without waiting and without reading it, anything but a regular file of at
// most 64 KiB. Any thread.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path);

// The temporary file a save of `path` writes first: beside it, with the
// extension replaced by the process id and ".tmp" (shortcut.4242.tmp).
std::filesystem::path temporary_path(const std::filesystem::path& path);

// Creates the directory with its parents, writes `contents` to the temporary
// file and flushes it to the disk, renames it over `path` in one step and
// flushes the directory; a failed write or rename removes the temporary file
// again. When `path` is a symbolic link to a regular file (or to nothing yet),
// the save goes to the link's target and the link stays. An existing file
// keeps its permission bits. Temporary files that killed saves left beside
// the file are removed on the way. Any thread, one save at a time per path.
Status replace_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace tellarine::shortcuts
