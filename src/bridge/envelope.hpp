#pragma once
// The texts of the bridge's messages that are not a command's own: the envelope a reply
// travels in, and the large strings that go beside a call's or a reply's text (a string is
// shared by the page's script worlds, so passing one on is not a copy, as escaping it into
// the text and parsing it out again would be).
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelko::bridge {

using Reply = std::expected<nlohmann::ordered_json, std::string>;

// The envelope a page's promise settles with: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}.
std::string reply_envelope(const Reply& reply);
// The same envelope with the value's large strings (itself, its members and theirs) moved
// into `side` and a "side" list of their paths in the value, a null left in each place.
std::string reply_envelope_beside(Reply reply, std::vector<std::string>& side);

// Puts each string the page sent beside its message where the message's "side" list says:
// a path of one or two keys into the arguments, ending on the null the page left there.
// Each must be valid UTF-8, as every string read from the message is. (A page's lone
// surrogate never gets this far: the bridge refuses the message while reading it.) False,
// with the message partly filled, when the list and the strings do not match.
bool place_side_strings(nlohmann::json& message, std::vector<std::string>& side);

}  // namespace zelko::bridge
