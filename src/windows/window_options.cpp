#include "windows/window_options.hpp"

namespace zelko {

platform::WindowOptions window_options(const WindowConfig& config) {
  platform::WindowOptions o;
  o.label = std::string(config.label);
  o.page = std::string(config.page);
  o.title = std::string(config.title);
  o.width = config.width;
  o.height = config.height;
  o.min_width = config.min_width;
  o.min_height = config.min_height;
  o.visible = config.visible;
  o.centered = config.centered;
  o.resizable = config.resizable;
  o.decorations = config.decorations;
  o.title_bar = config.title_bar;
  return o;
}

}  // namespace zelko
