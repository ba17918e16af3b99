#include "notify/feed.hpp"

#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace zelko {
namespace {

using nlohmann::json;

// Each reader answers false when the value does not have the shape asked for.
bool read_text(const json& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Absent and null are the same: nothing.
bool read_optional_text(const json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_lock_screen(const json& object, std::optional<LockScreen>& out) {
  const auto it = object.find("onALockScreen");
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  LockScreen lock;
  std::optional<std::string> body;
  if (!read_text(*it, "title", lock.title) || !read_optional_text(*it, "body", body)) return false;
  lock.body = body.value_or("");
  out = std::move(lock);
  return true;
}

std::optional<FeedItem> read_item(const json& value) {
  if (!value.is_object()) return std::nullopt;
  FeedItem item;
  std::optional<std::string> seen_at;
  if (!read_text(value, "id", item.id) || !read_text(value, "event", item.event) ||
      !read_optional_text(value, "href", item.href) ||
      !read_optional_text(value, "seenAt", seen_at) || !read_lock_screen(value, item.lock_screen))
    return std::nullopt;
  item.seen = seen_at.has_value();
  return item;
}

// The answer as text: invalid UTF-8 replaced, a repeated key refused.
std::optional<json> parse_answer(std::string_view body) {
  auto parsed = parse_strict_json(replace_invalid_utf8(body));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::optional<std::vector<FeedItem>> read_feed(std::string_view body) {
  const auto feed = parse_answer(body);
  if (!feed || !feed->is_object()) return std::nullopt;
  const auto items = feed->find("items");
  if (items == feed->end() || !items->is_array()) return std::nullopt;
  std::vector<FeedItem> out;
  out.reserve(items->size());
  for (const auto& value : *items) {
    auto item = read_item(value);
    if (!item) return std::nullopt;
    out.push_back(std::move(*item));
  }
  return out;
}

std::optional<std::set<std::string, std::less<>>> read_pushed_kinds(std::string_view body) {
  const auto choices = parse_answer(body);
  if (!choices || !choices->is_array()) return std::nullopt;
  std::set<std::string, std::less<>> pushed;
  for (const auto& choice : *choices) {
    if (!choice.is_object()) return std::nullopt;
    std::string key;
    const auto push = choice.find("push");
    if (!read_text(choice, "key", key) || push == choice.end() || !push->is_boolean())
      return std::nullopt;
    if (push->get<bool>()) pushed.insert(std::move(key));
  }
  return pushed;
}

std::optional<std::string> path_of_notification(std::string_view link) {
  if (link.empty()) return std::nullopt;
  std::string_view path;
  if (link.starts_with("https://") || link.starts_with("http://")) {
    // Only the path is kept: the host, whatever it is, is not followed.
    const std::string_view rest = link.substr(link.find("//") + 2);
    const auto slash = rest.find('/');
    path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  } else if (link.starts_with('/')) {
    path = link;
  } else {
    return std::nullopt;
  }
  path = path.substr(0, path.find('#'));
  if (path.find("..") != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

}  // namespace zelko
