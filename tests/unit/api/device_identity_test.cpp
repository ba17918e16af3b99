#include "api/device_identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace zelko::api {
namespace {

using zelko::testing::read_file;
using zelko::testing::TempDir;
using zelko::testing::write_file;

bool is_uuid_v4(const std::string& id) {
  static const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, kUuid);
}

TEST(DeviceId, NewIdentifiersAreDistinctVersion4Uuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = random_uuid_v4();
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
}

TEST(DeviceId, FileLayoutIsExact) {
  EXPECT_EQ(device_file_contents("0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b"),
            "{\n  \"id\": \"0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b\"\n}");
  EXPECT_EQ(device_file_contents(random_uuid_v4()).size(), 50u);
  // Identifiers read from a file are kept whatever their form, so they are escaped as JSON.
  EXPECT_EQ(device_file_contents("a\"b\\c\nd"), "{\n  \"id\": \"a\\\"b\\\\c\\nd\"\n}");
}

TEST(DeviceId, WithoutAFileANewIdIsWrittenAndReadBackNextTime) {
  TempDir dir;
  const auto config = dir / "nested" / "config";  // missing folders are created
  const std::string first = load_or_create_device_id(config);
  EXPECT_TRUE(is_uuid_v4(first)) << first;
  const std::string written = read_file(config / "desktop-device.json");
  EXPECT_EQ(written, device_file_contents(first));
  EXPECT_EQ(written.size(), 50u);

  EXPECT_EQ(load_or_create_device_id(config), first);
  EXPECT_EQ(read_file(config / "desktop-device.json"), written);
}

// No secret in it: the file gets the default permissions, which the umask decides.
TEST(DeviceId, TheFileHonoursTheUmask) {
  for (const mode_t mask : {mode_t(077), mode_t(022)}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    const mode_t saved = umask(mask);
    (void)load_or_create_device_id(dir / "config");
    umask(saved);
    struct stat st {};
    ASSERT_EQ(stat((dir / "config" / "desktop-device.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  }
}

TEST(DeviceId, KeepsUsableStoredIdsAndReplacesTheRest) {
  struct Case {
    const char* file;
    const char* kept;  // null: replaced by a new UUID
  };
  const Case cases[] = {
      {R"({"id": "abcdefgh"})", "abcdefgh"},
      {R"({"name": "y", "id": "0123456789"})", "0123456789"},
      {R"({"id": "abcdefgh", "nested": {"id": "x"}})", "abcdefgh"},
      {"\n {\"id\":\"not a uuid at all\"}\n\n", "not a uuid at all"},
      // Eight bytes, four characters.
      {"{\"id\": \"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"}", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {R"({"id": "abcdefg"})", nullptr},
      {R"({"id": "x", "name": "y"})", nullptr},
      {R"({"id": "abcdefgh", "id": "ijklmnop"})", nullptr},
      {R"({"id": 1234567890})", nullptr},
      {R"({"id": null})", nullptr},
      {R"({"name": "abcdefgh"})", nullptr},
      {R"(["abcdefgh"])", nullptr},
      {R"("abcdefgh")", nullptr},
      {R"({"id": "abcdefgh")", nullptr},
      {R"({"id": "abcdefgh"} x)", nullptr},
      {"{\"id\": \"abcdefg\xFF\"}", nullptr},
      // The id is sent as a header value: tab is fine, other controls and DEL are damage.
      {R"({"id": "abcd\tefgh"})", "abcd\tefgh"},
      {R"({"id": "abcdefgh\r\nx-injected: 1"})", nullptr},
      {R"({"id": "abcdefgh\n"})", nullptr},
      {R"({"id": "abcdefgh\u0000"})", nullptr},
      {R"({"id": "abcdefgh\u001b"})", nullptr},
      {R"({"id": "abcdefgh\u007f"})", nullptr},
      {"not json", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const auto file = dir / "desktop-device.json";
    write_file(file, c.file);
    const std::string id = load_or_create_device_id(dir.path());
    if (c.kept != nullptr) {
      EXPECT_EQ(id, c.kept);
      EXPECT_EQ(read_file(file), c.file) << "a kept file is not rewritten";
    } else {
      EXPECT_TRUE(is_uuid_v4(id)) << id;
      EXPECT_EQ(read_file(file), device_file_contents(id));
    }
  }
}

// Reading fails, so a new id is made; writing it replaces what can be replaced.
TEST(DeviceId, AFileThatCannotBeReadIsTreatedAsMissing) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path&);
    bool replaced;  // a folder cannot be renamed over, so it stays
  };
  const Case cases[] = {
      {"a folder", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); },
       false},
      {"a pipe", [](const std::filesystem::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); },
       true},
      {"a file without read permission",
       [](const std::filesystem::path& f) {
         write_file(f, R"({"id": "abcdefgh"})");
         std::filesystem::permissions(f, std::filesystem::perms::none);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root reads a file whatever its permissions.
    if (std::string_view(c.name).ends_with("permission") && geteuid() == 0) continue;
    TempDir dir;
    const auto file = dir / "desktop-device.json";
    c.make(file);
    const std::string id = load_or_create_device_id(dir.path());
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    if (c.replaced) {
      EXPECT_EQ(read_file(file), device_file_contents(id));
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(file));
    }
  }
}

TEST(DeviceId, WithoutAUsableFolderTheIdHoldsForThisRunOnly) {
  EXPECT_TRUE(is_uuid_v4(load_or_create_device_id(std::nullopt)));
  EXPECT_NE(load_or_create_device_id(std::nullopt), load_or_create_device_id(std::nullopt));

  TempDir dir;
  write_file(dir / "blocker", "a file where the folder should be");
  const auto config = dir / "blocker" / "config";
  const std::string id = load_or_create_device_id(config);
  EXPECT_TRUE(is_uuid_v4(id)) << id;
  EXPECT_FALSE(std::filesystem::exists(config));
}

TEST(DescribeDevice, ReplyHasIdLabelAndPlatformInOrder) {
  const DeviceDescription device = describe_device("abcdefgh");
  EXPECT_EQ(device.id, "abcdefgh");
  EXPECT_EQ(device.label, "Zelko Desktop on this computer");
  EXPECT_EQ(device.platform, "desktop-linux");
  EXPECT_EQ(device_identity_reply("abcdefgh").dump(),
            R"({"id":"abcdefgh","label":"Zelko Desktop on this computer","platform":"desktop-linux"})");
}

}  // namespace
}  // namespace zelko::api
