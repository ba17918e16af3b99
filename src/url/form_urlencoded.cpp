#include "url/encoding.hpp"
#include "url/url.hpp"

namespace zelko::url {
namespace {

std::string decode_form_part(std::string_view bytes) {
  std::string plus_as_space(bytes);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return detail::utf8_replace_invalid(detail::percent_decode(plus_as_space));
}

}  // namespace

// https://url.spec.whatwg.org/#concept-urlencoded-parser
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> output;
  while (!input.empty()) {
    std::size_t amp = input.find('&');
    std::string_view sequence = input.substr(0, amp);
    input = amp == std::string_view::npos ? std::string_view{} : input.substr(amp + 1);
    if (sequence.empty()) continue;
    std::size_t eq = sequence.find('=');
    std::string_view name = sequence.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
    output.emplace_back(decode_form_part(name), decode_form_part(value));
  }
  return output;
}

}  // namespace zelko::url
