/*
 * Tests request_activation_token against a compositor that lives in the test process, joined to
 * the client by a socket pair, so no desktop session is needed. Requests travel from the test
 * thread to the compositor's own thread, whose handlers note them in atomic flags and may send a
 * token back. The tests read those flags after the call has returned. Both ends live in one
 * object, which has to stop its thread before it takes the displays down.
 */
#include "platform/linux/wayland_activation.hpp"

#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-server.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "xdg-activation-v1-server-protocol.h"

namespace zelko::platform::gtk {
namespace {

using namespace std::chrono_literals;

// A compositor of one client that offers only xdg-activation-v1 (or nothing), answering a
// committed token with its own, or never. It runs its loop on a thread of its own.
class FakeCompositor {
 public:
  enum class Answer { Token, Never };

  // The order matters: the global and the client are added to server_ before the thread starts,
  // because libwayland's server side is not thread-safe. Each end of the pair passes to the
  // display that uses it. If socketpair fails, client_ stays null and no thread runs, which the
  // tests catch with their first assertion.
  FakeCompositor(bool offers_activation, Answer answer) : answer_(answer) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    if (offers_activation)
      wl_global_create(server_, &xdg_activation_v1_interface, 1, this, bind_activation);
    wl_client_create(server_, fds[0]);
    client_ = wl_display_connect_to_fd(fds[1]);
    loop_ = std::thread([this] {
      while (!stop_) {
        // Waits at most 20 ms for a request, so a set stop_ is noticed soon even when the client
        // is silent.
        wl_event_loop_dispatch(wl_display_get_event_loop(server_), 20);
        // Events sent by the handlers sit in a buffer until flushed; without this the client could
        // wait in vain for its token.
        wl_display_flush_clients(server_);
      }
    });
  }

  // The thread is joined first, since it uses server_ until then. It may not exist if the
  // constructor returned early, hence the joinable check.
  ~FakeCompositor() {
    stop_ = true;
    if (loop_.joinable()) loop_.join();
    if (client_) wl_display_disconnect(client_);
    wl_display_destroy_clients(server_);
    wl_display_destroy(server_);
  }

  wl_display* client() const { return client_; }
  bool committed() const { return committed_; }
  bool serial_given() const { return serial_given_; }
  bool surface_given() const { return surface_given_; }

 private:
  // Works for both kinds of resource: bind_activation stores the compositor as user data, and
  // get_activation_token hands it on to the token.
  static FakeCompositor* self(wl_resource* resource) {
    return static_cast<FakeCompositor*>(wl_resource_get_user_data(resource));
  }

  static void destroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

  static void set_serial(wl_client*, wl_resource* token, uint32_t, wl_resource*) {
    self(token)->serial_given_ = true;
  }
  static void set_app_id(wl_client*, wl_resource*, const char*) {}
  static void set_surface(wl_client*, wl_resource* token, wl_resource*) {
    self(token)->surface_given_ = true;
  }
  // The flag is set before the token is sent, so a client that has its token also finds
  // committed() true.
  static void commit(wl_client*, wl_resource* token) {
    self(token)->committed_ = true;
    if (self(token)->answer_ == Answer::Token)
      xdg_activation_token_v1_send_done(token, "token-of-the-compositor");
  }

  static void get_activation_token(wl_client* client, wl_resource* activation, uint32_t id) {
    // Static because libwayland keeps a pointer to the table, which must outlive this call.
    static const struct xdg_activation_token_v1_interface token_requests{
        .set_serial = set_serial, .set_app_id = set_app_id, .set_surface = set_surface,
        .commit = commit, .destroy = destroy};
    wl_resource* token = wl_resource_create(client, &xdg_activation_token_v1_interface,
                                            wl_resource_get_version(activation), id);
    wl_resource_set_implementation(token, &token_requests, self(activation), nullptr);
  }
  static void activate(wl_client*, wl_resource*, const char*, wl_resource*) {}

  static void bind_activation(wl_client* client, void* data, uint32_t version, uint32_t id) {
    static const struct xdg_activation_v1_interface activation_requests{
        .destroy = destroy, .get_activation_token = get_activation_token, .activate = activate};
    wl_resource* activation =
        wl_resource_create(client, &xdg_activation_v1_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(activation, &activation_requests, data, nullptr);
  }

  wl_display* server_ = wl_display_create();
  wl_display* client_ = nullptr;
  Answer answer_;
  // The flags are atomic because one thread writes them while the other reads.
  std::atomic<bool> stop_{false};
  std::atomic<bool> committed_{false};
  std::atomic<bool> serial_given_{false};
  std::atomic<bool> surface_given_{false};
  std::thread loop_;
};

TEST(RequestActivationToken, TakesTheCompositorsTokenAskedWithoutSerialOrSurface) {
  FakeCompositor compositor(true, FakeCompositor::Answer::Token);
  ASSERT_NE(compositor.client(), nullptr);
  EXPECT_EQ(request_activation_token(compositor.client(), 10s), "token-of-the-compositor");
  EXPECT_TRUE(compositor.committed());
  // A serial the app may never have been given would have the request refused.
  EXPECT_FALSE(compositor.serial_given());
  EXPECT_FALSE(compositor.surface_given());
}

// With the global offered, the request is committed and then times out after 200 ms; without it
// there is nothing to bind, so committed() stays false. Both end in an empty string.
TEST(RequestActivationToken, GivesUpOnACompositorThatNeverAnswersOrOffersNoActivation) {
  for (const bool offers : {true, false}) {
    SCOPED_TRACE(offers ? "never answers" : "offers no activation");
    FakeCompositor compositor(offers, FakeCompositor::Answer::Never);
    ASSERT_NE(compositor.client(), nullptr);
    EXPECT_EQ(request_activation_token(compositor.client(), 200ms), "");
    EXPECT_EQ(compositor.committed(), offers);
    // The connection still serves its other users.
    EXPECT_GE(wl_display_roundtrip(compositor.client()), 0);
  }
}

TEST(RequestActivationToken, NoneWithoutAWaylandDisplay) {
  // The cast picks the overload that takes a GdkDisplay.
  EXPECT_EQ(request_activation_token(static_cast<GdkDisplay*>(nullptr)), "");
}

}  // namespace
}  // namespace zelko::platform::gtk
