// The fuzzer's jars have no file, so nothing is ever logged; this stands in for the real
// log, whose spdlog build does not link with the libc++ the fuzzers use.
#include "util/log.hpp"

namespace zelko::log {

std::expected<void, std::string> init(const Options&) { return {}; }
void flush() {}
void info(std::string_view, std::string_view) {}
void warn(std::string_view, std::string_view) {}
void error(std::string_view, std::string_view) {}

}  // namespace zelko::log
