#include "platform/linux/curl_library.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/download.hpp"
#include "platform/http.hpp"
#include "support/started_request.hpp"
#include "support/temp_dir.hpp"

namespace zelko::platform {
namespace {

TEST(CurlLibrary, LoadsEveryFunctionOrSaysWhatIsMissing) {
  struct Case {
    const char* file;
    const char* error;  // null: loads
  };
  const Case cases[] = {
      {"libcurl.so.4", nullptr},
      {"libzelko-nothing.so.7", "libcurl could not be loaded: libzelko-nothing.so.7"},
      // A library that exists but is not libcurl.
      {"libz.so.1", "libcurl could not be loaded: libz.so.1 has no curl_global_init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto lib = load_curl(c.file);
    if (!c.error) {
      ASSERT_TRUE(lib) << lib.error();
      const void* functions[] = {
          reinterpret_cast<const void*>(lib->global_init),
          reinterpret_cast<const void*>(lib->easy_init),
          reinterpret_cast<const void*>(lib->easy_setopt),
          reinterpret_cast<const void*>(lib->easy_perform),
          reinterpret_cast<const void*>(lib->easy_getinfo),
          reinterpret_cast<const void*>(lib->easy_reset),
          reinterpret_cast<const void*>(lib->easy_cleanup),
          reinterpret_cast<const void*>(lib->easy_strerror),
          reinterpret_cast<const void*>(lib->slist_append),
          reinterpret_cast<const void*>(lib->slist_free_all),
          reinterpret_cast<const void*>(lib->multi_init),
          reinterpret_cast<const void*>(lib->multi_setopt),
          reinterpret_cast<const void*>(lib->multi_add_handle),
          reinterpret_cast<const void*>(lib->multi_remove_handle),
          reinterpret_cast<const void*>(lib->multi_socket_action),
          reinterpret_cast<const void*>(lib->multi_info_read),
          reinterpret_cast<const void*>(lib->multi_cleanup)};
      for (const void* f : functions) EXPECT_NE(f, nullptr);
      continue;
    }
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().rfind(c.error, 0), 0u) << lib.error();
  }
}

// Where libcurl.so.4 cannot be loaded, every request and every download says so and
// nothing crashes. Run in a fresh process: the program's copy is loaded once.
TEST(CurlLibraryDeathTest, WithoutLibcurlEachTransferFailsWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir dir;
  std::ofstream(dir / "libcurl.so.4").put('\n');  // found first, and no library
  const char* before = std::getenv("LD_LIBRARY_PATH");
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("LD_LIBRARY_PATH", dir.path().c_str(), 1);
  auto transfers = [] {
    auto client = make_http_client({});
    if (!client) std::exit(2);
    // A request started on the main loop waits there for the loading it starts, never on it.
    auto started = testing::started_request(
        **client, {.method = "GET", .url = "http://127.0.0.1:9/", .headers = {}, .body = std::nullopt},
        1024);
    if (started || started.error().failure != HttpFailure::Send) std::exit(5);
    std::fprintf(stderr, "started: %s\n", started.error().text.c_str());
    start_loading_curl();
    for (int i = 0; i < 2; ++i) {
      auto sent = (*client)->send({.method = "GET", .url = "http://127.0.0.1:9/", .headers = {},
                                   .body = std::nullopt},
                                  1024);
      if (sent || sent.error().failure != HttpFailure::Send) std::exit(3);
      std::fprintf(stderr, "request: %s\n", sent.error().text.c_str());
    }
    auto downloader = make_downloader({});
    if (downloader) std::exit(4);
    std::fprintf(stderr, "download: %s\n", downloader.error().c_str());
    std::exit(0);
  };
  EXPECT_EXIT(transfers(), ::testing::ExitedWithCode(0),
              "started: libcurl could not be loaded: .*libcurl.so.4: .*\n"
              "request: libcurl could not be loaded: .*libcurl.so.4: .*\n"
              "request: libcurl could not be loaded: .*libcurl.so.4: .*\n"
              "download: libcurl could not be loaded: .*libcurl.so.4: ");
  if (kept)
    setenv("LD_LIBRARY_PATH", kept->c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
}

}  // namespace
}  // namespace zelko::platform
