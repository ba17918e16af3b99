#pragma once
// Links of the application's scheme: the return leg of a passkey hand-off
// ("zelko://passkey?code=...") and places of the product ("zelko://rooms/team-1"). Every
// source of links (launch arguments, second launches, the deep-link receiver) goes through
// `route_link`.
#include <optional>
#include <string>
#include <string_view>

#include "pages/pending_navigation.hpp"

namespace zelko {

struct App;

inline constexpr std::string_view kLinkScheme = "zelko";
inline constexpr std::size_t kMaxNameLength = 128;

// Whether `text` is a link of the application's scheme, whatever it names.
bool is_link(std::string_view text);

// 43 characters of unpadded base64url: the text form of 32 random bytes.
bool is_secret(std::string_view text);

// 1 to 128 characters, each an ASCII letter, digit, '-', '.' or '_'.
bool is_link_name(std::string_view text);

// A link whose first component is "passkey" (any case); `code` is set only when the link
// is a valid return leg.
struct PasskeyLink {
  std::optional<std::string> code;
};

// Nothing when the text is not a passkey link at all.
std::optional<PasskeyLink> passkey_link(std::string_view text);

// The place a link names, or nothing. Never a passkey link.
std::optional<NativeIntent> deep_link_intent(std::string_view text);

// Any thread the caller is on (the place route brings a window forward: main thread).
// Decides what the link means and acts on it; anything else is ignored.
void route_link(App& app, std::string_view text);

}  // namespace zelko
