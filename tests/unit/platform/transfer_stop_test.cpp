// Quitting ends the transfers in flight: a call or a download waiting on a service that
// never answers ends at once instead of after its time limit (a download has none once
// connected), so the ending process lets go of its single-instance claim.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/download.hpp"
#include "platform/http.hpp"
#include "support/loopback_listener.hpp"

namespace zelko::platform {
namespace {

using namespace std::chrono_literals;

// A service that never answers: the kernel completes each connection, nobody reads it.
class HungService {
 public:
  HungService() {
    listener_ = testing::listen_on_loopback(4, port_);
    if (listener_ < 0) throw std::runtime_error("cannot listen on loopback");
  }
  ~HungService() { ::close(listener_); }

  std::string url(std::string_view scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/x";
  }
  // True once a client's connection waits in the queue (bounded).
  bool connected() const {
    pollfd waiting{listener_, POLLIN, 0};
    return ::poll(&waiting, 1, 10'000) == 1;
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

struct Case {
  const char* name;
  // Starts a transfer to the hung service; the text is its failure, empty on success.
  std::function<std::string(const TransferStop&, const HungService&)> transfer;
};

const Case kCases[] = {
    {"an API call",
     [](const TransferStop& stop, const HungService& service) {
       // Its limit is long enough that only the stop can end it within the test's wait.
       auto client = make_http_client(
           {.user_agent = "test", .total_limit = 15s, .cookies = {}, .stop = stop});
       if (!client) return client.error();
       auto r = (*client)->send({.method = "GET", .url = service.url("http"), .headers = {},
                                 .body = {}},
                                1024);
       if (r) return std::string();
       EXPECT_EQ(r.error().failure, HttpFailure::Send);
       return r.error().text;
     }},
    {"a download",
     [](const TransferStop& stop, const HungService& service) {
       // Stuck in the TLS handshake, which only its 30-second connect limit would end.
       auto downloader = make_downloader({.user_agent = "test", .extra_ca_file = {}, .stop = stop});
       if (!downloader) return downloader.error();
       auto r = (*downloader)->get(service.url("https"), 1024,
                                   [](std::string_view, std::optional<std::uint64_t>)
                                       -> std::expected<void, std::string> { return {}; });
       return r ? std::string() : r.error();
     }},
};

TEST(TransferStop, EndsATransferInFlightAndRefusesLaterOnes) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HungService service;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto running = std::async(std::launch::async, [&] { return c.transfer(stop, service); });
    ASSERT_TRUE(service.connected());
    ASSERT_EQ(running.wait_for(100ms), std::future_status::timeout) << "the service is hung";
    *stop = true;
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready) << "ended by the stop";
    EXPECT_FALSE(running.get().empty());
    EXPECT_NE(c.transfer(stop, service).find("the application is ending"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelko::platform
