#pragma once
// The log file: when the next line would make it grow past `max_bytes`, the file is moved
// aside under a UTC date-time stamp ("zelko-desktop.2026-12-14_05-30-00.log") and a new
// one is begun; only the `kept_files` newest moved-aside files are kept.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace zelko::log {

class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  RotatingFileSink(std::filesystem::path dir, std::string base_name, std::size_t max_bytes,
                   std::size_t kept_files, Clock clock = std::chrono::system_clock::now);
  ~RotatingFileSink() override;

  // Opens (or continues) the current file; lines written while it is closed are dropped.
  // Never follows a link nor waits on a pipe: only a regular file is used, and a link or
  // special file in its place is replaced by a new file.
  std::expected<void, std::string> open();
  // Once: the text saying that open() replaced something that was not a log file, or "".
  std::string take_replaced_notice();

  std::filesystem::path current_file() const;
  // The moved-aside files in stamp order, oldest first.
  std::vector<std::filesystem::path> rotated_files() const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void write(std::string_view line);
  void rotate();
  void prune() const;
  void close();

  std::filesystem::path dir_;
  std::string base_name_;
  std::size_t max_bytes_;
  std::size_t kept_files_;
  Clock clock_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
  std::string replaced_;
};

}  // namespace zelko::log
