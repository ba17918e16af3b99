#pragma once
// Starting a newly installed version, which reports back once its setup has completed.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zelko::platform {

// The channel to the instance that started this one, taken from the environment once at
// start (so nothing this process starts inherits it); empty when nobody waits.
class ReadySignal {
 public:
  static ReadySignal take_from_environment();
  ReadySignal(ReadySignal&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ReadySignal& operator=(ReadySignal&&) = delete;
  ~ReadySignal();
  // Tells the waiting instance that setup has completed; later calls do nothing.
  void send();

 private:
  explicit ReadySignal(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Starts `executable` with `args` (their first, the program path, replaced by it) and waits
// until it sends its ready signal, ends, or `limit` passes; then it is ended and the error
// says which. On success it runs on by itself.
std::expected<void, std::string> start_and_wait_ready(const std::filesystem::path& executable,
                                                       std::vector<std::string> args,
                                                       std::chrono::seconds limit);

}  // namespace zelko::platform
