#pragma once
// Folders the program makes for itself. A folder it creates is open to its user only
// (0700), as the XDG base-directory rules ask: it holds the device id, the session and the
// log, and homes are often readable by others.
#include <expected>
#include <filesystem>
#include <system_error>

namespace zelko {

// Creates `folder` and its missing parents, each new one 0700; folders that exist keep
// their modes. The error is the system's, for the caller to name what it was making.
std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& folder);

// Closes an existing folder of the application's own to other users (0700), as older
// versions created them 0755. Only a real folder (not a link) that this user owns is
// changed; a missing one is left missing. Never call it on a folder shared with other
// programs (~/.config and the like).
void make_folder_private(const std::filesystem::path& folder);

}  // namespace zelko
