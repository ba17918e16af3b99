#pragma once
#include <string>
#include <string_view>

namespace zelko {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text as a browser decodes bytes into a string, kept as UTF-8: each ill-formed
// sequence (its longest prefix that could have begun a character) becomes one U+FFFD, so
// the result is well-formed.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace zelko
