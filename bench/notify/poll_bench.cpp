// Memory of the notification watcher over many polls: 1,000 polls of a 500-item feed, five
// items replaced at each poll (so each poll records, refreshes and raises), through the real
// poll with an in-process API that answers at once. Prints the resident memory after 100
// polls and after 1,000; a watcher that keeps anything per poll shows as growth between them.
//
//   build/bench/notify/notify_poll_bench [polls]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "api/native_api.hpp"
#include "fakes/notify_app.hpp"

namespace {

using namespace zelko;

constexpr int kItems = 500;
constexpr int kReplacedPerPoll = 5;

// The resident set of this process, in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Answers the feed and the choices by path, as the service would, without a network.
class FeedService final : public platform::HttpClient {
 public:
  explicit FeedService(const int& poll) : poll_(poll) {}
  std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest& r,
                                                                  std::size_t) override {
    if (r.url.ends_with("/notifications/feed")) return platform::HttpResponse{200, {}, feed()};
    return platform::HttpResponse{200, {}, R"([{"key":"mention","push":true}])"};
  }

 private:
  std::string feed() const {
    nlohmann::json items = nlohmann::json::array();
    const int first = poll_ * kReplacedPerPoll;
    for (int i = first; i < first + kItems; ++i) {
      const auto id = "item-" + std::to_string(i);
      items.push_back({{"id", id},
                       {"event", "mention"},
                       {"href", "https://app.example/rooms/" + std::to_string(i) + "?m=1#x"},
                       {"seenAt", nullptr},
                       {"onALockScreen",
                        {{"title", "New message in room " + std::to_string(i)},
                         {"body", "Someone wrote something worth a notification, " + id}}}});
    }
    return nlohmann::json{{"items", items}, {"unreadCount", kItems}}.dump();
  }
  const int& poll_;
};

}  // namespace

int main(int argc, char** argv) {
  const int polls = argc > 1 ? std::atoi(argv[1]) : 1000;
  int poll = 0;
  testing::NotifyApp n;
  n.t.app.platform.make_http_client = [&poll](platform::HttpClientSettings)
      -> std::expected<std::unique_ptr<platform::HttpClient>, std::string> {
    return std::make_unique<FeedService>(poll);
  };
  auto clients = api::build_api_clients(n.t.app);
  if (!clients) return std::fprintf(stderr, "%s\n", clients.error().c_str()), 1;
  n.t.app.state.native_api =
      std::make_unique<api::NativeApiState>("device-0123456789", std::move(*clients));
  n.sign_in();

  long at_100 = -1;
  std::size_t raised = 0;
  for (poll = 0; poll < polls; ++poll) {
    poll_once(n.t.app);
    n.t.host.run_posted();
    // What the fakes record is the bench's, not the watcher's: dropped at every poll.
    raised += n.t.notifier.shown.size();
    n.t.notifier.shown.clear();
    n.t.host.events.clear();
    if (poll + 1 == 100) at_100 = resident_kib();
  }
  std::printf("polls of a %d-item feed: %d, notifications raised: %zu\n", kItems, polls, raised);
  std::printf("resident memory after 100 polls: %ld KiB\n", at_100);
  std::printf("resident memory after %d polls: %ld KiB (%+ld KiB)\n", polls, resident_kib(),
              resident_kib() - at_100);
  return 0;
}
