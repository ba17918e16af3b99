#pragma once
// Launch at login through an XDG autostart entry: <folder>/<app id>.desktop, which the
// desktop's session (or systemd's autostart generator) starts at login.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/autostart.hpp"

namespace zelko::platform::gtk {

class XdgAutostart final : public Autostart {
 public:
  struct Entry {
    std::string name;  // shown in the desktop's list of startup applications
    std::string icon;
    // The absolute path of the program a login starts (login_program), or why it is not
    // known (enable then fails). An entry that starts another program is no registration.
    std::expected<std::filesystem::path, std::string> executable;
  };

  // `folder` is the user's autostart folder; the entry is named after `app_id`.
  XdgAutostart(const std::filesystem::path& folder, std::string_view app_id, Entry entry);

  std::expected<bool, std::string> is_enabled() override;
  Status enable() override;
  Status disable() override;

  const std::filesystem::path& file() const noexcept { return file_; }

 private:
  const std::filesystem::path file_;
  const Entry entry_;
};

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
std::filesystem::path autostart_folder();

// The program a login starts: for a user installation its link "current"
// (<app>/current/bin/zelko-desktop), so that the login after an update starts the new
// version; for any other copy `executable` itself. `executable` is the running program's
// real path; `data_home` is $XDG_DATA_HOME or ~/.local/share.
std::filesystem::path login_program(const std::filesystem::path& executable,
                                    const std::filesystem::path& data_home,
                                    std::string_view bundle_id);

// Whether an Exec value (as read from the entry, unescaped) starts exactly `program` with
// the single argument "--autostart", field codes and quoting expanded as the desktop does.
bool exec_starts(std::string_view exec, const std::filesystem::path& program);

// The Exec value (escaped as a desktop-entry string) that starts `executable` with
// "--autostart", or why it cannot be written.
std::expected<std::string, std::string> autostart_exec(const std::filesystem::path& executable);

}  // namespace zelko::platform::gtk
