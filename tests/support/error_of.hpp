#pragma once
// The error text of an expected result, or "" when it holds a value, so an assertion on the
// error of a call that wrongly succeeded fails instead of reading an empty union.
#include <expected>
#include <string>

namespace zelko::testing {

template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

}  // namespace zelko::testing
