#pragma once
// JSON reading for outside input. It refuses what the lenient reader lets through: a key
// repeated in an object (the lenient reader silently keeps one of them), and texts too big
// or nested too deep to handle safely (copying, comparing and writing a JSON value recurse
// once per level, so a deep enough text would overflow the stack later).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelko {

struct JsonLimits {
  // Room for the largest payloads pages hand the bridge (arguments of several MiB) while a
  // runaway text is refused before a tree is built for it.
  std::size_t max_bytes = std::size_t{64} << 20;
  // Levels of arrays and objects: `{}` is 1, `{"a":[]}` is 2. Real records use a handful.
  std::size_t max_depth = 128;
};

enum class JsonProblem { NotJson, TooLarge, TooDeep, DuplicateKey };

struct StrictJsonError {
  std::string duplicate_key;  // the repeated key, the outermost one if several
  JsonProblem problem = JsonProblem::NotJson;
  // The nesting level of the object that repeats the key: 1 for the outermost, 0 for none.
  std::size_t duplicate_depth = 0;
};

std::expected<nlohmann::json, StrictJsonError> parse_strict_json(std::string_view text,
                                                                 const JsonLimits& limits = {});
// A string with kJsonReadPadding bytes to spare after its text is read where it lies rather
// than from a padded copy; the result is the same.
inline constexpr std::size_t kJsonReadPadding = 64;
std::expected<nlohmann::json, StrictJsonError> parse_strict_json(const std::string& text,
                                                                 const JsonLimits& limits = {});
std::expected<nlohmann::json, StrictJsonError> parse_strict_json(const char* text,
                                                                 const JsonLimits& limits = {});

// The same caps, but a repeated key keeps its last value, as the lenient reader does. For a
// caller that must read a message before it can say how to refuse its repeated key.
std::expected<nlohmann::json, StrictJsonError> parse_capped_json(std::string_view text,
                                                                 const JsonLimits& limits = {});
std::expected<nlohmann::json, StrictJsonError> parse_capped_json(const std::string& text,
                                                                 const JsonLimits& limits = {});
std::expected<nlohmann::json, StrictJsonError> parse_capped_json(const char* text,
                                                                 const JsonLimits& limits = {});

}  // namespace zelko
