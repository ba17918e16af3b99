// Relaunch through posix_spawn with a pipe: the started program finds the pipe's write end
// by the descriptor number in ZELKO_READY_FD and writes one byte once its setup completed.
#include "platform/relaunch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace zelko::platform {
namespace {

constexpr const char* kReadyVariable = "ZELKO_READY_FD";
// The descriptor the started program gets the write end as.
constexpr int kReadyFd = 3;
// How long an ended program is given after SIGTERM before SIGKILL.
constexpr auto kEndGrace = std::chrono::seconds(5);

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Waits for the child to end, up to `limit`; true when it did.
bool reap(pid_t pid, std::chrono::milliseconds limit, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(20'000);
  }
}

void end_child(pid_t pid) {
  int status = 0;
  kill(pid, SIGTERM);
  if (!reap(pid, kEndGrace, status)) {
    kill(pid, SIGKILL);
    reap(pid, kEndGrace, status);
  }
}

std::string describe_end(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

ReadySignal ReadySignal::take_from_environment() {
  const char* text = std::getenv(kReadyVariable);
  int fd = -1;
  if (text) {
    const std::string_view value(text);
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
    if (ec != std::errc() || end != value.data() + value.size() || fd < 3 ||
        fcntl(fd, F_GETFD) < 0)
      fd = -1;
    unsetenv(kReadyVariable);
  }
  // Nothing this process starts inherits the channel.
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return ReadySignal(fd);
}

ReadySignal::~ReadySignal() {
  if (fd_ >= 0) close(fd_);
}

void ReadySignal::send() {
  if (fd_ < 0) return;
  const char ready = '1';
  while (write(fd_, &ready, 1) < 0 && errno == EINTR) {
  }
  close(std::exchange(fd_, -1));
}

std::expected<void, std::string> start_and_wait_ready(const std::filesystem::path& executable,
                                                      std::vector<std::string> args,
                                                      std::chrono::seconds limit) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(system_error("no pipe for the restart"));
  const int read_end = ends[0];
  const int write_end = ends[1];

  if (args.empty()) args.emplace_back();
  args[0] = executable.string();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with(std::string(kReadyVariable) + "=")) env.emplace_back(*e);
  env.push_back(std::string(kReadyVariable) + "=" + std::to_string(kReadyFd));
  auto argv = pointers(args);
  auto envp = pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy; the originals close at exec.
  posix_spawn_file_actions_adddup2(&actions, write_end, kReadyFd);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(write_end);
  if (spawned != 0) {
    close(read_end);
    errno = spawned;
    return std::unexpected(system_error(("could not start " + executable.string()).c_str()));
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string failure;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure = "did not come up within " + std::to_string(limit.count()) + " s";
      end_child(pid);
      break;
    }
    pollfd p{.fd = read_end, .events = POLLIN, .revents = 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;  // the deadline check above decides
    char byte = 0;
    const ssize_t got = read(read_end, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got == 1) {
      close(read_end);
      return {};
    }
    // The write end closed without the signal: the program ended (or closed it).
    int status = 0;
    if (reap(pid, kEndGrace, status)) {
      failure = describe_end(status);
    } else {
      failure = "closed its ready channel without starting";
      end_child(pid);
    }
    break;
  }
  close(read_end);
  return std::unexpected(executable.string() + " " + failure);
}

}  // namespace zelko::platform
