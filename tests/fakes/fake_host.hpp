#pragma once
// A web-view host that records what the logic does to windows and which events it sends.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host.hpp"

namespace zelko::testing {

class FakeWindow : public platform::Window {
 public:
  explicit FakeWindow(platform::WindowOptions options);

  const std::string& label() const override { return options_.label; }
  platform::Status show() override;
  platform::Status hide() override;
  platform::Status set_focus() override;
  bool is_visible() const override { return visible_; }
  platform::Status set_zoom(double factor) override;
  platform::Status reload() override;
  platform::Status start_loading() override;
  platform::Status set_title(const std::string& title) override;
  platform::Status start_dragging() override;
  std::string page_url() const override { return page_url_; }
  platform::WindowState state() const override { return state_; }
  void apply_state(const platform::WindowState& state, platform::StateFlags flags) override;

  const platform::WindowOptions& options() const { return options_; }
  platform::WindowState& mutable_state() { return state_; }
  double zoom() const { return zoom_; }
  const std::string& title() const { return options_.title; }
  void set_page_url(std::string url) { page_url_ = std::move(url); }
  bool focused() const { return focused_; }
  // What GTK does to a window before its destroy signal: hidden, and no position known.
  void unrealize() {
    visible_ = state_.visible = false;
    state_.x = state_.y = 0;
    state_.has_position = false;
  }

  // Failures to inject, as the host would report them.
  std::string fail_show;
  std::string fail_focus;
  std::string fail_hide;
  std::string fail_zoom;
  std::string fail_reload;
  // "show", "hide", "focus", "zoom", "reload", "load", "apply_state"
  std::vector<std::string> calls;
  std::vector<std::string> activation_tokens;  // each focus that came with one
  std::function<std::string()> take_activation_token;  // set by the host

 private:
  platform::WindowOptions options_;
  platform::WindowState state_;
  bool visible_ = false;
  bool focused_ = false;
  double zoom_ = 1.0;
  std::string page_url_;
};

struct SentEvent {
  std::string name;
  std::string payload;
};

class FakeHost : public platform::Host {
 public:
  std::expected<std::shared_ptr<platform::Window>, std::string> create_window(
      const platform::WindowOptions& options) override;
  std::shared_ptr<platform::Window> find_window(std::string_view label) override;
  std::vector<std::shared_ptr<platform::Window>> windows() override;
  void exit(int status) override { exit_status = status; }
  void set_activation_token(std::string token) override { activation_token = std::move(token); }
  bool has_window(std::string_view label) override { return windows_.contains(label); }
  platform::Status emit_all(std::string_view event, std::string payload_json) override;
  void post_to_main(std::function<void()> task) override;

  std::shared_ptr<FakeWindow> window(std::string_view label);
  void destroy(std::string_view label);
  // Runs what other threads posted to the main thread.
  void run_posted();
  std::vector<SentEvent> events_named(std::string_view name) const;

  std::string fail_create;  // next create_window fails with this text
  std::string fail_zoom;    // windows created from now on fail to zoom with this text
  int exit_status = -1;
  std::string activation_token;  // for the next window focused
  std::vector<SentEvent> events;
  std::vector<std::string> log;  // "create:<label>:<page>"

 private:
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace zelko::testing
