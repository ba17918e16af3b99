#pragma once
// The window-state store: every window's size, position, maximized, visible, decorations
// and full-screen state, kept by label in ".window-state.json" in the configuration folder.
// Restored into each window as it is created; saved for all windows at exit.
#include <filesystem>
#include <map>
#include <string>

#include "platform/host.hpp"

namespace zelko {

class WindowStateStore {
 public:
  // Reads the file; a missing or unreadable file gives an empty store (default geometry).
  explicit WindowStateStore(std::filesystem::path file);

  // Puts the recorded state for the window's label back, limited to `flags`. Nothing
  // recorded is no error: the window keeps its configured geometry.
  platform::Status restore(platform::Window& window, platform::StateFlags flags) const;
  // Remembers a window's current state (at exit). A window that reports no position, or no
  // maximized state of the user's, keeps the one recorded before.
  void record(const platform::Window& window);
  // Remembers the state of a window that is about to close, as not visible. Called on the
  // close request, while the window still knows its position.
  void record_closing(const platform::Window& window);
  // Records every open window, then writes the file atomically.
  platform::Status save_all(const std::vector<std::shared_ptr<platform::Window>>& windows);

  const std::filesystem::path& file() const { return file_; }

 private:
  void remember(const std::string& label, platform::WindowState state);

  std::filesystem::path file_;
  std::map<std::string, platform::WindowState, std::less<>> states_;
};

}  // namespace zelko
