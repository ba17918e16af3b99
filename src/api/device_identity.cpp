#include "api/device_identity.hpp"

#include <array>
#include <cstdint>

#include <sodium.h>

#include "api/endpoints.hpp"
#include "util/atomic_file.hpp"
#include "util/read_file.hpp"

namespace zelko::api {
namespace {

struct DeviceTexts {
  std::string_view label;
  std::string_view platform;
};

// The only platform-dependent part of the description.
#if defined(__APPLE__)
constexpr DeviceTexts kDeviceTexts{"Zelko Desktop on this Mac", "desktop-macos"};
#else
constexpr DeviceTexts kDeviceTexts{"Zelko Desktop on this computer", "desktop-linux"};
#endif

// Shorter identifiers are treated as damage and replaced.
constexpr std::size_t kMinimumIdLength = 8;
// The shell writes 50 bytes; anything far bigger is not a file it wrote.
constexpr std::size_t kMaxDeviceFileSize = 64 * 1024;

// The id goes into a request header of every API call: one that could not be sent as a
// header value (or would add header lines) is damage, like a short one.
bool is_usable_id(std::string_view id) {
  return id.size() >= kMinimumIdLength && is_header_value(id);
}

// The stored `id` of a JSON object; nothing when the text is not JSON, not an object, or
// its `id` is missing, not a string or given twice (a plain parse would keep the last).
std::optional<std::string> parse_stored_id(const std::string& text) {
  int id_keys = 0;
  const auto count_ids = [&](int depth, nlohmann::json::parse_event_t event,
                             nlohmann::json& parsed) {
    if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed == "id") ++id_keys;
    return true;
  };
  const auto stored = nlohmann::json::parse(text, count_ids, false);
  if (stored.is_discarded() || !stored.is_object() || id_keys != 1) return std::nullopt;
  const auto id = stored.find("id");
  if (id == stored.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace

std::string random_uuid_v4() {
  // Idempotent and thread-safe; randombytes_buf draws from the system source regardless.
  [[maybe_unused]] static const int sodium_ready = sodium_init();
  std::array<std::uint8_t, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

std::string device_file_contents(std::string_view device_id) {
  return "{\n  \"id\": " + nlohmann::json(std::string(device_id)).dump() + "\n}";
}

std::string load_or_create_device_id(const std::optional<std::filesystem::path>& config_dir) {
  if (!config_dir) return random_uuid_v4();
  const std::filesystem::path file = *config_dir / kDeviceFileName;
  // A file that cannot be read (also a folder or a pipe under that name) counts as missing.
  if (const auto text = read_whole_file(file, kMaxDeviceFileSize)) {
    if (auto id = parse_stored_id(*text); id && is_usable_id(*id)) return *id;
  }
  std::string id = random_uuid_v4();
  // A failed write only means the next start creates another identifier.
  (void)write_file_atomically(file, device_file_contents(id));
  return id;
}

DeviceDescription describe_device(std::string_view device_id) {
  return {std::string(device_id), std::string(kDeviceTexts.label),
          std::string(kDeviceTexts.platform)};
}

nlohmann::ordered_json device_identity_reply(std::string_view device_id) {
  const DeviceDescription device = describe_device(device_id);
  nlohmann::ordered_json reply;
  reply["id"] = device.id;
  reply["label"] = device.label;
  reply["platform"] = device.platform;
  return reply;
}

}  // namespace zelko::api
