#pragma once
// Compact JSON text written straight into a caller's buffer: byte for byte what
// dump(-1, ' ', false, error_handler_t::replace) gives (invalid UTF-8 in a string becomes
// U+FFFD), without the intermediate copies a dump into a new string needs.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelko {

void append_json(std::string& out, const nlohmann::json& value);
void append_json(std::string& out, const nlohmann::ordered_json& value);

// A JSON string holding `text`, quotes included.
void append_json_string(std::string& out, std::string_view text);

template <class Json>
std::string to_json_text(const Json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

}  // namespace zelko
