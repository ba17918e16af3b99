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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

enum class Start { Continue, Anew };

// The log file at `path`, opened without following a link and without waiting for a reader
// of a pipe; only a regular file is used. Its size in `size`.
std::expected<std::FILE*, int> open_regular(const fs::path& path, Start start, int extra_flags,
                                            std::size_t& size) {
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
              extra_flags;
  if (start == Start::Anew) flags |= O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(EINVAL);
  }
  // Writes to a regular file never wait; the flag only kept the open from hanging.
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "a");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  size = static_cast<std::size_t>(st.st_size);
  return file;
}

// Opens the log file; a link, a pipe or another special file put in its place is removed
// and a new file begun (the text of that is left in `replaced`). A folder there stays, and
// the file is then unavailable.
std::expected<std::FILE*, int> open_log_file(const fs::path& path, Start start,
                                             std::size_t& size, std::string* replaced) {
  auto file = open_regular(path, start, 0, size);
  if (file) return file;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return file;
  if (unlink(path.c_str()) != 0) return std::unexpected(errno);
  if (replaced)
    *replaced = "the log file " + path.string() +
                " was a link or a special file; it was removed and a new log begun";
  return open_regular(path, Start::Anew, O_EXCL, size);
}

}  // namespace

std::expected<void, std::string> RotatingFileSink::open() {
  std::lock_guard lock(mutex_);
  close();
  const fs::path path = current_file();
  auto file = open_log_file(path, Start::Continue, size_, &replaced_);
  if (!file) {
    size_ = 0;
    const int err = file.error();
    return std::unexpected("could not open the log file " + path.string() + ": " +
                           (err == EINVAL ? "not a regular file" : std::strerror(err)));
  }
  file_ = *file;
  return {};
}

std::string RotatingFileSink::take_replaced_notice() {
  std::lock_guard lock(mutex_);
  return std::exchange(replaced_, {});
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
    // Only files the log moved aside: a link or a pipe by such a name is no old log, and
    // is neither counted nor removed.
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec)) continue;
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

  // If the move failed the old file is begun again rather than grown past the limit.
  auto file = open_log_file(current_file(), ec ? Start::Anew : Start::Continue, size_, nullptr);
  file_ = file ? *file : nullptr;
  if (!file) size_ = 0;
}

void RotatingFileSink::prune() const {
  const auto rotated = rotated_files();
  if (rotated.size() <= kept_files_) return;
  std::error_code ec;
  for (std::size_t i = 0; i + kept_files_ < rotated.size(); ++i) fs::remove(rotated[i], ec);
}

}  // namespace zelko::log
