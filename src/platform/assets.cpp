#include "platform/assets.hpp"

namespace zelko::platform {
namespace {

struct Type {
  std::string_view extension;
  std::string_view content_type;
};

constexpr Type kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
};

std::string_view content_type_for(std::string_view path) {
  for (const auto& t : kTypes)
    if (path.ends_with(t.extension)) return t.content_type;
  return "application/octet-stream";
}

}  // namespace

AssetResponse resolve_asset(std::span<const EmbeddedFile> files, std::string_view host,
                            std::string_view path) {
  static constexpr AssetResponse kNotFound{404, "text/plain; charset=utf-8", "Not found"};
  if (host != "localhost") return kNotFound;
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const EmbeddedFile* file = find_embedded(files, path);
  if (!file) return kNotFound;
  return {200, content_type_for(path), file->data};
}

}  // namespace zelko::platform
