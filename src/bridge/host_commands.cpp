// The host's own operations a page may ask of its window: setting the title and starting
// a drag.
#include "bridge/command_rows.hpp"

namespace zelko::bridge {
namespace {

platform::Status set_title(platform::Window& window, const Args& args) {
  auto title = args.string("title");
  if (!title) return std::unexpected(title.error());
  return window.set_title(*title);
}

platform::Status start_dragging(platform::Window& window, const Args&) {
  return window.start_dragging();
}

constexpr HostOperation kOperations[] = {
    {"set_title", "host:allow-set-title", set_title},
    {"start_dragging", "host:allow-start-dragging", start_dragging},
};

}  // namespace

std::span<const HostOperation> host_operations() { return kOperations; }

}  // namespace zelko::bridge
