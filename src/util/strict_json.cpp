#include "util/strict_json.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include <simdjson.h>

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

// The fast reader's tree, or nothing when the text is anything but plain, valid JSON without
// a repeated key. Everything it declines goes to the reader below, which then decides
// alone, so both accept the same texts and give the same values and problems: the fast one
// declines every error, repeated keys, and numbers it cannot hold exactly as the reader
// below would (beyond 64 bits, out of range, a negative zero that may have been "-0").
std::optional<json> convert(simdjson::dom::element element);

std::optional<json> convert_object(simdjson::dom::object object) {
  json out(json::value_t::object);
  auto& members = *out.get_ptr<json::object_t*>();
  for (auto [key, value] : object) {
    auto converted = convert(value);
    if (!converted) return std::nullopt;
    if (!members.try_emplace(std::string(key), std::move(*converted)).second) return std::nullopt;
  }
  return out;
}

std::optional<json> convert(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT: {
      simdjson::dom::object object;
      if (element.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
      return convert_object(object);
    }
    case element_type::ARRAY: {
      simdjson::dom::array array;
      if (element.get_array().get(array) != simdjson::SUCCESS) return std::nullopt;
      json out(json::value_t::array);
      auto& items = *out.get_ptr<json::array_t*>();
      for (auto item : array) {
        auto converted = convert(item);
        if (!converted) return std::nullopt;
        items.push_back(std::move(*converted));
      }
      return out;
    }
    case element_type::STRING:
      return json(std::string(element.get_string().value_unsafe()));
    case element_type::INT64: {
      // The reader below keeps any integer without a sign as unsigned.
      const std::int64_t value = element.get_int64().value_unsafe();
      if (value >= 0) return json(static_cast<std::uint64_t>(value));
      return json(value);
    }
    case element_type::UINT64:
      return json(element.get_uint64().value_unsafe());
    case element_type::DOUBLE: {
      const double value = element.get_double().value_unsafe();
      if (value == 0 && std::signbit(value)) return std::nullopt;
      return json(value);
    }
    case element_type::BOOL:
      return json(element.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      return json(nullptr);
  }
  return std::nullopt;
}

enum class Padded { No, Yes };

std::optional<json> parse_fast(std::string_view text, Padded padded) {
  static_assert(kJsonReadPadding >= simdjson::SIMDJSON_PADDING);
  const bool copy = padded == Padded::No;
  // Texts up to this size reuse one parser per thread, whose buffers are then already in
  // memory; a larger text gets a parser of its own, so its buffers go with it.
  constexpr std::size_t kReused = std::size_t{4} << 20;
  simdjson::dom::element root;
  if (text.size() <= kReused) {
    thread_local simdjson::dom::parser parser(kReused);
    if (parser.parse(text.data(), text.size(), copy).get(root) != simdjson::SUCCESS)
      return std::nullopt;
    return convert(root);
  }
  simdjson::dom::parser parser;
  if (parser.parse(text.data(), text.size(), copy).get(root) != simdjson::SUCCESS)
    return std::nullopt;
  return convert(root);
}

std::expected<json, StrictJsonError> parse(std::string_view text, const JsonLimits& limits,
                                           DuplicateKeys duplicates, Padded padded) {
  if (text.size() > limits.max_bytes)
    return std::unexpected(StrictJsonError{.duplicate_key = {}, .problem = JsonProblem::TooLarge});
  if (auto depth = check_depth(text, limits.max_depth); !depth)
    return std::unexpected(StrictJsonError{.duplicate_key = {}, .problem = depth.error()});
  if (auto fast = parse_fast(text, padded)) return std::move(*fast);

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

Padded padding_of(const std::string& text) {
  return text.capacity() - text.size() >= kJsonReadPadding ? Padded::Yes : Padded::No;
}

}  // namespace

std::expected<json, StrictJsonError> parse_strict_json(std::string_view text,
                                                       const JsonLimits& limits) {
  return parse(text, limits, DuplicateKeys::Refuse, Padded::No);
}

std::expected<json, StrictJsonError> parse_strict_json(const std::string& text,
                                                       const JsonLimits& limits) {
  return parse(text, limits, DuplicateKeys::Refuse, padding_of(text));
}

std::expected<json, StrictJsonError> parse_strict_json(const char* text,
                                                       const JsonLimits& limits) {
  return parse_strict_json(std::string_view(text), limits);
}

std::expected<json, StrictJsonError> parse_capped_json(std::string_view text,
                                                       const JsonLimits& limits) {
  return parse(text, limits, DuplicateKeys::KeepLast, Padded::No);
}

std::expected<json, StrictJsonError> parse_capped_json(const std::string& text,
                                                       const JsonLimits& limits) {
  return parse(text, limits, DuplicateKeys::KeepLast, padding_of(text));
}

std::expected<json, StrictJsonError> parse_capped_json(const char* text,
                                                       const JsonLimits& limits) {
  return parse_capped_json(std::string_view(text), limits);
}

}  // namespace zelko
