#include "session/session_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "fakes/fake_clock.hpp"
#include "session/session_jar.hpp"
#include "support/temp_dir.hpp"
#include "unit/session/session_printers.hpp"
#include "util/log.hpp"

namespace zelko {
namespace {

using testing::TempDir;
using testing::read_file;
using testing::write_file;

constexpr std::uint64_t kNow = 1'700'000'000;

TEST(SessionFileFormat, WritesCompactSortedEscapedJsonThatReadsBack) {
  const CookieMap cookies = {
      {"sid", {"abc", "/", true, 1767225600}},
      {"B", {"q\"uote\\", "/api", false, 18446744073709551615u}},
      {"a", {"", "/", false, std::nullopt}},
  };
  const std::string text = format_session_file(cookies);
  EXPECT_EQ(text,
            R"({"B":{"value":"q\"uote\\","path":"/api","secure":false,"expires":18446744073709551615},)"
            R"("a":{"value":"","path":"/","secure":false,"expires":null},)"
            R"("sid":{"value":"abc","path":"/","secure":true,"expires":1767225600}})");
  EXPECT_EQ(parse_session_file(text), cookies);
}

TEST(SessionFileFormat, LoadsLiveCookiesAndRejectsAnyMalformedFileWhole) {
  struct Case {
    std::string text;
    std::vector<std::string> restored;  // names
  };
  const std::string later = std::to_string(kNow + 1);
  const std::string valid = R"("sid":{"value":"a","path":"/","secure":false,"expires":)" + later + "}";
  const std::vector<Case> cases = {
      {"{" + valid + "}", {"sid"}},
      {" {\n \"sid\" : { \"expires\" : " + later +
           ", \"secure\" : true, \"path\" : \"/x\", \"value\" : \"a\" } } ",
       {"sid"}},
      {R"({"sid":{"value":"a","path":"/","secure":false,"expires":4102444800,"domain":"x"}})",
       {"sid"}},
      {"{" + valid + R"(,"old":{"value":"a","path":"/","secure":false,"expires":)" +
           std::to_string(kNow) + "}}",
       {"sid"}},  // expiring exactly now is expired
      {R"({"sid":{"value":"a","path":"/","secure":false}})", {}},  // parses, no expiry
      {R"({"sid":{"value":"a","path":"/","secure":false,"expires":null}})", {}},
      {"{}", {}},
      // Malformed: the whole file is ignored, valid neighbours included.
      {"{" + valid + R"(,"bad":{"value":"a","path":"/","expires":4102444800}})", {}},
      {R"({"sid":{"value":"a","path":"/","secure":false,"expires":-1}})", {}},
      {R"({"sid":{"value":"a","path":"/","secure":false,"expires":4102444800.5}})", {}},
      {R"({"sid":{"value":"a","path":"/","secure":false,"expires":4.1e9}})", {}},
      {R"({"sid":{"value":"a","path":"/","secure":false,"expires":18446744073709551616}})", {}},
      {R"({"sid":{"value":"a","path":"/","secure":false,"expires":"4102444800"}})", {}},
      {R"({"sid":{"value":"a","path":"/","secure":"true","expires":4102444800}})", {}},
      {R"({"sid":{"value":1,"path":"/","secure":false,"expires":4102444800}})", {}},
      {R"({"sid":{"path":"/","secure":false,"expires":4102444800}})", {}},
      {R"({"sid":{"value":"a","secure":false,"expires":4102444800}})", {}},
      {R"({"sid":"a"})", {}},
      {"{" + valid + "," + valid + "}", {}},  // a name given twice is ambiguous
      {R"({"sid":{"value":"a","value":"b","path":"/","secure":false,"expires":4102444800}})", {}},
      {"[" + valid + "]", {}},
      {"{" + valid + "} x", {}},
      {"{" + valid, {}},
      {"{\"s\xff\":{\"value\":\"a\",\"path\":\"/\",\"secure\":false,\"expires\":4102444800}}", {}},
      {"not json", {}},
      {"", {}},
  };
  TempDir dir;
  const auto file = dir / "desktop-session.json";
  for (const auto& c : cases) {
    write_file(file, c.text);
    std::vector<std::string> names;
    for (const auto& [name, cookie] : load_session_file(file, kNow)) names.push_back(name);
    EXPECT_EQ(names, c.restored) << c.text;
    EXPECT_EQ(read_file(file), c.text) << "loading must leave the file as it is";
  }
  EXPECT_TRUE(load_session_file(dir / "missing.json", kNow).empty());
  EXPECT_TRUE(load_session_file(dir.path(), kNow).empty());  // a folder cannot be read
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

class SessionPersistTest : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(log::init(log::Options{}).has_value()); }

  std::unique_ptr<SessionJar> open_jar() {
    return SessionJar::open("api.zelko.test", file, clock);
  }
  static void set(SessionJar& jar, std::vector<std::string> values) {
    jar.set_cookies(values, url::parse("https://api.zelko.test/api/zelko/session").value());
  }
  TempDir dir;
  std::filesystem::path file = dir / "config" / "desktop-session.json";
  testing::FakeClock clock{kNow};
};

TEST_F(SessionPersistTest, WritesExpiringCookiesOwnerOnlyAndRestoresThemAfterARestart) {
  auto jar = open_jar();
  set(*jar, {"sid=abc; Max-Age=3600; Secure", "temp=1"});
  EXPECT_EQ(read_file(file), R"({"sid":{"value":"abc","path":"/","secure":true,"expires":)" +
                                 std::to_string(kNow + 3600) + "}}");
  struct stat info{};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  jar.reset();
  auto restarted = open_jar();
  EXPECT_EQ(restarted->entries(), (CookieMap{{"sid", {"abc", "/", true, kNow + 3600}}}));
  EXPECT_EQ(restarted->cookies(url::parse("https://api.zelko.test/").value()), "sid=abc");

  clock.set_unix_seconds(kNow + 3600);  // a restart after expiry restores nothing
  EXPECT_TRUE(open_jar()->entries().empty());
}

TEST_F(SessionPersistTest, ARestoredValueThatIsNoHeaderTextNeverReachesACookieHeader) {
  // The file is outside input: a value holding CR/LF would split the request's headers.
  std::filesystem::create_directories(file.parent_path());
  // JSON escapes: the parsed value holds the control byte itself.
  for (const std::string value : {R"(a\r\nX-Injected: 1)", R"(a\nb)", R"(a\u0000b)", R"(a\u007fb)"}) {
    write_file(file, R"({"sid":{"value":")" + value +
                         R"(","path":"/","secure":false,"expires":4102444800}})");
    auto jar = open_jar();
    ASSERT_EQ(jar->entries().size(), 1u) << value;
    EXPECT_EQ(jar->cookies(url::parse("https://api.zelko.test/").value()), std::nullopt)
        << value;
  }
}

TEST_F(SessionPersistTest, RemovesTheFileWhenNoCookieWithAFutureExpiryIsLeft) {
  auto jar = open_jar();
  set(*jar, {"sid=abc; Max-Age=60"});
  ASSERT_TRUE(std::filesystem::exists(file));

  // Only a cookie without expiry left: written nowhere, still a session for this run.
  set(*jar, {"sid=; Max-Age=0", "temp=1"});
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(jar->has_session());

  set(*jar, {"sid=abc; Max-Age=60"});
  clock.set_unix_seconds(kNow + 60);  // every expiring cookie has expired by the next write
  set(*jar, {"temp=2"});
  EXPECT_FALSE(std::filesystem::exists(file));

  set(*jar, {"sid=abc; Max-Age=600"});
  jar->remove_all();  // sign-out
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(jar->has_session());
  EXPECT_EQ(jar->cookies(url::parse("https://api.zelko.test/").value()), std::nullopt);
}

// A write killed half-way leaves a copy of the session beside the file; a sign-out leaves
// none of them behind, and touches no other file's.
TEST_F(SessionPersistTest, ASignOutRemovesTheCopiesThatInterruptedWritesLeft) {
  auto jar = open_jar();
  set(*jar, {"sid=abc; Max-Age=600"});
  const auto folder = file.parent_path();
  for (const char* name : {"desktop-session.json.tmp-Ab12Cd", "desktop-session.json.tmp-zzzzzz"})
    write_file(folder / name, R"({"sid":{"value":"abc"}})");
  write_file(folder / ".window-state.json.tmp-Ab12Cd", "{}");
  set(*jar, {"sid=def; Max-Age=600"});  // an ordinary write leaves them: one may be under way
  ASSERT_EQ(names_in(folder).size(), 4u);

  jar->remove_all();
  EXPECT_EQ(names_in(folder), std::vector<std::string>{".window-state.json.tmp-Ab12Cd"});
}

TEST_F(SessionPersistTest, AnUnreadableFileStaysUntilAValueIsProcessed) {
  std::filesystem::create_directories(file.parent_path());
  write_file(file, R"({"sid":{"value":"a","path":"/","expires":4102444800}})");
  auto jar = open_jar();
  EXPECT_TRUE(jar->entries().empty());

  set(*jar, {"no-equals-sign", "=empty name", "bad=\x01"});  // nothing processed, no write
  EXPECT_TRUE(std::filesystem::exists(file));

  set(*jar, {"unknown=; Max-Age=0"});  // a removal that finds nothing still writes
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SessionPersistTest, CreatesMissingFoldersAndSkipsQuietlyWhenItCannot) {
  file = dir / "a" / "b" / "desktop-session.json";
  set(*open_jar(), {"sid=abc; Max-Age=60"});
  EXPECT_TRUE(std::filesystem::exists(file));

  write_file(dir / "plain", "");
  file = dir / "plain" / "desktop-session.json";
  log::Options options{.dir = dir / "logs", .to_stdout = false};
  ASSERT_TRUE(log::init(options).has_value());
  auto jar = open_jar();
  set(*jar, {"sid=abc; Max-Age=60"});
  log::flush();
  EXPECT_EQ(read_file(options.dir / "zelko-desktop.log"), "");
  EXPECT_TRUE(jar->has_session());
}

TEST_F(SessionPersistTest, AFailedWriteWarnsEachTimeWithoutTheCookieAndKeepsTheJar) {
  std::filesystem::create_directories(file);  // a folder where the file belongs
  log::Options options{.dir = dir / "logs", .to_stdout = false};
  ASSERT_TRUE(log::init(options).has_value());
  auto jar = open_jar();
  set(*jar, {"sid=secret-value; Max-Age=60"});
  set(*jar, {"other=secret-value; Max-Age=60"});
  log::flush();

  const std::string log_text = read_file(options.dir / "zelko-desktop.log");
  std::size_t warnings = 0;
  for (std::size_t at = 0;
       (at = log_text.find("[zelko_desktop_lib::session_jar][WARN] could not persist the "
                           "desktop session", at)) != std::string::npos;
       ++at) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 2u) << log_text;
  EXPECT_EQ(log_text.find("secret-value"), std::string::npos);
  EXPECT_EQ(jar->cookies(url::parse("https://api.zelko.test/").value()),
            "other=secret-value; sid=secret-value");
  // The attempt left no temporary file beside the target.
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"desktop-session.json"});
}

TEST_F(SessionPersistTest, WithoutAFileTheJarWorksInMemoryOnly) {
  auto jar = SessionJar::open("api.zelko.test", std::nullopt, clock);
  set(*jar, {"sid=abc; Max-Age=60"});
  jar->persist();
  EXPECT_TRUE(jar->has_session());
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// Many threads change overlapping cookies at once; whatever the interleaving, the last
// write must carry the last state, so the file equals what the jar finally holds. Short
// trials that start together make the final writes overlap often.
TEST_F(SessionPersistTest, ConcurrentUpdatesLeaveTheFileEqualToTheJar) {
  constexpr int kTrials = 30;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2;
  const auto from = url::parse("https://api.zelko.test/api/zelko/me").value();
  for (int trial = 0; trial < kTrials; ++trial) {
    auto jar = open_jar();
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
          const std::string id = std::to_string(t) + "-" + std::to_string(round);
          std::vector<std::string> values = {
              "shared=" + id + "; Max-Age=" + std::to_string(100 + t),
              "own" + std::to_string(t) + "=" + id + "; Max-Age=600",
              "mem" + std::to_string(t) + "=" + id,
              "own" + std::to_string((t + 1) % kThreads) + "=; Max-Age=0",
          };
          if ((t + round + trial) % 5 == 0) values.push_back("shared=; Max-Age=0");
          jar->set_cookies(values, from);
          (void)jar->cookies(from);
          (void)jar->has_session();
          if (t == trial % kThreads && round == 0) jar->remove_all();
        }
      });
    }
    for (auto& thread : threads) thread.join();

    CookieMap expected = jar->entries();
    std::erase_if(expected, [](const auto& entry) { return !entry.second.expires; });
    if (expected.empty()) {
      ASSERT_FALSE(std::filesystem::exists(file)) << "trial " << trial;
    } else {
      ASSERT_EQ(parse_session_file(read_file(file)), expected) << "trial " << trial;
      ASSERT_EQ(names_in(file.parent_path()), std::vector<std::string>{"desktop-session.json"});
    }
    ASSERT_EQ(open_jar()->entries(), expected) << "trial " << trial;
  }
}

}  // namespace
}  // namespace zelko
