#pragma once
// What a passkey hand-off keeps while it waits: the hand-off waiting for its code and the
// registration outcomes held for the page. A session change drops both.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelko {

enum class HandoffPurpose { SignIn, Prove, Register };

// "sign-in", "prove", "register"; nothing for any other text.
std::optional<HandoffPurpose> parse_handoff_purpose(std::string_view text);

// The hand-off waiting for its code. The verifier never leaves the process.
struct PendingHandoff {
  std::string verifier;
  std::optional<std::string> continuation;
  std::chrono::steady_clock::time_point expires_at;
  HandoffPurpose purpose = HandoffPurpose::SignIn;
};

// A registration outcome kept for the page to collect.
struct HeldAdded {
  nlohmann::ordered_json outcome;
  std::uint64_t ticket = 0;
  std::uint64_t generation = 0;  // `late_generation` when its redemption began
};

// The pending hand-off and the held registration outcomes. Every field is guarded by
// `mutex`, held only for a read or an update (and, once, across storing a sign-in's
// cookies in the jar).
class HandoffState {
 public:
  // Forgets the pending hand-off (cancel, session change); a redemption under way then
  // finds the generation changed and delivers nothing.
  void drop_pending();
  // Forgets the held registration outcomes (sign-out, end of the session).
  void clear_late_added();

  std::mutex mutex;
  std::deque<HeldAdded> late_added;
  std::optional<PendingHandoff> pending;
  std::uint64_t pending_generation = 0;
  std::uint64_t last_ticket = 0;
  std::uint64_t late_generation = 0;
};

}  // namespace zelko
