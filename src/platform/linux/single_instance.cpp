/*
 * Makes one process per runtime folder the primary and lets later launches hand it their request
 * over a Unix socket. claim_single_instance checks the folder and tries an exclusive file lock:
 * the holder binds the socket and becomes a Primary, whose thread reads, confirms and passes on
 * requests. A launch that does not get the lock connects, sends its request and waits for a
 * one-byte confirmation, and goes back to the lock while nobody listens. The lock alone decides
 * who is primary; the socket only carries messages.
 */
#include "platform/single_instance.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/linux/launch_message.hpp"
#include "platform/status.hpp"
#include "util/log.hpp"

namespace zelko::platform {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "zelko_desktop_lib::single_instance";
constexpr auto kReceiveTimeout = std::chrono::seconds(2);
// Longer than kReceiveTimeout, so a launch queued behind one stalled peer can still get its
// answer: 2 s for that peer leave 3 s.
constexpr auto kAckTimeout = std::chrono::seconds(5);
constexpr auto kMaxBackoff = std::chrono::milliseconds(100);
constexpr char kAck = 1;

std::string errno_text() { return std::strerror(errno); }

// Owns one descriptor, with -1 for none. Moving leaves the source at -1, so a descriptor is closed
// by its last owner only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // The exchange runs before reset closes anything, so a move onto itself puts the descriptor
    // back unclosed.
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// TimedOut stands for a stop request as well as the deadline, and Closed for a failed call as well
// as a peer that left.
enum class Io { Done, Closed, TimedOut };

// Waits for `events` on `fd`; a readable `stop_fd` (or the deadline) ends the wait early.
Io wait_for(int fd, short events, int stop_fd, Clock::time_point deadline) {
  for (;;) {
    // Computed again on each pass, so signals do not lengthen the wait, and rounded up, so 0.4 ms
    // left still polls for 1 ms instead of ending early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Io::TimedOut;
    std::array<pollfd, 2> fds{{{fd, events, 0}, {stop_fd, POLLIN, 0}}};
    const int n = ::poll(fds.data(), stop_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Io::Closed;
    if (n == 0) return Io::TimedOut;
    // A stop wins even when fd is ready too, so a steady stream of data cannot delay it.
    if (stop_fd >= 0 && fds[1].revents != 0) return Io::TimedOut;
    return Io::Done;  // also on POLLHUP/POLLERR: the next call reports them
  }
}

// The deadline covers the whole read, not each piece: a peer that sends one byte at a time gets no
// extra time.
Io read_exact(int fd, char* data, std::size_t size, int stop_fd, Clock::time_point deadline) {
  for (std::size_t done = 0; done < size;) {
    if (const Io ready = wait_for(fd, POLLIN, stop_fd, deadline); ready != Io::Done) return ready;
    const ssize_t n = ::recv(fd, data + done, size - done, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A result of 0 means the peer closed its side before all the bytes came.
    if (n <= 0) return Io::Closed;
    done += static_cast<std::size_t>(n);
  }
  return Io::Done;
}

Io write_all(int fd, std::string_view data, int stop_fd, Clock::time_point deadline) {
  for (std::size_t done = 0; done < data.size();) {
    if (const Io ready = wait_for(fd, POLLOUT, stop_fd, deadline); ready != Io::Done) return ready;
    // MSG_NOSIGNAL turns a write to a departed peer into an error; a plain write would raise
    // SIGPIPE, which by default ends the process.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Io::Closed;
    done += static_cast<std::size_t>(n);
  }
  return Io::Done;
}

// Creates the folder if needed and accepts it only as a real directory of this user without group
// or other permissions: 0700 passes, while 0750 fails because 0750 & 077 leaves 050.
Status private_dir(const fs::path& dir) {
  const std::string name = "the runtime folder " + dir.string();
  // The parents are the user's own folders (the state folder when the session has no
  // runtime folder); only the last one holds the socket and is checked.
  if (std::error_code ec; dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // An existing folder is no error, as the checks below judge it like a new one. Parents that
  // could not be created show up here as a failed mkdir.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("could not create " + name + ": " + errno_text());
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and hide it from the next check.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected("could not inspect " + name + ": " + errno_text());
  if (S_ISLNK(st.st_mode)) return std::unexpected(name + " is a link");
  if (!S_ISDIR(st.st_mode)) return std::unexpected(name + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(name + " belongs to another user");
  if ((st.st_mode & 077) != 0) return std::unexpected(name + " is open to other users");
  return {};
}

// Nothing when the text would leave no room for the terminating zero, which comes from the zeroed
// address.
std::optional<sockaddr_un> socket_address(const std::string& text) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

// The socket's address. A socket address holds at most 107 bytes, less than a folder in a
// deep home may need: then the socket is reached through this process's descriptor of the
// checked folder, which keeps it in that private folder under a short name.
std::optional<sockaddr_un> socket_address(const fs::path& path, int dir_fd) {
  if (auto direct = socket_address(path.native())) return direct;
  // With descriptor 7 this gives /proc/self/fd/7/instance.sock, 29 bytes. The number means
  // something only in this process and only while dir_fd is open.
  return socket_address("/proc/self/fd/" + std::to_string(dir_fd) + "/" +
                        path.filename().string());
}

// The first launch's claim: it owns the lock, the socket and the thread that serves one peer at a
// time. The handler runs on that thread, so a slow one holds up later launches, and it must not
// stop or destroy this object, as the thread would then join itself.
class Primary final : public SingleInstance {
 public:
  Primary(fs::path socket_path, Fd lock, Fd listener, Fd stop_read, Fd stop_write,
          SecondLaunchHandler handler)
      : socket_path_(std::move(socket_path)),
        lock_(std::move(lock)),
        listener_(std::move(listener)),
        stop_read_(std::move(stop_read)),
        stop_write_(std::move(stop_write)),
        handler_(std::move(handler)),
        thread_([this] { run(); }) {}

  ~Primary() override {
    stop_listening();
    // Removed while the lock is still held, so it cannot remove a successor's socket.
    ::unlink(socket_path_.c_str());
  }

  // May be called again: once joined, the thread is no longer joinable and the call returns at
  // once. It waits for a handler that is already running.
  void stop_listening() override {
    if (!thread_.joinable()) return;
    const char byte = 1;
    // Nobody reads this byte, so the pipe stays readable and ends both the poll in run() and a
    // transfer under way in serve().
    [[maybe_unused]] const ssize_t n = ::write(stop_write_.get(), &byte, 1);
    thread_.join();
    // Closed but left in place: a later launch is refused and retries for the claim.
    listener_.reset();
  }

 private:
  void run() noexcept {
    for (;;) {
      std::array<pollfd, 2> fds{{{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        log::error("the single-instance listener stopped: " + errno_text(), kTarget);
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      // The client needs its own non-blocking flag, as accept4 does not pass on the listener's;
      // otherwise a recv or send could block past its deadline.
      Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!client) {
        // Out of descriptors or memory: back off instead of spinning on the pending peer.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          wait_for(stop_read_.get(), POLLIN, -1, Clock::now() + std::chrono::milliseconds(100));
        continue;
      }
      // run() is noexcept, so an exception from serve() or the handler would end the process if it
      // were not caught here.
      try {
        serve(std::move(client));
      } catch (const std::exception& e) {
        log::error(std::string("a launch hand-over failed: ") + e.what(), kTarget);
      } catch (...) {
        log::error("a launch hand-over failed", kTarget);
      }
    }
  }

  // Takes one hand-over through the uid check, header, body, decoding and confirmation, then calls
  // the handler. A return before the confirmation closes the connection, which hand_over sees as
  // NotListening and its caller answers with another try.
  void serve(Fd client) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::geteuid()) {
      log::warn("refused a launch hand-over from another user", kTarget);
      return;
    }
    // One deadline for header, body and confirmation together, which also bounds how long this
    // peer's transfer keeps the next one waiting.
    const auto deadline = Clock::now() + kReceiveTimeout;
    const int stop = stop_read_.get();
    std::array<unsigned char, kLaunchHeaderBytes> header{};
    if (read_exact(client.get(), reinterpret_cast<char*>(header.data()), header.size(), stop,
                   deadline) != Io::Done) {
      log::warn("dropped an incomplete launch hand-over", kTarget);
      return;
    }
    const std::uint32_t length = launch_body_length(header);
    // Checked before the body is allocated, so the length a peer claims cannot ask for more than
    // 65536 bytes.
    if (!launch_body_length_ok(length)) {
      log::warn("dropped a launch hand-over of " + std::to_string(length) + " bytes", kTarget);
      return;
    }
    std::string body(length, '\0');
    if (read_exact(client.get(), body.data(), body.size(), stop, deadline) != Io::Done) {
      log::warn("dropped an incomplete launch hand-over", kTarget);
      return;
    }
    auto request = decode_launch_body(body);
    if (!request) {
      log::warn("dropped a malformed launch hand-over", kTarget);
      return;
    }
    // Only a confirmed hand-over is acted on: an unconfirmed one may be retried.
    if (write_all(client.get(), std::string_view(&kAck, 1), stop, deadline) != Io::Done) {
      log::warn("a second launch left before its hand-over was confirmed", kTarget);
      return;
    }
    client.reset();
    if (handler_) handler_(std::move(*request));
  }

  fs::path socket_path_;
  Fd lock_;  // held for the primary's lifetime; released as it closes
  Fd listener_;
  Fd stop_read_;
  Fd stop_write_;
  SecondLaunchHandler handler_;
  // Must stay the last member: the thread starts during construction and run() uses the members
  // above, which are initialised in declaration order.
  std::thread thread_;
};

// The caller must already hold the lock and pass it in. An error return closes it, which leaves
// the claim open to another launch.
std::expected<InstanceClaim, std::string> become_primary(const fs::path& socket_path,
                                                        const sockaddr_un& address, Fd lock,
                                                        SecondLaunchHandler handler) {
  // Left behind by a primary that did not end cleanly; the lock says it is gone.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("could not remove the stale socket " + socket_path.string() + ": " +
                           errno_text());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return std::unexpected("could not create a socket: " + errno_text());
  // The address may be the short form through the folder's descriptor, while unlink and chmod use
  // the full path; both name the same file.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected("could not bind " + socket_path.string() + ": " + errno_text());
  // Tidiness only: the folder is private and every peer's uid is checked.
  ::chmod(socket_path.c_str(), 0600);
  // A launch that connects between bind and listen is refused, which hand_over treats as a reason
  // to retry.
  if (::listen(listener.get(), 16) != 0)
    return std::unexpected("could not listen on " + socket_path.string() + ": " + errno_text());
  std::array<int, 2> pipe_fds{};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0)
    return std::unexpected("could not create a pipe: " + errno_text());
  Fd stop_read(pipe_fds[0]);
  Fd stop_write(pipe_fds[1]);
  try {
    // The constructor starts a thread, which can throw; that becomes an error result like the
    // failures above.
    return InstanceClaim{std::make_unique<Primary>(socket_path, std::move(lock), std::move(listener),
                                                   std::move(stop_read), std::move(stop_write),
                                                   std::move(handler))};
  } catch (const std::exception& e) {
    ::unlink(socket_path.c_str());
    return std::unexpected(std::string("could not start the single-instance listener: ") +
                           e.what());
  }
}

enum class HandOver { Delivered, NotListening };

// Delivered only once the confirmation byte has arrived. NotListening is no error but a sign to
// try the lock again.
std::expected<HandOver, std::string> hand_over(const sockaddr_un& address,
                                               std::string_view message) {
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return std::unexpected("could not create a socket: " + errno_text());
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // No socket yet, none any more, or a full queue: the primary is starting or ending.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return HandOver::NotListening;
    return std::unexpected("could not reach the running instance: " + errno_text());
  }
  const auto deadline = Clock::now() + kAckTimeout;
  Io io = write_all(socket.get(), message, -1, deadline);
  char ack = 0;
  if (io == Io::Done) io = read_exact(socket.get(), &ack, 1, -1, deadline);
  // serve() acts only on what it has confirmed, so a request whose connection closed first can be
  // sent again. A timeout is not retried.
  if (io == Io::Closed) return HandOver::NotListening;
  if (io == Io::TimedOut || ack != kAck)
    return std::unexpected("the running instance did not answer");
  return HandOver::Delivered;
}

}  // namespace

// Returns a claim with a Primary when this launch got the lock, an empty claim when the running
// instance took its request, or an error. The handler is used only in the first case.
std::expected<InstanceClaim, std::string> claim_single_instance(const fs::path& runtime_dir,
                                                                const LaunchRequest& self,
                                                                SecondLaunchHandler on_second_launch,
                                                                std::chrono::milliseconds patience) {
  if (auto ok = private_dir(runtime_dir); !ok) return std::unexpected(ok.error());
  // Held until the socket is bound or reached: a long path's address goes through it.
  Fd dir(::open(runtime_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected("could not open " + runtime_dir.string() + ": " + errno_text());
  const fs::path socket_path = runtime_dir / "instance.sock";
  const auto address = socket_address(socket_path, dir.get());
  if (!address)
    return std::unexpected("the runtime folder path is too long for a socket: " +
                           runtime_dir.string());
  const fs::path lock_path = runtime_dir / "instance.lock";
  // Only the lock on this file matters, not its content. It is left in place on exit: if it were
  // deleted while held, a later launch could lock a new file of the same name and there would be
  // two primaries.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected("could not open " + lock_path.string() + ": " + errno_text());

  const std::string message = encode_launch_message(self);
  // The limit is 4 + 65536 = 65540 bytes, so the primary does not refuse the length of a message
  // that passes here.
  if (message.size() > kLaunchHeaderBytes + kMaxLaunchBodyBytes)
    return std::unexpected("the launch arguments are too long to hand to the running instance");

  const auto give_up = Clock::now() + patience;
  auto backoff = std::chrono::milliseconds(20);
  for (;;) {
    // The kernel drops the lock when its last descriptor closes, even after a crash, so a dead
    // primary does not block the claim.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
      return become_primary(socket_path, *address, std::move(lock), std::move(on_second_launch));
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected("could not lock " + lock_path.string() + ": " + errno_text());
    auto sent = hand_over(*address, message);
    if (!sent) return std::unexpected(sent.error());
    if (*sent == HandOver::Delivered) return InstanceClaim{};
    // The pauses are 20, 40, 80 and then 100 ms, and one that would pass the limit is not begun.
    // With a patience of 0 the lock and the socket are each tried once.
    if (Clock::now() + backoff > give_up)
      return std::unexpected("the running instance did not accept the launch");
    std::this_thread::sleep_for(backoff);
    backoff = std::min(backoff * 2, kMaxBackoff);
  }
}

}  // namespace zelko::platform
