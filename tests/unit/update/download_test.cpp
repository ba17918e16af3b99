// The updater's downloader against the update stand-in (tools/dev-update), over real TLS on
// loopback: the edges it must hold are in libcurl's options, which only a real transfer shows.
#include "platform/download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/error_of.hpp"
#include "support/loopback_listener.hpp"
#include "support/temp_dir.hpp"

// posix_spawn takes the environment as an argument; the server is given the test's own.
extern char** environ;

namespace zelko::platform {
namespace {

namespace fs = std::filesystem;
using testing::error_of;

const fs::path kServer =
    fs::path(ZELKO_UPDATE_FIXTURES) / "../../../../tools/dev-update/server.py";

// tools/dev-update/server.py on a free loopback port, serving `root`.
class StandIn {
 public:
  // Starts the server and waits for the line that names its address. No failure is thrown: url_
  // just stays empty, which the fixture checks before it does anything else.
  explicit StandIn(const fs::path& folder) : root_(folder / "root"), ca_(folder / "certs/ca.pem") {
    fs::create_directories(root_);
    int out[2];
    // pid_ is still -1 here, so the destructor has nothing to stop.
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child in the order they are added: its standard output becomes the
    // pipe, and the end that only the parent reads is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string server = kServer.string(), root = root_.string(),
                      certs = ca_.parent_path().string();
    // Port 0 lets the system pick a free port, so test runs side by side do not collide; the real
    // number is known only from the printed line. The interpreter has a full path because
    // posix_spawn does not search PATH.
    const char* argv[] = {"/usr/bin/python3", server.c_str(), "--root", root.c_str(), "--port",
                          "0", "--cert-dir", certs.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end. Otherwise read would not report the end of
    // the pipe when the server exits early, and the loop would sit out its whole timeout.
    close(out[1]);
    // "listening on https://127.0.0.1:PORT/", within a bounded wait.
    std::string line;
    // A read may return just part of the line, so the pieces are collected until the newline.
    while (pid_ > 0 && line.find('\n') == std::string::npos) {
      pollfd readable{out[0], POLLIN, 0};
      // The wait of 20 seconds applies to each piece; a timeout or an error ends the loop without
      // an address.
      if (poll(&readable, 1, 20'000) != 1) break;
      char buffer[256];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    const std::string prefix = "listening on ";
    if (line.starts_with(prefix)) url_ = line.substr(prefix.size(), line.find('\n') - prefix.size());
  }
  ~StandIn() {
    // This check matters: kill with -1 would signal every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Collects the exit status, so no zombie process is left and the server is gone before its
    // folder is removed.
    waitpid(pid_, nullptr, 0);
  }
  // A copy would stop and wait for the same process a second time.
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // https://127.0.0.1:PORT/ once it listens, else empty.
  const std::string& url() const { return url_; }
  const fs::path& root() const { return root_; }
  const fs::path& ca() const { return ca_; }

 private:
  fs::path root_;
  fs::path ca_;
  pid_t pid_ = -1;
  std::string url_;
};

// A plain-HTTP server on loopback that answers every connection with a small 200, until it
// is destroyed; it counts the connections, so a test sees whether a client came at all.
class PlainServer {
 public:
  // The thread starts only when both the listener and the stop pipe exist, since it waits on the
  // two together.
  PlainServer() {
    listener_ = testing::listen_on_loopback(4, port_);
    if (listener_ < 0 || pipe(stop_) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  // The byte in the pipe wakes the thread from its endless poll. The thread is joined before the
  // descriptors are closed, as it uses them until it returns.
  ~PlainServer() {
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      thread_.join();
    }
    for (const int fd : {listener_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  PlainServer(const PlainServer&) = delete;
  PlainServer& operator=(const PlainServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/release.tar.gz"; }
  int connections() const { return connections_; }

 private:
  void serve() {
    for (;;) {
      pollfd waiting[] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // The stop pipe is looked at before accepting, so a pending connection cannot delay the end.
      if (::poll(waiting, 2, -1) < 0 || (waiting[1].revents & POLLIN)) return;
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      // Counted as soon as the connection is accepted, even if the client then sends nothing
      // useful.
      ++connections_;
      // The request is read though its content is ignored: closing a socket with unread data can
      // reset the connection before the client has the answer.
      char buffer[4096];
      (void)!::read(peer, buffer, sizeof buffer);
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nplain";
      (void)!::write(peer, answer.data(), answer.size());
      close(peer);
    }
  }

  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  // Written by the server thread while the test thread reads it.
  std::atomic<int> connections_ = 0;
  std::thread thread_;
};

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp also keeps the test body from running, so `downloader` is never
    // used while null. The check comes before the CA file is needed, because StandIn itself
    // creates only the root folder.
    ASSERT_FALSE(service.url().empty()) << "the update stand-in did not start";
    testing::write_file(service.root() / "release.tar.gz", body);
    auto made = make_downloader({.user_agent = "zelko-test", .extra_ca_file = service.ca().string()});
    ASSERT_TRUE(made) << made.error();
    downloader = std::move(*made);
  }

  // The body received and the announced length of every chunk, or the error.
  std::expected<std::string, std::string> get(const std::string& target, std::uint64_t max_bytes) {
    std::string received;
    // Emptied on each call, so after a failed one an empty list means that no chunk was handed
    // over.
    lengths.clear();
    auto got = downloader->get(service.url() + target, max_bytes,
                               [&](std::string_view bytes, std::optional<std::uint64_t> length)
                                   -> std::expected<void, std::string> {
                                 // The bytes are copied out, as the view is only borrowed for the
                                 // call.
                                 received.append(bytes);
                                 lengths.push_back(length);
                                 return {};
                               });
    if (!got) return std::unexpected(got.error());
    return received;
  }

  // The order matters, as members are destroyed in reverse: first the downloader, then the server,
  // and last the folder that the server reads from.
  testing::TempDir folder;
  StandIn service{folder.path()};
  const std::string body = std::string(300'000, 'z');  // several chunks
  std::unique_ptr<Downloader> downloader;
  std::vector<std::optional<std::uint64_t>> lengths;
};

// A cap of exactly the size passes; one byte less stops the transfer.
TEST_F(Download, TheByteCapHoldsAtItsLimit) {
  const auto whole = get("release.tar.gz", body.size());
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, body);
  // Without a chunk the loop below would pass without checking anything.
  ASSERT_FALSE(lengths.empty());
  for (const auto& length : lengths) EXPECT_EQ(length, body.size());

  // Here 299999 bytes are allowed for a body of 300000.
  EXPECT_EQ(error_of(get("release.tar.gz", body.size() - 1)),
            "more than " + std::to_string(body.size() - 1) + " bytes arrived");
  // Without an announced length the cap holds all the same.
  EXPECT_EQ(error_of(get("release.tar.gz?chunked=1", body.size() - 1)),
            "more than " + std::to_string(body.size() - 1) + " bytes arrived");
  const auto chunked = get("release.tar.gz?chunked=1", body.size());
  ASSERT_TRUE(chunked) << chunked.error();
  for (const auto& length : lengths) EXPECT_EQ(length, std::nullopt);
}

TEST_F(Download, OnlyA200IsADownload) {
  // 206 is a success status too, but it stands for part of a file and must not pass for the whole.
  for (const char* status : {"404", "500", "206"}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(error_of(get(std::string("release.tar.gz?status=") + status, body.size())),
              std::string("the update service answered with status ") + status);
  }
  EXPECT_EQ(error_of(get("missing.tar.gz", body.size())), "the update service answered with status 404");
}

// Redirects are followed to https only.
TEST_F(Download, ARedirectIsFollowedOnlyToHttps) {
  const std::string https_target = service.url() + "release.tar.gz";
  const auto followed = get("x?redirect=" + https_target, body.size());
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(*followed, body);

  // It would answer with 200 and a small body, so a client that followed the redirect would
  // succeed visibly instead of failing for some other reason.
  PlainServer plain;
  const std::string error = error_of(get("x?redirect=" + plain.url(), body.size()));
  EXPECT_TRUE(error.starts_with("the download failed: ")) << error;
  EXPECT_TRUE(lengths.empty()) << "nothing of the redirect's answer arrived";
  EXPECT_EQ(plain.connections(), 0) << "http is not even tried";
}

}  // namespace
}  // namespace zelko::platform
