// What the link router reaches beyond the grammar: the fuzzer only parses, so none of it
// runs. The real units need the application and spdlog, which do not link with the libc++
// the fuzzers use.
#include "links/passkey_handoff.hpp"
#include "pages/pending_navigation.hpp"
#include "util/log.hpp"

namespace zelko {

void redeem(App&, const std::string&) {}
void dispatch_intent(App&, NativeIntent) {}

namespace log {

std::expected<void, std::string> init(const Options&) { return {}; }
void flush() {}
void info(std::string_view, std::string_view) {}
void warn(std::string_view, std::string_view) {}
void error(std::string_view, std::string_view) {}

}  // namespace log
}  // namespace zelko
