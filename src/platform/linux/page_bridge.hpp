#pragma once
// The page bridge on WebKitGTK: the scripts that give a page window.zelko, and a window's
// side of it: the content manager that injects them, the handler that takes the page's
// calls in an isolated world and answers each once, and the events that wait for the
// page's first load before they are delivered.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.hpp"
#include "platform/pending_events.hpp"

namespace zelko::platform::gtk {

class GtkHost;

// The isolated script world that holds the bridge's message handler; pages cannot reach it.
inline constexpr const char* kBridgeWorld = "zelko-bridge";
inline constexpr const char* kBridgeHandler = "zelko";

// Run at document start in every page's own world: window.zelko.invoke and
// window.zelko.listen, and the hook through which the host delivers events.
std::string_view page_bridge_script();

// Run at document start in the bridge world of top frames of the allowed origins: carries
// calls from the page to the handler and replies back, as JSON texts in DOM events.
std::string_view bridge_relay_script();

// A page's string as UTF-8, with `room` spare bytes reserved after it; nothing when it holds
// an unpaired surrogate, at which the conversion would silently cut the text short.
std::optional<std::string> page_string_bytes(JSCValue* value, std::size_t room);

// The value of a payload's JSON text when that text is a string without escapes (its bytes
// between the quotes), which the page can take as it is instead of parsing it.
std::optional<std::string_view> unescaped_json_string(std::string_view json);

// An event's payload for every window of the application: the delivery's arguments are
// written around its JSON text once, in the text's own buffer, and shared by the windows.
class EventPayload {
 public:
  explicit EventPayload(std::string json);
  EventPayload(const EventPayload&) = delete;
  EventPayload& operator=(const EventPayload&) = delete;
  ~EventPayload();

  // The JSON text (a copy), for a page that is still loading.
  std::string json() const;
  // A string payload goes to the page as that string, which every listener may share.
  bool is_string() const { return string_value_; }
  // The arguments of the page's delivery hook, held by this payload (WebKit takes a
  // reference of its own where it keeps them).
  GVariant* arguments(std::string_view event);

 private:
  std::string json_;     // until the arguments hold it
  std::string_view text_;  // what the page is given, in json_ or in the arguments
  bool string_value_ = false;
  GVariant* arguments_ = nullptr;
};

// Events that wait for a page's first load: the shell's reason is always kept, of the rest
// only the newest few (a hidden page may never load).
inline constexpr std::size_t kPendingEventLimit = 16;

// One window's bridge. Main thread only; lives as long as its window.
class PageBridge {
 public:
  PageBridge(GtkHost& host, Window& window) : host_(host), window_(window) {}
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // A new content manager (the caller owns the reference) with the page script, the relay
  // for the host's bridge origins and the handler; calls arriving through it name this
  // bridge's window.
  WebKitUserContentManager* create_content_manager();

  // Events for a page that has not finished its first load wait for it, so a window shown
  // together with an event (the shell and its error) does not miss the event.
  void deliver(WebKitWebView* view, const std::string& event, EventPayload& payload);
  // The window started loading its page (before it, only the kept events wait).
  void load_started() {
    if (page_ == Page::NotStarted) page_ = Page::Loading;
  }
  // The page finished loading: the waiting events go to it, the first time only.
  void page_loaded(WebKitWebView* view);
  // The page is gone (reloaded, or its process ended): events wait for the next load.
  void page_lost() { page_ = Page::Loading; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self) noexcept;

  GtkHost& host_;
  Window& window_;
  enum class Page { NotStarted, Loading, Loaded };
  Page page_ = Page::NotStarted;
  PendingEvents queued_{{"native-shell-error"}, kPendingEventLimit};
};

}  // namespace zelko::platform::gtk
