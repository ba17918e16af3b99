#include "util/rotating_file_sink.hpp"

#include <gtest/gtest.h>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace zelko::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::TempDir;

// 2026-12-14 05:30:00 UTC
const system_clock::time_point kStart = system_clock::from_time_t(1'797'226'200);

struct Fixture {
  Fixture(std::size_t max_bytes, std::size_t kept, RotatingFileSink::Clock clock)
      : sink(std::make_shared<RotatingFileSink>(dir.path(), "zelko-desktop", max_bytes, kept,
                                                std::move(clock))),
        logger("t", sink) {
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%v", spdlog::pattern_time_type::utc, "\n"));
    EXPECT_TRUE(sink->open().has_value());
  }
  // A line of exactly `size` bytes with its newline, starting with `n`.
  void line(std::size_t n, std::size_t size) {
    std::string text = std::to_string(n);
    text.resize(size - 1, '.');
    logger.info(text);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& p : sink->rotated_files()) out.push_back(p.filename().string());
    return out;
  }

  TempDir dir;
  std::shared_ptr<RotatingFileSink> sink;
  spdlog::logger logger;
};

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(testing::read_file(file));
  for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find('.')));
  return lines;
}

TEST(RotatingFileSink, RotatesWhenTheNextLineWouldPassTheRealLimit) {
  // Line sizes that divide the limit and that do not.
  for (const std::size_t line_size : {1000u, 997u}) {
    SCOPED_TRACE(line_size);
    Fixture f(2'000'000, 3, [] { return kStart; });
    const std::size_t per_file = 2'000'000 / line_size;
    for (std::size_t n = 0; n < per_file; ++n) f.line(n, line_size);
    EXPECT_TRUE(f.sink->rotated_files().empty());
    f.line(per_file, line_size);

    const auto rotated = f.sink->rotated_files();
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_EQ(rotated[0].filename(), "zelko-desktop.2026-12-14_05-30-00.log");
    // Filled as far as whole lines allow, never past the limit.
    EXPECT_EQ(fs::file_size(rotated[0]), per_file * line_size);
    EXPECT_LE(fs::file_size(rotated[0]), 2'000'000u);
    EXPECT_EQ(fs::file_size(f.sink->current_file()), line_size);
    EXPECT_EQ(lines_of(f.sink->current_file()), std::vector{std::to_string(per_file)});
  }
}

TEST(RotatingFileSink, KeepsOnlyTheNewestRotatedFiles) {
  auto now = kStart;
  // Each rotation happens a second later than the previous one.
  Fixture f(100, 3, [&now] { return now += seconds(1); });
  for (std::size_t n = 0; n < 40; ++n) f.line(n, 25);  // four lines per file: nine rotations

  EXPECT_EQ(f.names(), (std::vector<std::string>{"zelko-desktop.2026-12-14_05-30-07.log",
                                                 "zelko-desktop.2026-12-14_05-30-08.log",
                                                 "zelko-desktop.2026-12-14_05-30-09.log"}));
  // The kept files and the current one hold the latest lines, in order, with none lost.
  std::vector<std::string> kept;
  for (const auto& p : f.sink->rotated_files())
    for (auto& l : lines_of(p)) kept.push_back(l);
  for (auto& l : lines_of(f.sink->current_file())) kept.push_back(l);
  std::vector<std::string> expected;
  for (std::size_t n = 24; n < 40; ++n) expected.push_back(std::to_string(n));
  EXPECT_EQ(kept, expected);
  for (const auto& entry : fs::directory_iterator(f.dir.path()))
    EXPECT_LE(fs::file_size(entry.path()), 100u) << entry.path();
}

TEST(RotatingFileSink, RotationsInTheSameSecondAreOrderedByCounter) {
  // Counters past 9 must not sort as text (".10" before ".2").
  Fixture f(10, 3, [] { return kStart; });
  for (std::size_t n = 0; n < 15; ++n) f.line(n, 10);  // one line per file: fourteen rotations
  EXPECT_EQ(f.names(), (std::vector<std::string>{"zelko-desktop.2026-12-14_05-30-00.11.log",
                                                 "zelko-desktop.2026-12-14_05-30-00.12.log",
                                                 "zelko-desktop.2026-12-14_05-30-00.13.log"}));
  EXPECT_EQ(lines_of(f.sink->rotated_files().back()), std::vector<std::string>{"13"});
}

TEST(RotatingFileSink, ContinuesAnExistingFileAndCountsItsSize) {
  TempDir dir;
  testing::write_file(dir / "zelko-desktop.log", std::string(95, 'x') + "\n");
  testing::write_file(dir / "other.2026-12-14_05-30-00.log", "not ours\n");
  RotatingFileSink sink(dir.path(), "zelko-desktop", 100, 3, [] { return kStart; });
  sink.set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%v", spdlog::pattern_time_type::utc, "\n"));
  ASSERT_TRUE(sink.open().has_value());
  spdlog::logger logger("t", std::shared_ptr<RotatingFileSink>(&sink, [](auto*) {}));
  logger.info("abcd");  // 96 + 5 > 100
  ASSERT_EQ(sink.rotated_files().size(), 1u);
  EXPECT_EQ(testing::read_file(sink.current_file()), "abcd\n");
  EXPECT_TRUE(fs::exists(dir / "other.2026-12-14_05-30-00.log"));
}

TEST(RotatingFileSink, LinesFromManyThreadsStayWholeAndWithinTheLimit) {
  Fixture f(1000, 3, [] { return kStart; });
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&f] {
        for (std::size_t n = 0; n < 300; ++n) f.line(n, 50);
      });
  }
  auto files = f.sink->rotated_files();
  EXPECT_EQ(files.size(), 3u);
  files.push_back(f.sink->current_file());
  for (const auto& file : files) {
    const std::string text = testing::read_file(file);
    EXPECT_LE(text.size(), 1000u) << file;
    EXPECT_EQ(text.size() % 50, 0u) << file;
    for (std::size_t at = 49; at < text.size(); at += 50) EXPECT_EQ(text[at], '\n') << file;
  }
}

TEST(RotatingFileSink, CutsALineLongerThanAWholeFile) {
  Fixture f(50, 3, [] { return kStart; });
  f.line(1, 10);
  f.line(2, 80);
  EXPECT_EQ(fs::file_size(f.sink->current_file()), 50u);
  EXPECT_EQ(testing::read_file(f.sink->current_file()).back(), '\n');
  EXPECT_EQ(f.sink->rotated_files().size(), 1u);
}

// A sink over `dir` whose lines are the bare messages, not yet opened.
std::shared_ptr<RotatingFileSink> plain_sink(const fs::path& dir, std::size_t max_bytes = 100) {
  auto sink = std::make_shared<RotatingFileSink>(dir, "zelko-desktop", max_bytes, 3,
                                                 [] { return kStart; });
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%v", spdlog::pattern_time_type::utc, "\n"));
  return sink;
}

bool is_regular_file_itself(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whatever was put at the log's path, lines go into a regular file of the log's own: never
// through a link to another file, never into a pipe.
TEST(RotatingFileSink, ALinkOrAPipeInTheFilesPlaceIsReplacedByANewFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& log, const fs::path& victim)> put;
  };
  const std::vector<Case> cases = {
      {"a link to a file",
       [](const fs::path& log, const fs::path& victim) {
         testing::write_file(victim, "someone else's\n");
         fs::create_symlink(victim, log);
       }},
      {"a link to nothing yet",
       [](const fs::path& log, const fs::path& victim) { fs::create_symlink(victim, log); }},
      {"a pipe someone reads", [](const fs::path& log, const fs::path&) {
         ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path victim = dir / "victim";
    auto sink = plain_sink(dir / "logs");
    fs::create_directories(dir / "logs");
    c.put(sink->current_file(), victim);
    const bool had_victim = fs::exists(victim);
    // A pipe is held open for reading, so a write-only open of it would not wait.
    const int reader = fs::is_fifo(fs::symlink_status(sink->current_file()))
                           ? open(sink->current_file().c_str(), O_RDONLY | O_NONBLOCK)
                           : -1;

    ASSERT_TRUE(sink->open());
    spdlog::logger logger("t", sink);
    logger.info("a line");
    // Read only once known not to be a pipe, which would keep the reading waiting.
    if (!is_regular_file_itself(sink->current_file())) {
      ADD_FAILURE() << "the log is not a regular file";
      if (reader >= 0) close(reader);
      continue;
    }
    EXPECT_EQ(testing::read_file(sink->current_file()), "a line\n");
    EXPECT_EQ(fs::exists(victim), had_victim);
    if (had_victim) {
      EXPECT_EQ(testing::read_file(victim), "someone else's\n");
    }
    EXPECT_EQ(sink->take_replaced_notice(),
              "the log file " + sink->current_file().string() +
                  " was a link or a special file; it was removed and a new log begun");
    EXPECT_EQ(sink->take_replaced_notice(), "") << "said once";
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << "a line went into the pipe";
      close(reader);
    }
  }
}

TEST(RotatingFileSink, APipeNobodyReadsDoesNotHoldUpTheOpen) {
  TempDir dir;
  auto sink = plain_sink(dir.path());
  ASSERT_EQ(mkfifo(sink->current_file().c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] { return sink->open().has_value(); });
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Unblocks the open, so the test can end.
    const int reader = open(sink->current_file().c_str(), O_RDONLY | O_NONBLOCK);
    opened.wait();
    if (reader >= 0) close(reader);
    FAIL() << "the open waited for a reader of the pipe";
  }
  EXPECT_TRUE(opened.get());
  EXPECT_TRUE(is_regular_file_itself(sink->current_file()));
}

TEST(RotatingFileSink, AFolderInTheFilesPlaceLeavesTheLogWithoutAFile) {
  TempDir dir;
  auto sink = plain_sink(dir.path());
  fs::create_directories(sink->current_file());
  const auto opened = sink->open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "could not open the log file " + sink->current_file().string() + ": Is a directory");
  spdlog::logger logger("t", sink);
  logger.info("dropped");  // no file: nothing written, no failure
  EXPECT_TRUE(fs::is_directory(sink->current_file()));
}

// Only files the log moved aside count among the kept ones and are removed when too old.
TEST(RotatingFileSink, ALinkNamedLikeAnOldLogIsNeitherCountedNorFollowedNorRemoved) {
  TempDir dir;
  testing::write_file(dir / "victim", "kept\n");
  const fs::path link = dir / "logs" / "zelko-desktop.2000-01-01_00-00-00.log";
  fs::create_directories(dir / "logs");
  fs::create_symlink(dir / "victim", link);
  auto sink = plain_sink(dir / "logs", 10);
  ASSERT_TRUE(sink->open());
  spdlog::logger logger("t", sink);
  for (int n = 0; n < 5; ++n) logger.info("line " + std::to_string(n));  // four rotations
  EXPECT_EQ(sink->rotated_files().size(), 3u);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::read_file(dir / "victim"), "kept\n");
}

}  // namespace
}  // namespace zelko::log
