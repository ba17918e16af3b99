/*
 * Turns the bytes of an update manifest into a Manifest, or into one sentence saying what is wrong
 * with them. The body goes through the strict JSON parser under a size and a depth limit, then the
 * fields are checked in turn: version, notes, published, downloads. The first problem ends the
 * reading, so a caller gets either a whole manifest or no part of one. The archive's signature is
 * decoded on the way but not checked against a key or a file.
 */
#include "update/manifest.hpp"

#include <utility>

#include "util/civil_time.hpp"
#include "util/strict_json.hpp"

namespace zelko::update {
namespace {

using nlohmann::json;

// A manifest has three levels; unknown keys may nest a little deeper.
constexpr std::size_t kMaxManifestDepth = 16;

// Returns a bare std::unexpected, which converts to the result type of both readers below. Nested
// fields are passed as a dotted path, such as "downloads.linux-x86_64.size".
std::unexpected<std::string> field_error(std::string_view field, std::string_view problem) {
  return std::unexpected("The update manifest's \"" + std::string(field) + "\" " +
                         std::string(problem));
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// RFC 3339 date-time (section 5.6): "2026-12-14T22:15:00Z", fractions of a second and an
// offset allowed, "T" and "Z" in either case (section 5.6's note).
bool is_rfc3339_date_time(std::string_view text) {
  // The day is checked against its own month and year here, so "2026-02-30T00:00:00Z" is refused.
  const auto at = read_date_time(text);
  if (!at || at->day > days_in_month(at->year, at->month)) return false;
  // "2026-12-14T22:15:00" is 19 characters, so index 19 is where a fraction or the offset begins.
  std::size_t end = 19;
  if (end < text.size() && text[end] == '.') {
    const std::size_t first = ++end;
    while (end < text.size() && is_digit(text[end])) ++end;
    // A dot needs at least one digit after it: "22:15:00.Z" is refused.
    if (end == first) return false;
  }
  // A time without "Z" or an offset is refused; this also keeps text[end] below inside the text.
  if (end == text.size()) return false;
  if (text[end] == 'Z' || text[end] == 'z') return end + 1 == text.size();
  if (text[end] != '+' && text[end] != '-') return false;
  const auto offset_hour = fixed_digits(text, end + 1, 2);
  const auto offset_minute = fixed_digits(text, end + 4, 2);
  // For "+05:30" the sign is at end, the hour at end + 1, the colon at end + 3 and the minute at
  // end + 4, so the text must stop at end + 6. The length is tested first, so the colon is read
  // only when it exists.
  return end + 6 == text.size() && offset_hour && *offset_hour <= 23 && offset_minute &&
         *offset_minute <= 59 && text[end + 3] == ':';
}

// `at` is the entry's dotted path and serves only the error texts.
std::expected<Download, std::string> read_download(const json& entry, const std::string& at) {
  if (!entry.is_object()) return field_error(at, "must be an object");

  const std::string url_field = at + ".url";
  const auto url_value = entry.find("url");
  if (url_value == entry.end() || !url_value->is_string())
    return field_error(url_field, "must be a string");
  auto url = url::parse(url_value->get_ref<const std::string&>());
  if (!url) return field_error(url_field, "is not a URL: " + std::string(url::describe(url.error())));
  // The scheme of the parsed URL: the parser has already folded case and trimmed spaces.
  if (url->scheme() != "https") return field_error(url_field, "must use HTTPS");

  const std::string size_field = at + ".size";
  const auto size = entry.find("size");
  // Only an unsigned integer: a negative number, a fraction or an exponent form is refused.
  if (size == entry.end() || !size->is_number_unsigned())
    return field_error(size_field, "must be a positive whole number of bytes");
  const auto bytes = size->get<std::uint64_t>();
  // Zero counts as unsigned, so it passes the type check and needs a test of its own.
  if (bytes == 0) return field_error(size_field, "must be a positive whole number of bytes");
  // The limit itself, 536870912 bytes, is still accepted.
  if (bytes > kMaxDownloadBytes) return field_error(size_field, "is larger than 512 MiB");

  const std::string minisig_field = at + ".minisig";
  const auto minisig = entry.find("minisig");
  if (minisig == entry.end() || !minisig->is_string())
    return field_error(minisig_field, "must be a string");
  const auto& signature_text = minisig->get_ref<const std::string&>();
  auto signature = read_signature(signature_text);
  if (!signature) return field_error(minisig_field, "is not a minisign signature: " + signature.error());

  // The signature text is copied out of the JSON value, so the result outlives the parsed
  // document.
  return Download{.url = std::move(*url), .size = bytes, .signature = std::move(*signature),
                  .signature_text = signature_text};
}

}  // namespace

std::expected<Manifest, std::string> read_manifest(std::string_view body, std::string_view platform) {
  auto parsed = parse_strict_json(body, JsonLimits{.max_bytes = kMaxManifestBytes,
                                                   .max_depth = kMaxManifestDepth});
  if (!parsed) {
    // Each case returns its own text except NotJson, which leaves the switch for the general one
    // below it.
    switch (parsed.error().problem) {
      case JsonProblem::TooLarge:
        return std::unexpected("The update manifest is larger than 1 MiB");
      case JsonProblem::TooDeep:
        return std::unexpected("The update manifest is nested too deeply");
      case JsonProblem::DuplicateKey:
        return std::unexpected("The update manifest gives the key \"" +
                               parsed.error().duplicate_key + "\" more than once");
      case JsonProblem::NotJson:
        break;
    }
    return std::unexpected("The update manifest is not JSON");
  }
  const json& root = *parsed;
  if (!root.is_object()) return std::unexpected("The update manifest is not a JSON object");

  const auto version = root.find("version");
  if (version == root.end() || !version->is_string()) return field_error("version", "must be a string");
  Manifest manifest{.version = {}, .version_text = version->get<std::string>(), .notes = {},
                    .published = {}, .download = {}};
  auto semver = parse_version(manifest.version_text);
  if (!semver) return field_error("version", "is not a semantic version: " + semver.error());
  manifest.version = std::move(*semver);

  const auto notes = root.find("notes");
  // The key must be there even when there are no notes: null is accepted and leaves `notes` empty,
  // a missing key is an error.
  if (notes == root.end() || !(notes->is_string() || notes->is_null()))
    return field_error("notes", "must be a string or null");
  if (notes->is_string()) manifest.notes = notes->get<std::string>();

  // The opposite of notes: the key may be missing, but null is refused.
  if (const auto published = root.find("published"); published != root.end()) {
    if (!published->is_string()) return field_error("published", "must be a string");
    if (!is_rfc3339_date_time(published->get_ref<const std::string&>()))
      return field_error("published", "is not an RFC 3339 date and time");
    manifest.published = published->get<std::string>();
  }

  const auto downloads = root.find("downloads");
  if (downloads == root.end() || !downloads->is_object())
    return field_error("downloads", "must be an object");
  // A platform that is not listed is no error and leaves `download` empty. One that is listed with
  // a bad entry fails the whole manifest.
  if (const auto entry = downloads->find(std::string(platform)); entry != downloads->end()) {
    auto download = read_download(*entry, "downloads." + std::string(platform));
    if (!download) return std::unexpected(download.error());
    manifest.download = std::move(*download);
  }
  return manifest;
}

}  // namespace zelko::update
