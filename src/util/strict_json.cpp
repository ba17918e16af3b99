#include "util/strict_json.hpp"

#include <set>
#include <vector>

namespace zelko {

std::expected<nlohmann::json, StrictJsonError> parse_strict_json(std::string_view text) {
  using nlohmann::json;
  // One set of seen keys per open object.
  std::vector<std::set<std::string, std::less<>>> open;
  std::string duplicate;
  auto check = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open.empty() && duplicate.empty() && !open.back().insert(parsed.get<std::string>()).second)
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(StrictJsonError{});
  if (!duplicate.empty()) return std::unexpected(StrictJsonError{duplicate});
  return value;
}

}  // namespace zelko
