#include "util/log.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "util/folders.hpp"
#include "util/rotating_file_sink.hpp"

namespace zelko::log {
namespace {

// The level as the log reads it: INFO, WARN or ERROR.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view name = msg.level >= spdlog::level::err  ? "ERROR"
                                  : msg.level == spdlog::level::warn ? "WARN"
                                                                     : "INFO";
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  return formatter;
}

// One logger per target, all writing to the same sinks. Process-wide by nature; never
// destroyed, so that code running during exit can still log.
struct State {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

State& state() {
  static State* s = [] {
    auto* created = new State;
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_formatter(make_formatter());
    created->sinks.push_back(std::move(out));
    return created;
  }();
  return *s;
}

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), s.sinks.begin(),
                                                 s.sinks.end());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  s.loggers.emplace(std::string(target), logger);
  return logger;
}

void write(spdlog::level::level_enum level, std::string_view message, std::string_view target) {
  // Messages may quote outside input: a line break must not forge a line of its own.
  const bool has_control = std::ranges::any_of(
      message, [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; });
  if (has_control) {
    std::string cleaned(message);
    std::ranges::replace_if(
        cleaned, [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }, ' ');
    logger_for(target)->log(level, spdlog::string_view_t(cleaned.data(), cleaned.size()));
    return;
  }
  logger_for(target)->log(level, spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace

std::expected<void, std::string> init(const Options& options) {
  std::vector<spdlog::sink_ptr> sinks;
  if (options.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  std::expected<void, std::string> result;
  std::string notice;
  if (!options.dir.empty()) {
    auto file = std::make_shared<RotatingFileSink>(options.dir, options.base_name,
                                                   options.max_bytes, options.kept_files);
    if (auto made = create_private_folders(options.dir); !made) {
      result = std::unexpected("could not create the log folder " + options.dir.string() + ": " +
                               made.error().message());
    } else if (auto opened = file->open(); !opened) {
      result = std::unexpected(opened.error());
    } else {
      notice = file->take_replaced_notice();
      sinks.push_back(std::move(file));
    }
  }
  for (auto& sink : sinks) sink->set_formatter(make_formatter());

  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.sinks = std::move(sinks);
    s.loggers.clear();
  }
  if (!notice.empty()) warn(notice);
  return result;
}

void flush() {
  State& s = state();
  std::vector<spdlog::sink_ptr> sinks;
  {
    std::lock_guard lock(s.mutex);
    sinks = s.sinks;
  }
  for (auto& sink : sinks) sink->flush();
}

void info(std::string_view message, std::string_view target) {
  write(spdlog::level::info, message, target);
}
void warn(std::string_view message, std::string_view target) {
  write(spdlog::level::warn, message, target);
}
void error(std::string_view message, std::string_view target) {
  write(spdlog::level::err, message, target);
}

}  // namespace zelko::log
