/*
 * Checks that a file's content comes back whole when it fits the cap, and that otherwise the error
 * text gives both the reason and the path. A table drives the main cases: each makes one kind of
 * entry at the same name in a new temporary folder, reads it and compares the content or the
 * error. Two further tests cover a file without read permission and one whose reported size is 0
 * although it has content.
 */
#include "util/read_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using testing::TempDir;
using testing::write_file;

TEST(ReadWholeFile, ReadsRegularFilesUpToTheCapAndRefusesEverythingElse) {
  struct Case {
    const char* name;
    // Puts the entry under test at the given path; the case for a missing file leaves the path
    // empty.
    std::function<void(const fs::path&)> make;
    std::size_t cap;
    std::optional<std::string_view> content;  // nothing: fails with an error holding `error`
    std::string_view error = {};
  };
  const auto text = [](std::string content) {
    // The inner lambda outlives this call, so it must hold its own copy of the text; a reference
    // would dangle.
    return [content](const fs::path& f) { write_file(f, content); };
  };
  // The sv suffix carries the length of 4 bytes, where a plain char pointer would end the text at
  // the zero byte. The cap is inclusive: 5 bytes pass a cap of 5 and 6 do not, and an empty file
  // passes a cap of 0.
  const Case cases[] = {
      {"a file", text(std::string("a\0b\n"sv)), 16, "a\0b\n"sv},
      {"an empty file", text(""), 0, ""},
      {"exactly the cap", text("12345"), 5, "12345"},
      {"one byte over the cap", text("123456"), 5, std::nullopt, "larger than 5 bytes"},
      {"missing", [](const fs::path&) {}, 16, std::nullopt, "No such file"},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }, 16, std::nullopt,
       "not a regular file"},
      // Opening a pipe for reading would wait for a writer forever.
      {"a pipe", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, 16, std::nullopt,
       "not a regular file"},
      {"a link to a file", [](const fs::path& f) {
         write_file(f.string() + "-target", "linked");
         fs::create_symlink(f.string() + "-target", f);
       }, 16, "linked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "f";
    c.make(file);
    const auto result = read_whole_file(file, c.cap);
    if (c.content) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.content);
    } else {
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
      EXPECT_NE(result.error().find(file.string()), std::string::npos) << result.error();
    }
  }
}

TEST(ReadWholeFile, AFileWithoutReadPermissionFails) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its permissions";
  TempDir dir;
  write_file(dir / "f", "secret");
  fs::permissions(dir / "f", fs::perms::none);
  const auto result = read_whole_file(dir / "f", 16);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("Permission denied"), std::string::npos) << result.error();
}

// Files under /proc report a size of 0 and still have content: the cap must hold for what
// is read, not only for the size the file claims.
TEST(ReadWholeFile, TheCapHoldsForWhatIsReadNotTheClaimedSize) {
  // The premise of the test: with a true size reported here, the two reads below would show
  // nothing about a wrong one.
  ASSERT_EQ(fs::file_size("/proc/self/status"), 0u);
  const auto capped = read_whole_file("/proc/self/status", 16);
  ASSERT_FALSE(capped.has_value()) << *capped;
  EXPECT_NE(capped.error().find("larger than 16 bytes"), std::string::npos) << capped.error();
  // 1 << 20 is 1048576 bytes, far more than this file holds, so the read must go on to the end
  // despite the claimed size of 0.
  const auto whole = read_whole_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_TRUE(whole->starts_with("Name:")) << *whole;
}

}  // namespace
}  // namespace zelko
