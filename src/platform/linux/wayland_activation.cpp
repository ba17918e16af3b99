/*
 * Asks the Wayland compositor for an activation token and waits for it up to a time limit,
 * returning an empty string if none comes. It shares the caller's connection but puts its own
 * objects on a private event queue, so no other handlers run during the wait. There are two waits
 * under one deadline: first for the list of globals, then for the token. The listeners only write
 * into a Pending, whose flags end the dispatch loop.
 */
#include "platform/linux/wayland_activation.hpp"

#include <gdk/gdkwayland.h>
#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <string_view>

#include "xdg-activation-v1-client-protocol.h"

namespace zelko::platform::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// What arrives on the private queue: the global bound, the round trip's end, the token.
struct Pending {
  xdg_activation_v1* activation = nullptr;
  bool listed = false;
  bool answered = false;
  std::string token;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t) noexcept {
  auto* pending = static_cast<Pending*>(data);
  // Binds the first match only, at version 1, the lowest the compositor can offer.
  if (!pending->activation && std::string_view(interface) == xdg_activation_v1_interface.name)
    pending->activation = static_cast<xdg_activation_v1*>(
        wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

// Does nothing but must exist: libwayland aborts when an event arrives for a listener entry that
// is null.
void on_global_remove(void*, wl_registry*, uint32_t) noexcept {}

const wl_registry_listener registry_listener{.global = on_global,
                                             .global_remove = on_global_remove};

// The compositor handles requests in order, so this event follows all the globals announced for
// the registry; no activation by now means there is none.
void on_listed(void* data, wl_callback*, uint32_t) noexcept {
  static_cast<Pending*>(data)->listed = true;
}

const wl_callback_listener listed_listener{.done = on_listed};

void on_token(void* data, xdg_activation_token_v1*, const char* token) noexcept {
  auto* pending = static_cast<Pending*>(data);
  pending->token = token ? token : "";
  pending->answered = true;
}

const xdg_activation_token_v1_listener token_listener{.done = on_token};

// Dispatches the private queue until `flag` is set; false when the time is up first or the
// connection fails. GDK reads the same connection only from its own source, never while
// another source's callback runs, so reading here takes nothing from it: events of its
// queue stay queued for it.
bool dispatch_until(wl_display* display, wl_event_queue* queue, const bool& flag,
                    Clock::time_point deadline) {
  while (!flag) {
    // Nonzero means events already wait in the queue. They are dispatched and the flag checked
    // again, as polling now could wait for something already here.
    if (wl_display_prepare_read_queue(display, queue) != 0) {
      if (wl_display_dispatch_queue_pending(display, queue) < 0) return false;
      continue;
    }
    // Sends the buffered requests first; otherwise the poll could wait for an answer to a request
    // never sent.
    wl_display_flush(display);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fd{.fd = wl_display_get_fd(display), .events = POLLIN, .revents = 0};
    // Part milliseconds are cut off, so 0.4 ms left counts as 0 and ends the wait.
    const int ready = left > 0 ? poll(&fd, 1, static_cast<int>(left)) : 0;
    if (ready <= 0) {
      // A prepared read must be either done or cancelled, or other readers of the connection would
      // block. After a signal the loop works out the time left anew, so interruptions don't
      // lengthen the wait.
      wl_display_cancel_read(display);
      if (ready < 0 && errno == EINTR) continue;
      return false;
    }
    if (wl_display_read_events(display) < 0) return false;
    if (wl_display_dispatch_queue_pending(display, queue) < 0) return false;
  }
  return true;
}

}  // namespace

std::string request_activation_token(GdkDisplay* display, std::chrono::milliseconds wait) {
  if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return {};
  return request_activation_token(gdk_wayland_display_get_wl_display(display), wait);
}

std::string request_activation_token(wl_display* connection, std::chrono::milliseconds wait) {
  // Shared by both waits: of 500 ms, a listing that takes 200 leaves 300 for the token.
  const Clock::time_point deadline = Clock::now() + wait;
  wl_event_queue* queue = wl_display_create_queue(connection);
  // Objects made through the wrapper start out on the private queue, so none of their events can
  // slip into the default one.
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(connection));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);

  Pending pending;
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_registry_add_listener(registry, &registry_listener, &pending);
  wl_callback* listed = wl_display_sync(wrapper);
  wl_callback_add_listener(listed, &listed_listener, &pending);
  xdg_activation_token_v1* token = nullptr;
  if (dispatch_until(connection, queue, pending.listed, deadline) && pending.activation) {
    token = xdg_activation_v1_get_activation_token(pending.activation);
    xdg_activation_token_v1_add_listener(token, &token_listener, &pending);
    xdg_activation_token_v1_commit(token);
    if (!dispatch_until(connection, queue, pending.answered, deadline)) pending.token.clear();
  }

  // All proxies go before their queue, and before pending, which their listeners point to, leaves
  // scope.
  if (token) xdg_activation_token_v1_destroy(token);
  if (pending.activation) xdg_activation_v1_destroy(pending.activation);
  wl_callback_destroy(listed);
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapper);
  wl_display_flush(connection);
  wl_event_queue_destroy(queue);
  return pending.token;
}

}  // namespace zelko::platform::gtk
