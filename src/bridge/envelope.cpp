#include "bridge/envelope.hpp"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "platform/host.hpp"
#include "util/json_text.hpp"
#include "util/utf8.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Strings from this size on travel beside a reply's text.
constexpr std::size_t kBesideBytes = std::size_t{64} << 10;

bool takes_beside(const ordered_json& value) {
  return value.is_string() && value.get_ref<const std::string&>().size() >= kBesideBytes &&
         is_valid_utf8(value.get_ref<const std::string&>());
}

// Moves `value` into `side` and leaves the null the page's side puts it back on.
void take_beside(ordered_json& value, std::vector<std::string>& side) {
  side.push_back(std::move(value.get_ref<std::string&>()));
  value = nullptr;
}

}  // namespace

bool place_side_strings(json& message, std::vector<std::string>& side) {
  if (side.size() > platform::kMaxPageCallSide) return false;
  if (!std::ranges::all_of(side, [](const std::string& s) { return is_valid_utf8(s); }))
    return false;
  const auto paths = message.find("side");
  if (paths == message.end() || !paths->is_array() || paths->size() != side.size()) return false;
  const auto args = message.find("args");
  if (args == message.end()) return false;
  for (std::size_t i = 0; i < side.size(); ++i) {
    const json& path = (*paths)[i];
    if (!path.is_array() || path.empty() || path.size() > 2) return false;
    json* place = &*args;
    for (const json& key : path) {
      if (!key.is_string() || !place->is_object()) return false;
      const auto it = place->find(key.get_ref<const std::string&>());
      if (it == place->end()) return false;
      place = &*it;
    }
    if (!place->is_null()) return false;
    *place = std::move(side[i]);
  }
  return true;
}

std::string reply_envelope_beside(Reply reply, std::vector<std::string>& side) {
  side.clear();
  if (!reply) return reply_envelope(reply);
  // The value itself, its members and theirs: far enough for an API answer's body. A string
  // with invalid UTF-8 stays in the text, where it is replaced as always.
  std::string paths;
  auto note = [&](std::initializer_list<std::string_view> path) {
    paths += paths.empty() ? "[" : ",";
    paths += '[';
    bool first = true;
    for (auto key : path) {
      if (!first) paths += ',';
      first = false;
      append_json_string(paths, key);
    }
    paths += ']';
  };
  ordered_json& value = *reply;
  if (takes_beside(value)) {
    take_beside(value, side);
    note({});
  } else if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (side.size() == platform::kMaxPageCallSide) break;
      if (takes_beside(member)) {
        take_beside(member, side);
        note({key});
      } else if (member.is_object()) {
        for (auto& [inner, item] : member.items()) {
          if (side.size() == platform::kMaxPageCallSide) break;
          if (!takes_beside(item)) continue;
          take_beside(item, side);
          note({key, inner});
        }
      }
    }
  }
  std::string out = R"({"ok":true,"value":)";
  append_json(out, value);
  if (!side.empty()) {
    out += R"(,"side":)";
    out += paths;
    out += ']';
  }
  out += '}';
  return out;
}

std::string reply_envelope(const Reply& reply) {
  // Written in one pass, without copying the value into an envelope first. Texts from the
  // network or the file system may carry invalid UTF-8: replaced, never a failure.
  std::string out;
  if (reply) {
    out = R"({"ok":true,"value":)";
    append_json(out, *reply);
  } else {
    out = R"({"ok":false,"error":)";
    append_json_string(out, reply.error());
  }
  out += '}';
  return out;
}

}  // namespace zelko::bridge
