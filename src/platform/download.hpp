#pragma once
// Streaming downloads over HTTPS, for the updater: the bytes go to the caller as they
// arrive, with a cap on how many may arrive.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/transfer_stop.hpp"

namespace zelko::platform {

struct DownloadSettings {
  std::string user_agent;
  // A PEM file of certificates trusted beside the system's; empty: the system's alone.
  std::string extra_ca_file;
  TransferStop stop;
};

// Bytes just received, and the length the response announced, if it announced one.
using DownloadChunk =
    std::function<std::expected<void, std::string>(std::string_view bytes,
                                                    std::optional<std::uint64_t> content_length)>;

class Downloader {
 public:
  virtual ~Downloader() = default;
  // GET of an https address (redirects followed to https only). Fails on any status but
  // 200, when more than `max_bytes` arrive, when `on_chunk` fails, and when the transfer
  // stalls; a slow but moving transfer is never cut off.
  virtual std::expected<void, std::string> get(const std::string& url, std::uint64_t max_bytes,
                                               const DownloadChunk& on_chunk) = 0;
};

std::expected<std::unique_ptr<Downloader>, std::string> make_downloader(DownloadSettings settings);

}  // namespace zelko::platform
