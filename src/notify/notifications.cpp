#include "notify/notifications.hpp"

#include <utility>

#include "api/native_api.hpp"
#include "core/app.hpp"
#include "notify/feed.hpp"
#include "notify/notify_watch.hpp"
#include "pages/pending_navigation.hpp"
#include "util/log.hpp"
#include "windows/product_window.hpp"

namespace zelko {
namespace {

constexpr std::string_view kTestTitle = "Zelko notification test";
constexpr std::string_view kTestBody =
    "Select this notification to return to Messages. No workspace information is included.";
constexpr std::string_view kTestPath = "/messages";
constexpr std::string_view kTestId = "local-notification-test";

// The notification still belongs to the session signed in now.
bool is_current(const App& app, std::uint64_t generation) {
  return app.state.notify_watch->generation() == generation && app.state.native_api &&
         app.state.native_api->jar->has_session();
}

void open_clicked(App& app, const std::string& path, std::uint64_t generation,
                  std::string activation_token) {
  if (!is_current(app, generation)) return;
  if (!activation_token.empty()) app.platform.host.set_activation_token(std::move(activation_token));
  if (auto window = show_product_window(app, SettingsView::Closed); !window) {
    log::warn("could not bring the window forward for a notification: " + window.error());
    return;
  }
  dispatch_intent(app, intent::Open{path});
}

void show_now(App& app, platform::Notification notification) {
  const std::string id = notification.item_id;
  const std::string path = notification.path;
  const std::uint64_t generation = notification.generation;
  if (!response(app, id, path, generation, ResponseKind::MayShow)) return;
  app.platform.notifier.show(
      std::move(notification),
      [&app, id, path, generation] {
        return response(app, id, path, generation, ResponseKind::MayShow);
      },
      [&app, id, path, generation](platform::NotificationOutcome outcome) {
        if (outcome == platform::NotificationOutcome::Refused)
          (void)response(app, id, path, generation, ResponseKind::NotAccepted);
      });
}

}  // namespace

void connect_notifications(App& app) {
  if (!app.state.notify_watch || !app.state.notify_watch->connect()) return;
  app.platform.notifier.on_activated(
      [&app](const platform::Notification& notification, const std::string& activation_token) {
        (void)response(app, notification.item_id, notification.path, notification.generation,
                       ResponseKind::Clicked, activation_token);
      });
}

bool raise(App& app, std::string_view title, std::optional<std::string_view> body,
           std::optional<std::string_view> path, std::string_view id, std::uint64_t generation) {
  if (!app.state.notify_watch || !app.state.notify_watch->connected()) return false;
  platform::Notification notification{
      .title = std::string(title),
      .body = std::string(body.value_or("")),
      .item_id = std::string(id),
      .path = std::string(path.value_or(kDefaultNotificationPath)),
      .generation = generation,
  };
  // The desktop's protocol carries texts that end at a NUL: one inside would cut them short.
  for (const std::string* text :
       {&notification.title, &notification.body, &notification.path, &notification.item_id})
    if (text->find('\0') != std::string::npos) return false;
  app.platform.host.post_to_main([&app, notification = std::move(notification)]() mutable {
    show_now(app, std::move(notification));
  });
  return true;
}

bool response(App& app, std::string_view id, std::string_view path, std::uint64_t generation,
              ResponseKind kind, std::string activation_token) {
  if (!app.state.notify_watch || !app.state.notify_watch->connected()) return false;
  if (kind == ResponseKind::NotAccepted) {
    app.state.notify_watch->retry(id, generation);
    log::warn("the desktop did not accept a desktop notification", kNotificationsLogTarget);
    return false;
  }
  if (!is_current(app, generation)) return false;
  if (kind == ResponseKind::Clicked) {
    if (auto target = path_of_notification(path)) {
      app.platform.host.post_to_main(
          [&app, target = std::move(*target), generation,
           activation_token = std::move(activation_token)]() mutable {
            open_clicked(app, target, generation, std::move(activation_token));
          });
    }
  }
  return true;
}

void raise_test_notification(App& app) {
  if (!app.state.notify_watch) return;
  (void)raise(app, kTestTitle, kTestBody, kTestPath, kTestId,
              app.state.notify_watch->generation());
}

}  // namespace zelko
