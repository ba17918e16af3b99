#pragma once
// The one way this program reads a whole file. Files come from the user's folders, where
// anything may sit under a known name (a folder, a pipe, a huge or unreadable file), so the
// reader refuses what is not a regular file, stops at a size cap and never throws.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace zelko {

// The whole content of `file`, or a plain-English text naming it: missing, unreadable, not a
// regular file, or longer than `max_bytes` (a file of exactly `max_bytes` is read).
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file,
                                                        std::size_t max_bytes) noexcept;

}  // namespace zelko
