#pragma once
// The web-view host: native windows with web views showing the embedded pages, events to
// pages, and the main loop. The logic talks to windows only through this interface; the
// GTK/WebKitGTK backend is in platform/linux, a recording fake in tests/fakes.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.hpp"

namespace zelko::platform {

enum class NavigationDecision { Allow, Refuse };

// Overlay: the page draws under a transparent title bar and keeps the window controls.
enum class TitleBar { Visible, Overlay };

struct WindowOptions {
  std::string label;
  std::string page;  // embedded page with optional query, e.g. "index.html?desktop-settings=open"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = false;
  bool centered = false;
  bool resizable = true;
  // Every window the host makes has these three window controls; the settings record what
  // the build configuration asks for.
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool decorations = true;
  TitleBar title_bar = TitleBar::Visible;
  // Asked for every navigation of the window (top level and frames); unset allows all.
  std::function<NavigationDecision(std::string_view url)> navigation_policy;
  // Asked for every request to open a new window; no window is ever created for it.
  std::function<void(std::string_view url)> new_window_policy;
};

// Geometry and state a window can record and have put back (the window-state store).
struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool has_position = false;
  bool maximized = false;
  // False where the platform cannot tell the user's maximize from a compositor's tiling;
  // the store then keeps the maximized state recorded before.
  bool maximized_known = true;
  bool visible = false;
  bool decorated = true;
  bool fullscreen = false;
};

enum class StateFlags : unsigned {
  None = 0,
  Size = 1,
  Position = 2,
  Maximized = 4,
  Visible = 8,
  Decorations = 16,
  Fullscreen = 32,
  All = 63,
};
constexpr StateFlags operator|(StateFlags a, StateFlags b) {
  return StateFlags(unsigned(a) | unsigned(b));
}
constexpr bool has_flag(StateFlags set, StateFlags flag) {
  return (unsigned(set) & unsigned(flag)) != 0;
}

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual bool is_visible() const = 0;
  // Web view zoom as a factor of normal size (1.0 = 100 %).
  virtual Status set_zoom(double factor) = 0;
  // Loads the page the web view shows again.
  virtual Status reload() = 0;
  // Starts loading a hidden window's page now rather than when the window is first shown,
  // so it loads while other work goes on. Does nothing once the page has started loading.
  virtual Status start_loading() = 0;
  virtual Status set_title(const std::string& title) = 0;
  // Starts moving the window with the pointer, as a drag on a title bar would.
  virtual Status start_dragging() = 0;
  // The address of the page the window shows now ("" before the first load).
  virtual std::string page_url() const = 0;
  virtual WindowState state() const = 0;
  // Puts back the parts of a recorded state that `flags` names.
  virtual void apply_state(const WindowState& state, StateFlags flags) = 0;
};

enum class WindowEvent {
  Focused,
  CloseRequested,
  Destroyed,
  // The web process behind the window's page ended again soon after the page was reloaded
  // for the same reason. The host leaves the page empty and loads it again the next time
  // the window is shown.
  PageFailed,
  Other,
};

// A page's call through the bridge, as the host received it.
struct PageCall {
  std::string window_label;
  std::string page_url;  // the calling window's top document
  std::string message;   // JSON text as the page sent it
  // Any thread, exactly once: the JSON text the page's promise settles with.
  std::function<void(std::string reply_json)> reply;
  // Large strings the page sent beside `message`, each placed where its "side" paths say.
  std::vector<std::string> side;
  // When set, may be called instead of `reply` (still exactly once in all) with a text whose
  // "side" paths say where each of the large strings beside it goes.
  std::function<void(std::string reply_json, std::vector<std::string> side)> reply_beside;
};
// At most this many strings travel beside one message.
inline constexpr std::size_t kMaxPageCallSide = 8;
enum class CloseDecision { Proceed, Prevent };

// Events of the main loop that are not tied to one window.
enum class RunEvent { Ready, Reopen, ExitRequested, Exit };

// What the application answers to the host's events; the host calls each on the main thread.
struct HostHandlers {
  std::function<CloseDecision(Window&, WindowEvent)> window_event;
  std::function<void(RunEvent)> run_event;
  std::function<void(PageCall)> page_call;
  // Whether the window's page, as it is now, may receive events.
  std::function<bool(Window&)> may_listen;
  // The window a WebDriver session drives (created when needed), or null.
  std::function<std::shared_ptr<Window>()> automation_window;
};

class Host {
 public:
  virtual ~Host() = default;

  // Main thread only.
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowOptions& options) = 0;
  virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  virtual void exit(int status) = 0;
  // The desktop's activation token of a launch this instance now serves ("" for none): the
  // next window given focus presents itself with it, so the desktop lets it come forward.
  // Used once.
  virtual void set_activation_token(std::string token) = 0;

  // Any thread.
  virtual bool has_window(std::string_view label) = 0;
  // Any thread. Events are delivered on the main thread in the order each thread sent them.
  virtual Status emit_all(std::string_view event, std::string payload_json) = 0;
  virtual void post_to_main(std::function<void()> task) = 0;
};

// The host as the composition root sees it: it also takes the handlers and owns the main
// loop.
class RunnableHost : public Host {
 public:
  // Before `run`.
  virtual void set_handlers(HostHandlers handlers) = 0;
  // Runs the main loop; `on_ready` runs once it is ready. Returns the exit status.
  virtual int run(std::function<void()> on_ready) = 0;
};

}  // namespace zelko::platform
