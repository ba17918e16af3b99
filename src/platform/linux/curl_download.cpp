// Downloads on libcurl: one easy handle per transfer, HTTPS only, the caller's callback fed
// from libcurl's write callback.
#include <curl/curl.h>

#include <memory>

#include "platform/download.hpp"
#include "platform/linux/curl_library.hpp"

namespace zelko::platform {
namespace {

// Connecting may take this long; once connected, a transfer slower than kStallBytes per
// second for kStallSeconds is a stalled one. There is no limit on the whole transfer: a
// large release on a slow link must still arrive.
constexpr long kConnectSeconds = 30;
constexpr long kStallBytes = 100;
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 5;

struct HandleDeleter {
  void operator()(CURL* h) const noexcept { curl().easy_cleanup(h); }
};

struct Transfer {
  CURL* handle = nullptr;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  const DownloadChunk* on_chunk = nullptr;
  std::string failure;  // why the write callback stopped the transfer

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    long status = 0;
    curl().easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      t->failure = "the update service answered with status " + std::to_string(status);
      return 0;
    }
    t->received += length;
    if (t->received > t->max_bytes) {
      t->failure = "more than " + std::to_string(t->max_bytes) + " bytes arrived";
      return 0;
    }
    curl_off_t announced = -1;
    curl().easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> total;
    if (announced >= 0) total = static_cast<std::uint64_t>(announced);
    try {
      if (auto r = (*t->on_chunk)(std::string_view(data, length), total); !r) {
        t->failure = r.error();
        return 0;
      }
    } catch (...) {
      t->failure = "the download could not be kept";
      return 0;
    }
    return length;
  }
};

class CurlDownloader final : public Downloader {
 public:
  explicit CurlDownloader(DownloadSettings settings) : settings_(std::move(settings)) {}

  std::expected<void, std::string> get(const std::string& url, std::uint64_t max_bytes,
                                       const DownloadChunk& on_chunk) override {
    if (stopped(settings_.stop)) return std::unexpected("the application is ending");
    std::unique_ptr<CURL, HandleDeleter> handle(curl().easy_init());
    if (!handle) return std::unexpected("the download could not be set up");
    CURL* h = handle.get();
    Transfer transfer{
        .handle = h, .max_bytes = max_bytes, .received = 0, .on_chunk = &on_chunk, .failure = {}};
    char error[CURL_ERROR_SIZE] = {};
    curl().easy_setopt(h, CURLOPT_URL, url.c_str());
    curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kStallBytes);
    curl().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl().easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    // Archives are already compressed; asking for no encoding keeps the counted bytes the
    // bytes of the file.
    curl().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
    if (!settings_.extra_ca_file.empty()) {
      // Both the extra file and the system's folder of trusted certificates are consulted.
      curl().easy_setopt(h, CURLOPT_CAINFO, settings_.extra_ca_file.c_str());
      curl().easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    curl().easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl().easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl().easy_setopt(h, CURLOPT_FAILONERROR, 0L);
    end_on(h, settings_.stop);

    const CURLcode code = curl().easy_perform(h);
    if (!transfer.failure.empty()) return std::unexpected(transfer.failure);
    if (code != CURLE_OK)
      return std::unexpected(std::string("the download failed: ") +
                             (error[0] ? error : curl().easy_strerror(code)));
    long status = 0;
    curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
      return std::unexpected("the update service answered with status " + std::to_string(status));
    return {};
  }

 private:
  DownloadSettings settings_;
};

}  // namespace

std::expected<std::unique_ptr<Downloader>, std::string> make_downloader(DownloadSettings settings) {
  if (const auto& lib = curl_library(); !lib) return std::unexpected(lib.error());
  return std::make_unique<CurlDownloader>(std::move(settings));
}

}  // namespace zelko::platform
