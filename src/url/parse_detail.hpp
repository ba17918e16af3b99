// The parser's internals that tests reach.
#pragma once

#include <expected>
#include <string_view>

#include "url/url.hpp"

namespace zelko::url::detail {

// parse() without its single pass for ordinary URLs: the state machine alone, which must
// give the same result for every input.
std::expected<Url, ParseError> parse_with_state_machine(std::string_view input, const Url* base = nullptr);

}  // namespace zelko::url::detail
