#include "platform/assets.hpp"

#include <gtest/gtest.h>

namespace zelko::platform {
namespace {

const EmbeddedFile kFiles[] = {
    {"index.html", "<html>"},
    {"app.js", "js"},
    {"style.css", "css"},
    {"img/logo.svg", "<svg/>"},
    {"font.woff2", "w"},
};

TEST(Assets, ServesOnlyEmbeddedFilesByExactPath) {
  struct Case {
    std::string_view host, path;
    int status;
    std::string_view type;
  };
  const Case cases[] = {
      {"localhost", "/index.html", 200, "text/html; charset=utf-8"},
      {"localhost", "/", 200, "text/html; charset=utf-8"},
      {"localhost", "/app.js", 200, "text/javascript; charset=utf-8"},
      {"localhost", "/style.css", 200, "text/css; charset=utf-8"},
      {"localhost", "/img/logo.svg", 200, "image/svg+xml"},
      {"localhost", "/font.woff2", 200, "font/woff2"},
      {"localhost", "/missing.html", 404, "text/plain; charset=utf-8"},
      {"localhost", "/../index.html", 404, "text/plain; charset=utf-8"},
      {"localhost", "/img/../index.html", 404, "text/plain; charset=utf-8"},
      {"localhost", "/%2e%2e/etc/passwd", 404, "text/plain; charset=utf-8"},
      {"localhost", "/INDEX.HTML", 404, "text/plain; charset=utf-8"},
      {"other", "/index.html", 404, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const auto r = resolve_asset(kFiles, c.host, c.path);
    EXPECT_EQ(r.status, c.status) << c.host << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.host << c.path;
  }
  EXPECT_EQ(resolve_asset(kFiles, "localhost", "/app.js").body, "js");
}

}  // namespace
}  // namespace zelko::platform
