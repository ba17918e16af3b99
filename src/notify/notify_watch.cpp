#include "notify/notify_watch.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "api/native_api.hpp"
#include "core/app.hpp"
#include "notify/feed.hpp"
#include "notify/notifications.hpp"
#include "windows/badge.hpp"

namespace zelko {
namespace {

constexpr std::string_view kFeedPath = "/api/zelko/notifications/feed";
constexpr std::string_view kChoicesPath = "/api/zelko/notifications";

// The body of a successful GET on the session's client; none for any failure.
std::optional<std::string> fetch(const App& app, const api::NativeApiState& api,
                                 std::string_view path) {
  const auto endpoints = api::api_endpoints(app.services.config);
  auto url = api::native_api_url(path, endpoints);
  if (!url) return std::nullopt;
  auto headers = api::native_api_headers({}, endpoints);
  if (!headers) return std::nullopt;
  headers->emplace_back("x-zelko-device", api.device_id);
  auto response = api.client->send(
      {.method = "GET", .url = std::string(url->href()), .headers = std::move(*headers), .body = {}},
      api::kMaxResponseBody);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return std::move(response->body);
}

}  // namespace


void watch_loop(NotifyWatch& watch, const std::function<void()>& poll,
                const std::function<bool()>& wait_one) {
  for (;;) {
    poll();
    for (int step = 0; step < kMaxWaitSteps; ++step) {
      if (!wait_one()) return;
      if (watch.take_look_now()) break;
    }
  }
}

void poll_once(App& app) {
  api::NativeApiState& api = *app.state.native_api;
  NotifyWatch& watch = *app.state.notify_watch;
  if (!api.jar->has_session()) {
    watch.reset();
    (void)set_unread_badge(app, std::nullopt);
    return;
  }
  const std::uint64_t generation = watch.generation();

  const auto feed_body = fetch(app, api, kFeedPath);
  if (!feed_body) return;
  const auto feed = read_feed(*feed_body);
  if (!feed) return;
  const auto choices_body = fetch(app, api, kChoicesPath);
  if (!choices_body) return;
  const auto pushed = read_pushed_kinds(*choices_body);
  if (!pushed) return;

  FeedIds ids;
  for (const auto& item : *feed) ids.insert(item.id);
  const auto recorded = watch.record(generation, std::move(ids));
  if (!recorded.current || !recorded.previous) return;  // stale, or only recording
  const FeedIds& old = *recorded.previous;

  if (std::ranges::any_of(*feed, [&](const FeedItem& item) { return !old.contains(item.id); }))
    (void)app.platform.host.emit_all("native-notifications-refreshed", "null");

  std::size_t raised = 0;
  for (const auto& item : *feed) {
    if (watch.generation() != generation || !api.jar->has_session()) return;
    if (item.seen || old.contains(item.id) || !item.lock_screen || !pushed->contains(item.event))
      continue;
    // A burst would flood the desktop, whose bus refuses most of it: the rest waits for the
    // next polls, the feed's newest first.
    if (raised == kMaxRaisedPerPoll) {
      watch.retry(item.id, generation);
      continue;
    }
    std::optional<std::string> path;
    if (item.href) path = path_of_notification(*item.href);
    if (raise(app, item.lock_screen->title, item.lock_screen->body, path, item.id, generation))
      ++raised;
    else
      watch.retry(item.id, generation);
  }
}

void start_notify_watcher(App& app) {
  if (app.state.notify_watcher) return;
  app.state.notify_watcher =
      std::make_unique<NotifyWatcher>([&app] { poll_once(app); }, *app.state.notify_watch);
}

NotifyWatcher::NotifyWatcher(std::function<void()> poll, NotifyWatch& watch)
    : thread_([this, poll = std::move(poll), &watch](std::stop_token stop) {
        const auto wait_one = [this, &stop] {
          std::unique_lock lock(mutex_);
          return !wake_.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; }) &&
                 !stop.stop_requested();
        };
        watch_loop(watch, [&] { if (!stop.stop_requested()) poll(); }, wait_one);
      }) {}

NotifyWatcher::~NotifyWatcher() { stop(); }

void NotifyWatcher::stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zelko
