#pragma once
// The installation's stable device identifier, sent with every API request so the service
// can tell this device's session from the user's others. Created once and kept in
// "desktop-device.json" in the configuration folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelko::api {

inline constexpr std::string_view kDeviceFileName = "desktop-device.json";

// A random version-4 UUID, lower-case and hyphenated (36 characters).
std::string random_uuid_v4();

// The file's exact layout for an identifier: {\n  "id": "<id>"\n} with no final newline.
std::string device_file_contents(std::string_view device_id);

// Reads the identifier kept in `config_dir`, or creates a new one and writes it there
// (creating the folder). Without a folder, or when writing fails, the new identifier holds
// for this run only. Never fails and logs nothing.
std::string load_or_create_device_id(const std::optional<std::filesystem::path>& config_dir);

struct DeviceDescription {
  std::string id;
  std::string label;
  std::string platform;
};

DeviceDescription describe_device(std::string_view device_id);

// The reply of the `device_identity` command: {"id", "label", "platform"} in that order.
nlohmann::ordered_json device_identity_reply(std::string_view device_id);

}  // namespace zelko::api
