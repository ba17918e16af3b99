#pragma once
// An application with the notification state set up, a scripted API and a session to sign
// in and out of.
#include <stdexcept>
#include <string>
#include <vector>

#include "api/native_api.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/test_app.hpp"
#include "links/passkey_handoff.hpp"
#include "notify/notifications.hpp"
#include "notify/notify_watch.hpp"
#include "pages/pending_navigation.hpp"
#include "windows/product_window.hpp"

namespace zelko::testing {

struct NotifyApp {
  NotifyApp() {
    t.app.platform.make_http_client = http.factory();
    auto clients = api::build_api_clients(t.app);
    if (!clients) throw std::runtime_error(clients.error());
    t.app.state.native_api =
        std::make_unique<api::NativeApiState>("device-0123456789", std::move(*clients));
    t.app.state.notify_watch = std::make_unique<NotifyWatch>();
    t.app.state.pending_navigation = std::make_unique<PendingNavigation>();
    t.app.state.handoff = std::make_unique<HandoffState>();
    connect_notifications(t.app);
  }

  void sign_in() {
    const auto url = api::native_api_url("/api/zelko/me", api::api_endpoints(t.config));
    const std::vector<std::string> cookies{"zelko_session=s1; Path=/; Max-Age=3600"};
    jar().set_cookies(cookies, *url);
  }
  void sign_out() {
    jar().remove_all();
    watch().reset();  // as the end of a session does
  }
  SessionJar& jar() { return *t.app.state.native_api->jar; }
  NotifyWatch& watch() { return *t.app.state.notify_watch; }

  std::vector<std::string> shown_ids() const {
    std::vector<std::string> ids;
    for (const auto& n : t.notifier.shown) ids.push_back(n.item_id);
    return ids;
  }
  std::vector<std::string> intents() const {
    std::vector<std::string> out;
    for (const auto& e : t.host.events_named("native-intent")) out.push_back(e.payload);
    return out;
  }

  // Declared before the application, so the clients never outlive their script.
  FakeHttp http;
  TestApp t;
};

}  // namespace zelko::testing
