#include "util/strict_json.hpp"

#include <cstring>
#include <set>
#include <vector>

namespace zelko {
namespace {

using nlohmann::json;

enum class DuplicateKeys { Refuse, KeepLast };

// Counts the nesting of a text without building anything, so a deep text is refused before
// the parser allocates a level for each bracket. Outside strings the count matches the
// parser's own depth up to the point where the parser would stop on an error, so nothing
// the parser accepts can be deeper than what this lets through.
std::expected<void, JsonProblem> check_depth(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    switch (text[i]) {
      case '"': {
        // Skip the string: it ends at the first quote after an even run of backslashes.
        // Searching for quotes keeps large string arguments cheap to scan.
        const std::size_t start = i + 1;
        for (std::size_t from = start;;) {
          const auto* quote = static_cast<const char*>(
              std::memchr(text.data() + from, '"', size - from));
          if (!quote) return {};  // unterminated: the parser refuses it
          const std::size_t at = static_cast<std::size_t>(quote - text.data());
          std::size_t backslashes = 0;
          while (at - backslashes > start && text[at - backslashes - 1] == '\\') ++backslashes;
          if (backslashes % 2 == 0) {
            i = at;
            break;
          }
          from = at + 1;
        }
        break;
      }
      case '[':
      case '{':
        if (++depth > max_depth) return std::unexpected(JsonProblem::TooDeep);
        break;
      case ']':
      case '}':
        if (depth == 0) return std::unexpected(JsonProblem::NotJson);
        --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

std::expected<json, StrictJsonError> parse(std::string_view text, const JsonLimits& limits,
                                           DuplicateKeys duplicates) {
  if (text.size() > limits.max_bytes)
    return std::unexpected(StrictJsonError{.duplicate_key = {}, .problem = JsonProblem::TooLarge});
  if (auto depth = check_depth(text, limits.max_depth); !depth)
    return std::unexpected(StrictJsonError{.duplicate_key = {}, .problem = depth.error()});

  // One set of seen keys per open object.
  std::vector<std::set<std::string, std::less<>>> open;
  StrictJsonError duplicate{.duplicate_key = {}, .problem = JsonProblem::DuplicateKey};
  auto check = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        // The outermost repeat is reported: it decides how the whole text can be read.
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second &&
            (duplicate.duplicate_depth == 0 || open.size() < duplicate.duplicate_depth)) {
          duplicate.duplicate_key = parsed.get<std::string>();
          duplicate.duplicate_depth = open.size();
        }
        break;
      default:
        break;
    }
    return true;
  };
  json value = duplicates == DuplicateKeys::Refuse
                   ? json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false)
                   : json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(StrictJsonError{});
  // The depth, not the key, says whether a repeat was found: "" is a key too.
  if (duplicate.duplicate_depth != 0) return std::unexpected(std::move(duplicate));
  return value;
}

}  // namespace

std::expected<json, StrictJsonError> parse_strict_json(std::string_view text,
                                                       const JsonLimits& limits) {
  return parse(text, limits, DuplicateKeys::Refuse);
}

std::expected<json, StrictJsonError> parse_capped_json(std::string_view text,
                                                       const JsonLimits& limits) {
  return parse(text, limits, DuplicateKeys::KeepLast);
}

}  // namespace zelko
