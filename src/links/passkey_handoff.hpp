#pragma once
// Passkey ceremonies run in the system browser: the shell keeps a random verifier, gives the
// page only its SHA-256 challenge, opens the browser, and when the browser hands back a
// one-time code (a deep link) exchanges code and verifier with the API for the outcome.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "session/handoff_state.hpp"

namespace zelko {

struct App;

// The challenge for a verifier: unpadded base64url of its SHA-256.
std::string handoff_challenge(std::string_view verifier);

// {"kind": "refused"}.
nlohmann::ordered_json refused_outcome();

// The outcome a 2xx answer of the exchange means for the purpose.
nlohmann::ordered_json outcome_of(HandoffPurpose purpose, const nlohmann::json& answer);

// The commands, on the main thread. Each needs the native API and hand-off state built.

// {"challenge", "deviceLabel", "devicePlatform"}; a new hand-off replaces any earlier one.
std::expected<nlohmann::ordered_json, std::string> prepare_passkey_handoff(
    App& app, HandoffPurpose purpose, std::optional<std::string> continuation);

// Opens the browser at the web app's hand-off page; once the opener has answered, `done`
// gets the milliseconds the hand-off stays open, or why it could not be opened. Main
// thread, as is `done`, called once.
using HandoffOpened = std::function<void(std::expected<std::uint64_t, std::string>)>;
void open_passkey_handoff(App& app, std::string_view handoff_id, std::string_view expires_at,
                          HandoffOpened done);

void cancel_passkey_handoff(App& app);

// The held outcome with that ticket (the oldest without one), once; otherwise null.
nlohmann::ordered_json take_late_passkey_added(App& app, std::optional<std::uint64_t> ticket);

// A worker thread. Redeems the pending hand-off with the code from the browser and delivers
// the outcome ("passkey-handoff") when the page still waits for it.
void redeem(App& app, const std::string& code);

}  // namespace zelko
