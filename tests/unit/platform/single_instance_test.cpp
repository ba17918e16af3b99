/*
 * Tests claim_single_instance, which lets one launch own a folder and has later launches hand it
 * their arguments over a Unix socket. A claim ends in one of three ways: a non-null primary for
 * the owner, a null primary once the launch was handed over, or an error. The tests play both
 * sides inside one process, and some speak the raw message format instead: a four-byte big-endian
 * length, then a JSON body. What the primary receives is read only after it is destroyed, since
 * its listener thread may still be recording until then.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace zelko::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

auto fields(const LaunchRequest& r) { return std::tuple(r.args, r.cwd, r.startup_id); }

// Records the hand-overs the primary receives. Destroying the primary joins its listener,
// so after `primary.reset()` every accepted hand-over has been recorded.
struct Received {
  std::mutex mutex;
  std::vector<LaunchRequest> requests;
  // The returned handler keeps a pointer to this object, so the object must outlive the primary it
  // is given to. The tests declare it before the claim, or hold it in the fixture, so it is
  // destroyed later.
  SecondLaunchHandler handler() {
    return [this](LaunchRequest r) {
      std::lock_guard lock(mutex);
      requests.push_back(std::move(r));
    };
  }
};

// Values that an inexact encoding would change: percent escapes that must not be decoded, an empty
// argument that must keep its place, a non-ASCII letter and a folder name with a space.
const LaunchRequest kSecond{
    .args = {"/usr/bin/zelko-desktop", "zelko://open/a%20b?x=1&y=%2F", "", "café"},
    .cwd = "/home/u/some folder",
    .startup_id = "gnome-shell/zelko/123-0-host_TIME42"};

// The address starts zeroed and at most 107 of the 108 path bytes are copied, so the path ends in
// a NUL. Callers need a path of at most 107 bytes, as a longer one is cut.
sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Connects to the primary, sends raw bytes and closes the sending side; returns what
// came back (empty when the primary dropped the connection without an ack).
std::string send_raw(const fs::path& socket_path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval bound{10, 0};  // guards against a hang; never reached when things work
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  const auto address = address_of(socket_path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  // The primary may drop the connection before all of it is sent.
  [[maybe_unused]] const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[16];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  ::close(fd);
  return reply;
}

// Puts the body's length in front, highest byte first: 65537 bytes give 00 01 00 01. Each cast to
// char keeps only the low byte of the shifted value.
std::string framed(const std::string& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + body;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  fs::path run() const { return dir / "run"; }
  fs::path socket_path() const { return run() / "instance.sock"; }
  TempDir dir;
  Received received;
};

TEST_F(SingleInstanceTest, FirstLaunchBecomesPrimaryInAPrivateFolder) {
  auto claim = claim_single_instance(run(), {}, received.handler());
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_NE(claim->primary, nullptr);
  struct stat st {};
  ASSERT_EQ(::lstat(run().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, SecondLaunchHandsItsArgumentsOverExactly) {
  auto first = claim_single_instance(run(), {}, received.handler());
  ASSERT_TRUE(first.has_value()) << first.error();

  auto second = claim_single_instance(run(), kSecond, [](LaunchRequest) {
    ADD_FAILURE() << "the second launch must not listen";
  });
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->primary, nullptr);

  first->primary.reset();
  ASSERT_EQ(received.requests.size(), 1u);
  EXPECT_EQ(fields(received.requests[0]), fields(kSecond));
}

TEST_F(SingleInstanceTest, AnEndedPrimaryLeavesTheWayFree) {
  auto first = claim_single_instance(run(), {}, received.handler());
  ASSERT_TRUE(first.has_value()) << first.error();
  first->primary.reset();
  EXPECT_FALSE(fs::exists(socket_path()));

  auto next = claim_single_instance(run(), {}, received.handler());
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_NE(next->primary, nullptr);
}

// Without a session runtime folder the folder sits in the state folder, which may not exist
// yet and may be deeper than a socket address can name.
TEST_F(SingleInstanceTest, AFolderWithMissingParentsOrALongPathServesAsWell) {
  struct Case {
    std::string name;
    fs::path folder;
  };
  const std::string deep(60, 'd');
  // In the last case, 15 is one separator before the name plus the 14 bytes of /instance.sock.
  // With a temporary folder path of 20 bytes the name gets 73, and 20 + 1 + 73 + 14 = 108. The
  // subtraction is unsigned, so the temporary folder's path must stay within 93 bytes.
  const Case cases[] = {
      {"missing parents", dir / "state" / "com.zelko.desktop" / "run"},
      {"too long for a socket address", dir / deep / deep / "run"},
      // 108 bytes with "/instance.sock": one more than an address holds.
      {"just too long", dir / std::string(108 - 15 - dir.path().native().size(), 'j')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Received got;
    auto first = claim_single_instance(c.folder, {}, got.handler());
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_NE(first->primary, nullptr);
    struct stat st {};
    ASSERT_EQ(::lstat(c.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_socket(c.folder / "instance.sock")) << "the socket is in the folder";

    auto second = claim_single_instance(c.folder, kSecond, {});
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->primary, nullptr);
    first->primary.reset();
    ASSERT_EQ(got.requests.size(), 1u);
    EXPECT_EQ(fields(got.requests[0]), fields(kSecond));
    EXPECT_FALSE(fs::exists(c.folder / "instance.sock"));
  }
}

// An ending instance keeps its claim while its last calls end, and takes no launch it
// could no longer serve; the next launch becomes the primary once it has let go.
TEST_F(SingleInstanceTest, AnEndingPrimaryTakesNoHandOverAndThenLetsGo) {
  auto first = claim_single_instance(run(), {}, received.handler());
  ASSERT_TRUE(first.has_value()) << first.error();
  first->primary->stop_listening();

  // The 300 ms limit makes the claim give up while the first instance still holds on. It must end
  // in an error, because a null primary would mean that someone had taken the arguments.
  auto during = claim_single_instance(run(), kSecond, {}, std::chrono::milliseconds(300));
  EXPECT_FALSE(during.has_value()) << "neither handed over nor the primary";

  first->primary.reset();
  EXPECT_TRUE(received.requests.empty());
  auto next = claim_single_instance(run(), kSecond, {});
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_NE(next->primary, nullptr);
}

// A launch right after Quit finds the instance ending and waits for it, then starts as the
// primary. It lets go here later than the 2 seconds a launch once gave up after.
TEST_F(SingleInstanceTest, ALaunchWaitsForAnEndingPrimaryAndBecomesThePrimary) {
  auto first = claim_single_instance(run(), {}, received.handler());
  ASSERT_TRUE(first.has_value()) << first.error();
  first->primary->stop_listening();
  // The primary is destroyed on another thread while the claim below is still waiting, so the
  // default wait must be longer than 2.5 seconds.
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    first->primary.reset();
  });
  auto next = claim_single_instance(run(), kSecond, {});
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable calls std::terminate.
  ending.join();
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_NE(next->primary, nullptr);
  EXPECT_TRUE(received.requests.empty());
}

TEST_F(SingleInstanceTest, AStaleSocketDoesNotBlockANewPrimary) {
  // What a crashed primary leaves: a bound socket file nobody listens on, and the lock file.
  ASSERT_EQ(::mkdir(run().c_str(), 0700), 0);
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const auto address = address_of(socket_path());
  // Binding creates the socket file, and closing the descriptor does not remove it. A later bind
  // to the same path fails with EADDRINUSE unless the file is removed first.
  ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  // Nobody holds a lock on this file, so its mere presence must not count as a running instance.
  testing::write_file(run() / "instance.lock", "");

  auto first = claim_single_instance(run(), {}, received.handler());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_NE(first->primary, nullptr);
  auto second = claim_single_instance(run(), kSecond, {});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->primary, nullptr);
}

TEST_F(SingleInstanceTest, AnUnsafeRuntimeFolderIsRefused) {
  struct Case {
    std::string name;
    fs::path folder;
  };
  ASSERT_EQ(::mkdir((dir / "open").c_str(), 0700), 0);
  // The umask reduces the mode given to mkdir, while chmod sets the bits exactly, so the folder is
  // open to others under any umask.
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
  fs::create_directory_symlink(dir / "real", dir / "link");
  testing::write_file(dir / "file", "");
  std::vector<Case> cases = {
      {"open to others", dir / "open"},
      {"a link to a private folder", dir / "link"},
      {"not a folder", dir / "file"},
  };
  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir((dir / "theirs").c_str(), 0700), 0);
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    cases.push_back({"owned by another user", dir / "theirs"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto claim = claim_single_instance(c.folder, {}, received.handler());
    EXPECT_FALSE(claim.has_value());
  }
  // The refusal has to come before anything is created, or the lock file would appear in the
  // folder behind the link.
  EXPECT_FALSE(fs::exists(dir / "real" / "instance.lock"));
}

TEST_F(SingleInstanceTest, BadMessagesAreDroppedAndTheListenerKeepsServing) {
  auto first = claim_single_instance(run(), {}, received.handler());
  ASSERT_TRUE(first.has_value()) << first.error();

  const std::string too_long(64 * 1024 + 1, 'x');
  // Literals that hold NUL bytes are given with their length, since a plain C string would end at
  // the first NUL. 00 01 00 01 announces 65537 bytes, one above the 65536 allowed. The cut-short
  // message announces 36 bytes but carries only 8 after its prefix.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"larger than allowed", std::string("\x00\x01\x00\x01", 4)},
      {"larger than allowed, with body", framed(too_long)},
      {"empty", framed("")},
      {"cut short", framed(R"({"args":[],"cwd":"/","startupId":""})").substr(0, 12)},
      {"length only", std::string("\x00\x00", 2)},
      {"not json", framed("hello")},
      {"not an object", framed(R"(["a"])")},
      {"args not a list", framed(R"({"args":"a","cwd":"/","startupId":""})")},
      {"an argument not a string", framed(R"({"args":["a",1],"cwd":"/","startupId":""})")},
      {"folder missing", framed(R"({"args":["a"],"startupId":""})")},
      {"startup id a number", framed(R"({"args":["a"],"cwd":"/","startupId":5})")},
      {"NUL in an argument", framed(R"({"args":["a\u0000b"],"cwd":"/","startupId":""})")},
      {"invalid UTF-8", framed("{\"args\":[\"\xff\"],\"cwd\":\"/\",\"startupId\":\"\"}")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(send_raw(socket_path(), bytes), "");
  }
  // A normal hand-over must still work after the bad ones, and the count of one below shows that
  // none of those reached the handler.
  auto second = claim_single_instance(run(), kSecond, {});
  ASSERT_TRUE(second.has_value()) << second.error();

  first->primary.reset();
  ASSERT_EQ(received.requests.size(), 1u);
  EXPECT_EQ(fields(received.requests[0]), fields(kSecond));
}

TEST_F(SingleInstanceTest, AHandOverOfExactlyTheSizeCapArrivesAndOneByteMoreIsRefused) {
  auto first = claim_single_instance(run(), {}, received.handler());
  ASSERT_TRUE(first.has_value()) << first.error();
  constexpr std::size_t kCap = 64 * 1024;
  // The JSON around a single empty argument takes 38 bytes, so at the cap the argument has 65536 -
  // 38 = 65498 letters. Each x is one byte and needs no escaping. The sum counts on the launch
  // being written in this same compact form.
  const std::size_t frame = std::string_view(R"({"args":[""],"cwd":"/","startupId":""})").size();
  const auto launch_of = [&](std::size_t body_size) {
    return LaunchRequest{.args = {std::string(body_size - frame, 'x')}, .cwd = "/"};
  };

  auto at_cap = claim_single_instance(run(), launch_of(kCap), {});
  ASSERT_TRUE(at_cap.has_value()) << at_cap.error();
  auto over = claim_single_instance(run(), launch_of(kCap + 1), {});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "the launch arguments are too long to hand to the running instance");

  first->primary.reset();
  ASSERT_EQ(received.requests.size(), 1u);
  EXPECT_EQ(received.requests[0].args, launch_of(kCap).args);
}

TEST_F(SingleInstanceTest, AThrowingHandlerDoesNotStopTheListener) {
  int calls = 0;
  auto first = claim_single_instance(run(), {}, [&calls](LaunchRequest) {
    ++calls;
    throw std::runtime_error("handler failed");
  });
  ASSERT_TRUE(first.has_value()) << first.error();
  for (int i = 0; i < 2; ++i) {
    // The launch counts as handed over although the handler throws, and the second round shows
    // that the listener survived the first.
    auto second = claim_single_instance(run(), kSecond, {});
    ASSERT_TRUE(second.has_value()) << second.error();
  }
  first->primary.reset();
  EXPECT_EQ(calls, 2);
}

TEST_F(SingleInstanceTest, ALockHolderThatNeverListensGivesAnErrorNotAHang) {
  ASSERT_EQ(::mkdir(run().c_str(), 0700), 0);
  const int lock = ::open((run() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A flock belongs to the open file description, so a claim that opens the file again conflicts
  // with this lock even within the same process.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  auto claim = claim_single_instance(run(), kSecond, received.handler(),
                                     std::chrono::milliseconds(300));
  EXPECT_FALSE(claim.has_value());
  ::close(lock);
}

TEST_F(SingleInstanceTest, AHandOverFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto first = claim_single_instance(run(), {}, received.handler());
  ASSERT_TRUE(first.has_value()) << first.error();
  // Let the other user reach the socket at all; only the peer check stands in the way.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  // The modes are loosened only after the claim, which refuses a folder that is open to others.
  // Passing through a folder needs search permission, and connecting needs write permission on the
  // socket.
  ASSERT_EQ(::chmod(run().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket_path().c_str(), 0666), 0);

  // Message and address are built before the fork, since allocating memory in the child could
  // block on a lock that the listener thread held at that moment.
  const std::string message = framed(R"({"args":["x"],"cwd":"/","startupId":""})");
  const auto address = address_of(socket_path());
  enum Outcome { Refused = 10, Acked, CouldNotConnect, CouldNotSwitch };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group is changed first, because after giving up root the process may no longer change it.
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(CouldNotSwitch);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      ::_exit(CouldNotConnect);
    [[maybe_unused]] ssize_t sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    char ack = 0;
    ::_exit(::recv(fd, &ack, 1, 0) == 1 ? Acked : Refused);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), Refused);
  first->primary.reset();
  EXPECT_TRUE(received.requests.empty());
}

}  // namespace
}  // namespace zelko::platform
