#pragma once
// Replaces a file's contents so that readers and crashes see either the old file or the
// whole new one: the data goes to a temporary file in the same folder, is synced, and is
// renamed over the target.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace zelko {

// `mode` applies from the first byte (0600 for files that hold secrets); without one the
// file gets the process's default permissions (0666 less the umask), as a plain create
// would. The folder is created when missing. The error is a plain-English text naming the
// file.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view contents,
                                                       std::optional<mode_t> mode = 0644);

}  // namespace zelko
