#include "util/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include "support/temp_dir.hpp"

namespace zelko::log {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Back to standard output only, so later tests do not write into a removed folder.
    ASSERT_TRUE(init(Options{}).has_value());
  }
  TempDir dir;
};

TEST_F(LogFileTest, LinesCarryUtcTimeTargetAndLevel) {
  // A zone far from UTC: a local time stamp would be 14 hours off.
  const char* old_tz = std::getenv("TZ");
  const std::string saved_tz = old_tz ? old_tz : "";
  setenv("TZ", "XYZ-14", 1);
  tzset();

  Options options;
  options.dir = dir / "logs" / "nested";  // created with its parents
  options.to_stdout = false;
  ASSERT_TRUE(init(options).has_value());

  struct Case {
    void (*write)(std::string_view, std::string_view);
    std::string_view target;
    std::string_view message;
    std::string expected;  // level and message as the line shows them
  };
  const std::vector<Case> cases = {
      {info, kTarget, "window shown", "[zelko_desktop_lib][INFO] window shown"},
      {warn, "zelko_desktop_lib::external_links", "refused a link",
       "[zelko_desktop_lib::external_links][WARN] refused a link"},
      {error, kTarget, "save failed", "[zelko_desktop_lib][ERROR] save failed"},
      // A line break in quoted input must not start a forged line.
      {info, kTarget, "bad\nlink\r[x][ERROR] y", "[zelko_desktop_lib][INFO] bad link [x][ERROR] y"},
  };
  const auto before = std::chrono::system_clock::now();
  for (const auto& c : cases) c.write(c.message, c.target);
  flush();

  if (old_tz) setenv("TZ", saved_tz.c_str(), 1); else unsetenv("TZ");
  tzset();

  const auto lines = lines_of(testing::read_file(options.dir / "zelko-desktop.log"));
  ASSERT_EQ(lines.size(), cases.size());
  const std::regex format(R"(^\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\](.*)$)");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, format)) << lines[i];
    EXPECT_EQ(m[7].str(), cases[i].expected);
    std::tm tm{};
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    const auto stamped = std::chrono::system_clock::from_time_t(timegm(&tm));
    EXPECT_LT(std::chrono::abs(stamped - before), std::chrono::hours(1)) << lines[i];
  }
}

TEST_F(LogFileTest, UnusableFolderIsReportedAndStandardOutputStays) {
  testing::write_file(dir / "file", "x");
  Options options;
  options.dir = dir / "file" / "logs";
  const auto result = init(options);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("log folder"), std::string::npos) << result.error();
  ::testing::internal::CaptureStdout();
  info("still here");
  flush();
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[INFO] still here"), std::string::npos);
}

TEST_F(LogFileTest, ALinkInTheFilesPlaceIsReplacedAndTheLogSaysSoOnce) {
  testing::write_file(dir / "victim", "");
  fs::create_directories(dir / "logs");
  const fs::path file = dir / "logs" / "zelko-desktop.log";
  fs::create_symlink(dir / "victim", file);
  Options options;
  options.dir = dir / "logs";
  options.to_stdout = false;
  ASSERT_TRUE(init(options).has_value());
  info("after");
  flush();
  EXPECT_EQ(testing::read_file(dir / "victim"), "");
  const auto lines = lines_of(testing::read_file(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("[zelko_desktop_lib][WARN] the log file " + file.string() +
                                 " was a link or a special file; it was removed and a new log "
                                 "begun"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with("[INFO] after")) << lines[1];
}

// The program's own limits, at the limit itself: a file reaches 2,000,000 bytes and no
// further, and three moved-aside files are kept.
TEST_F(LogFileTest, TheProgramsFileHoldsUpTo2000000BytesAndThreeOldFilesAreKept) {
  Options options;
  options.dir = dir / "logs";
  options.to_stdout = false;
  ASSERT_TRUE(init(options).has_value());
  const fs::path current = dir / "logs" / "zelko-desktop.log";
  const auto rotated = [&] {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir / "logs"))
      if (entry.path() != current) files.push_back(entry.path());
    std::ranges::sort(files);
    return files;
  };
  info("x");
  const std::size_t prefix = fs::file_size(current) - 2;  // a line without "x\n"
  // Writes lines until the file holds exactly `size` bytes (at least 2000 more).
  const auto fill_to = [&](std::size_t size) {
    std::size_t at = fs::file_size(current);
    const auto line = [&](std::size_t bytes) {
      info(std::string(bytes - prefix - 1, 'a'));
      at += bytes;
    };
    while (size - at >= 2000) line(1000);
    const std::size_t rest = size - at;
    line(rest / 2);
    line(rest - rest / 2);
    ASSERT_EQ(fs::file_size(current), size);
  };
  constexpr std::size_t kLimit = 2'000'000;
  const std::size_t small_line = prefix + 2;

  fill_to(kLimit);
  EXPECT_TRUE(rotated().empty()) << "a file at the limit is kept";
  info("c");
  ASSERT_EQ(rotated().size(), 1u);
  EXPECT_EQ(fs::file_size(rotated()[0]), kLimit);
  EXPECT_EQ(fs::file_size(current), small_line);

  // One byte short of room for the next line: that line goes to a new file.
  fill_to(kLimit - small_line + 1);
  info("c");
  ASSERT_EQ(rotated().size(), 2u);
  EXPECT_EQ(fs::file_size(current), small_line);

  // Four more files' worth: only the three newest old files stay.
  const std::string full(kLimit - prefix - 1, 'd');
  for (int n = 0; n < 4; ++n) info(full);
  EXPECT_EQ(rotated().size(), 3u);
  for (const auto& file : rotated()) EXPECT_EQ(fs::file_size(file), kLimit) << file;
}

}  // namespace
}  // namespace zelko::log
