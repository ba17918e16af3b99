#pragma once
// How the application reacts to window events, to the run loop, to a second launch and to
// URLs the system opened with it.
#include <string_view>

#include "core/app.hpp"
#include "platform/single_instance.hpp"

namespace zelko {

// Main thread, for every event of every window.
platform::CloseDecision on_window_event(App& app, platform::Window& window,
                                        platform::WindowEvent event);

// Main thread, for events of the run loop.
void on_run_event(App& app, platform::RunEvent event);

// The single-instance guard's thread: window work is carried to the main thread.
void on_second_launch(App& app, platform::LaunchRequest launch);

// Main thread: what a second launch does, its activation token handed to the window shown.
void serve_second_launch(App& app, platform::LaunchRequest launch);

// Main thread: `urls_json` is the receiver's JSON array of URL texts.
void on_opened_urls(App& app, std::string_view urls_json);

// True when an argument is exactly "--autostart" (compared byte for byte).
bool is_quiet_launch(const std::vector<std::string>& args);

}  // namespace zelko
