#include "fakes/fake_host.hpp"

#include <utility>

namespace zelko::testing {

FakeWindow::FakeWindow(platform::WindowOptions options) : options_(std::move(options)) {
  page_url_ = "zelko-asset://localhost/" + options_.page;
  state_.width = options_.width;
  state_.height = options_.height;
  state_.decorated = options_.decorations;
  visible_ = options_.visible;
}

platform::Status FakeWindow::show() {
  calls.push_back("show");
  if (!fail_show.empty()) return std::unexpected(fail_show);
  visible_ = state_.visible = true;
  return {};
}

platform::Status FakeWindow::hide() {
  calls.push_back("hide");
  if (!fail_hide.empty()) return std::unexpected(fail_hide);
  visible_ = state_.visible = false;
  return {};
}

platform::Status FakeWindow::set_focus() {
  calls.push_back("focus");
  const std::string token = take_activation_token ? take_activation_token() : std::string();
  if (!fail_focus.empty()) return std::unexpected(fail_focus);
  focused_ = true;
  if (!token.empty()) activation_tokens.push_back(token);
  return {};
}

platform::Status FakeWindow::set_title(const std::string& title) {
  calls.push_back("set_title");
  options_.title = title;
  return {};
}

platform::Status FakeWindow::start_dragging() {
  calls.push_back("start_dragging");
  return {};
}

platform::Status FakeWindow::set_zoom(double factor) {
  calls.push_back("zoom");
  if (!fail_zoom.empty()) return std::unexpected(fail_zoom);
  zoom_ = factor;
  return {};
}

platform::Status FakeWindow::reload() {
  calls.push_back("reload");
  if (!fail_reload.empty()) return std::unexpected(fail_reload);
  return {};
}

platform::Status FakeWindow::start_loading() {
  calls.push_back("load");
  return {};
}

void FakeWindow::apply_state(const platform::WindowState& s, platform::StateFlags flags) {
  using platform::StateFlags;
  calls.push_back("apply_state");
  if (has_flag(flags, StateFlags::Size)) {
    state_.width = s.width;
    state_.height = s.height;
  }
  if (has_flag(flags, StateFlags::Position)) {
    state_.x = s.x;
    state_.y = s.y;
    state_.has_position = s.has_position;
  }
  if (has_flag(flags, StateFlags::Maximized)) state_.maximized = s.maximized;
  if (has_flag(flags, StateFlags::Visible)) visible_ = state_.visible = s.visible;
  if (has_flag(flags, StateFlags::Decorations)) state_.decorated = s.decorated;
  if (has_flag(flags, StateFlags::Fullscreen)) state_.fullscreen = s.fullscreen;
}

std::expected<std::shared_ptr<platform::Window>, std::string> FakeHost::create_window(
    const platform::WindowOptions& options) {
  log.push_back("create:" + options.label + ":" + options.page);
  if (!fail_create.empty()) return std::unexpected(std::exchange(fail_create, {}));
  auto w = std::make_shared<FakeWindow>(options);
  w->fail_zoom = fail_zoom;
  w->take_activation_token = [this] { return std::exchange(activation_token, {}); };
  windows_[options.label] = w;
  return w;
}

std::shared_ptr<platform::Window> FakeHost::find_window(std::string_view label) {
  return window(label);
}

std::shared_ptr<FakeWindow> FakeHost::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<platform::Window>> FakeHost::windows() {
  std::vector<std::shared_ptr<platform::Window>> out;
  for (auto& [_, w] : windows_) out.push_back(w);
  return out;
}

void FakeHost::destroy(std::string_view label) {
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

platform::Status FakeHost::emit_all(std::string_view event, std::string payload_json) {
  std::lock_guard lock(posted_mutex_);
  events.push_back({std::string(event), std::move(payload_json)});
  return {};
}

void FakeHost::post_to_main(std::function<void()> task) {
  std::lock_guard lock(posted_mutex_);
  posted_.push_back(std::move(task));
}

void FakeHost::run_posted() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(posted_mutex_);
      if (posted_.empty()) return;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
  }
}

std::vector<SentEvent> FakeHost::events_named(std::string_view name) const {
  std::vector<SentEvent> out;
  for (const auto& e : events)
    if (e.name == name) out.push_back(e);
  return out;
}

}  // namespace zelko::testing
