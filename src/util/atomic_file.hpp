#pragma once
// Replaces a file's contents so that readers and crashes see either the old file or the
// whole new one: the data goes to a temporary file in the same folder, is synced, and is
// renamed over the target, and the folder is synced so that the rename survives a crash.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace zelko {

// `mode` applies from the first byte (0600 for files that hold secrets); without one the
// file gets the process's default permissions (0666 less the umask), as a plain create
// would. Missing folders are created open to the user only. The error is a plain-English
// text naming the file.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view contents,
                                                       std::optional<mode_t> mode = std::nullopt);

// Removes what writes of `file` cut short by a crash or a kill left behind: the temporary
// files named as write_file_atomically names them beside it ("<name>.tmp-" and six letters
// or digits), regular files of this user only. A session's copy would otherwise stay there
// for good. Call it only while no write of `file` can be under way.
void remove_interrupted_writes(const std::filesystem::path& file);

}  // namespace zelko
