#pragma once
// JSON reading that refuses what the lenient reader lets through: a key repeated in an
// object (the lenient reader silently keeps one of them).
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelko {

struct StrictJsonError {
  std::string duplicate_key;  // empty when the text is not JSON at all
};

std::expected<nlohmann::json, StrictJsonError> parse_strict_json(std::string_view text);

}  // namespace zelko
