#pragma once
// Files compiled into the executable (cmake/embed.cmake writes the tables).
#include <cstddef>
#include <span>
#include <string_view>

namespace zelko {

struct EmbeddedFile {
  std::string_view path;  // relative to its folder, '/'-separated
  std::string_view data;
};

// Looks a file up by its relative path; nullptr when absent.
inline const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files,
                                         std::string_view path) {
  for (const auto& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

}  // namespace zelko
