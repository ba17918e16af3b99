#pragma once
// The web-view host on GTK 3 and WebKitGTK: windows with web views, the embedded pages on a
// custom secure scheme with the content security policy header, events into pages, and
// the main loop.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/dirs.hpp"
#include "platform/host.hpp"
#include "platform/services.hpp"

namespace zelko::platform::gtk {

class GtkHostWindow;
class IconImages;

class GtkHost final : public RunnableHost {
 public:
  // Initialises GTK and the web context. Fails without a display. WebDriver may drive the
  // windows only in a build with automation and when the arguments hold "--automation".
  // The windows' icons come from `icon` (the build's icon decoded; null: none), set once
  // the first page has started loading, or before the first window is shown, or once the
  // ready step has run, whichever comes first.
  static std::expected<std::unique_ptr<GtkHost>, std::string> create(
      BackendSettings settings, const AppDirs& dirs, const std::vector<std::string>& args,
      std::shared_ptr<IconImages> icon);
  ~GtkHost() override;

  void set_handlers(HostHandlers handlers) override { handlers_ = std::move(handlers); }
  int run(std::function<void()> on_ready) override;

  std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowOptions& options) override;
  std::shared_ptr<Window> find_window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  void exit(int status) override;
  void set_activation_token(std::string token) override;
  // Main thread: the token for the window being presented now, or "".
  std::string take_activation_token();
  bool has_window(std::string_view label) override;
  bool automation() const { return automation_; }
  std::shared_ptr<Window> automation_window();
  Status emit_all(std::string_view event, std::string payload_json) override;
  void post_to_main(std::function<void()> task) override;

  // Called by windows as their native counterpart reports events.
  CloseDecision window_event(Window& window, WindowEvent event);
  void page_call(PageCall call);
  bool may_listen(Window& window);
  void forget_window(const std::string& label);

  const BackendSettings& config() const { return config_; }
  // URL patterns of the pages that get the bridge (the embedded pages, the web-app origin).
  const std::vector<std::string>& bridge_origins() const { return bridge_origins_; }
  const std::string& csp_header() const { return config_.csp_header; }
  // Main thread. Called with every window once it is built, before it is first shown: the
  // menu bar adds itself there.
  void on_window_built(std::function<void(GtkHostWindow&)> hook) {
    window_built_ = std::move(hook);
  }
  void window_built(GtkHostWindow& window) {
    if (window_built_) window_built_(window);
  }
  // Main thread: what start-up leaves until the first page is loading (its web process then
  // starts meanwhile); before any window is shown. Only the first call does anything.
  void finish_start_up();

 private:
  explicit GtkHost(BackendSettings settings);
  void deliver(const std::string& event, std::string payload_json);

  const BackendSettings config_;
  std::vector<std::string> bridge_origins_;
  HostHandlers handlers_;
  std::function<void(GtkHostWindow&)> window_built_;
  struct Native;
  std::unique_ptr<Native> native_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;  // main thread
  std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;  // mirror of windows_ for other threads
  int exit_status_ = 0;
  bool automation_ = false;
};

}  // namespace zelko::platform::gtk
