#include "util/rotating_file_sink.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

namespace zelko::log {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".log";
constexpr std::size_t kStampLength = 19;  // 2026-12-14_05-30-00

std::string stamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &tm);
  return std::string(text, n);
}

bool is_stamp(std::string_view s) {
  if (s.size() != kStampLength) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool separator = i == 4 || i == 7 || i == 13 || i == 16;
    if (i == 10 ? c != '_' : separator ? c != '-' : (c < '0' || c > '9')) return false;
  }
  return true;
}

// "<base>.<stamp>[.<n>].log" -> (stamp, n); the current file and strangers give nothing.
struct RotatedName {
  std::string stamp;
  unsigned counter = 0;
  fs::path path;
};

std::optional<RotatedName> parse_rotated(const fs::path& path, std::string_view base) {
  const std::string name = path.filename().string();
  std::string_view rest = name;
  if (!rest.starts_with(base) || !rest.ends_with(kExtension)) return std::nullopt;
  rest.remove_prefix(base.size());
  rest.remove_suffix(kExtension.size());
  if (!rest.starts_with('.')) return std::nullopt;
  rest.remove_prefix(1);
  if (!is_stamp(rest.substr(0, kStampLength))) return std::nullopt;
  RotatedName out{std::string(rest.substr(0, kStampLength)), 0, path};
  rest.remove_prefix(kStampLength);
  if (rest.empty()) return out;
  if (!rest.starts_with('.') || rest.size() == 1) return std::nullopt;
  rest.remove_prefix(1);
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out.counter);
  if (ec != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
  return out;
}

}  // namespace

RotatingFileSink::RotatingFileSink(fs::path dir, std::string base_name, std::size_t max_bytes,
                                   std::size_t kept_files, Clock clock)
    : dir_(std::move(dir)),
      base_name_(std::move(base_name)),
      max_bytes_(std::max<std::size_t>(max_bytes, 1)),
      kept_files_(kept_files),
      clock_(std::move(clock)) {}

RotatingFileSink::~RotatingFileSink() { close(); }

fs::path RotatingFileSink::current_file() const {
  return dir_ / (base_name_ + std::string(kExtension));
}

std::expected<void, std::string> RotatingFileSink::open() {
  std::lock_guard lock(mutex_);
  close();
  const fs::path path = current_file();
  // "e": close on exec, so launched programs do not inherit the log.
  file_ = std::fopen(path.c_str(), "abe");
  if (file_ == nullptr)
    return std::unexpected("could not open the log file " + path.string() + ": " +
                           std::strerror(errno));
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  size_ = ec ? 0 : static_cast<std::size_t>(size);
  return {};
}

void RotatingFileSink::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

namespace {

std::vector<RotatedName> rotated_in(const fs::path& dir, std::string_view base) {
  std::vector<RotatedName> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (auto name = parse_rotated(entry.path(), base)) found.push_back(std::move(*name));
  }
  std::ranges::sort(found, [](const RotatedName& a, const RotatedName& b) {
    return std::tie(a.stamp, a.counter) < std::tie(b.stamp, b.counter);
  });
  return found;
}

}  // namespace

std::vector<fs::path> RotatingFileSink::rotated_files() const {
  std::vector<fs::path> out;
  for (auto& name : rotated_in(dir_, base_name_)) out.push_back(std::move(name.path));
  return out;
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  write(std::string_view(formatted.data(), formatted.size()));
}

void RotatingFileSink::flush_() {
  if (file_ != nullptr) std::fflush(file_);
}

void RotatingFileSink::write(std::string_view line) {
  if (line.size() > max_bytes_) {
    // A single line longer than a whole file is cut, so no file ever passes the limit.
    line = line.substr(0, max_bytes_ - 1);
    if (file_ != nullptr && size_ > 0) rotate();
    if (file_ == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    size_ += line.size() + 1;
  } else {
    if (file_ != nullptr && size_ + line.size() > max_bytes_ && size_ > 0) rotate();
    if (file_ == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    size_ += line.size();
  }
  // Each line reaches the file at once: the log is read after crashes.
  std::fflush(file_);
}

void RotatingFileSink::rotate() {
  close();
  const std::string now = stamp(clock_());
  std::string name = base_name_ + "." + now;
  // Within one second the counter goes above every earlier one, also above counters whose
  // files were already pruned, so that the newest file always sorts last.
  std::optional<unsigned> last;
  for (const auto& rotated : rotated_in(dir_, base_name_))
    if (rotated.stamp == now) last = rotated.counter;
  if (last) name += "." + std::to_string(*last + 1);
  const fs::path target = dir_ / (name + std::string(kExtension));
  std::error_code ec;
  fs::rename(current_file(), target, ec);
  prune();

  const fs::path path = current_file();
  // If the move failed the old file is begun again rather than grown past the limit.
  file_ = std::fopen(path.c_str(), ec ? "we" : "abe");
  size_ = 0;
}

void RotatingFileSink::prune() const {
  const auto rotated = rotated_files();
  if (rotated.size() <= kept_files_) return;
  std::error_code ec;
  for (std::size_t i = 0; i + kept_files_ < rotated.size(); ++i) fs::remove(rotated[i], ec);
}

}  // namespace zelko::log
